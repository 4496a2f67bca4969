import { OnboardingStatusPanel } from '../features/onboarding';

export function App() {
  return (
    <div className="app">
      <header>
        <h1>Orvik-Workflow</h1>
      </header>
      <main>
        <OnboardingStatusPanel />
      </main>
    </div>
  );
}
