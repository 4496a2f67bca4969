// What other parts of the app may use from this feature.
export { OnboardingStatusPanel } from './components/OnboardingStatusPanel';
export { useOnboardingStatus, type OnboardingStatusHandle } from './hooks/use-onboarding-status';
