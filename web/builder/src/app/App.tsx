import { useCallback, useEffect, useState } from 'react';
import { apiRequest } from '../lib/api-client';

interface Check {
  name: string;
  ok: boolean;
  resolved_value: string | null;
  error: string | null;
  recovery_hint: string | null;
}

interface SetupStatus {
  configured: boolean;
  checks: { shared_folder: Check; knowledge_repo: Check };
}

type State = { kind: 'loading' } | { kind: 'ready'; status: SetupStatus } | { kind: 'failed'; message: string };

// The application's frame until its screens arrive: the name and what the
// setup status says.
export function App() {
  const [state, setState] = useState<State>({ kind: 'loading' });

  const load = useCallback(() => {
    setState({ kind: 'loading' });
    apiRequest<SetupStatus>('/setup/status')
      .then((status) => setState({ kind: 'ready', status }))
      .catch((error: Error) => setState({ kind: 'failed', message: error.message }));
  }, []);

  useEffect(load, [load]);

  return (
    <main>
      <h1>Orvik Workflow Builder</h1>
      {state.kind === 'loading' && <p>Loading…</p>}
      {state.kind === 'failed' && (
        <p role="alert">
          {state.message} <button onClick={load}>Try again</button>
        </p>
      )}
      {state.kind === 'ready' && (
        <>
          <p>{state.status.configured ? 'Ready to edit workflows.' : 'The builder is not set up yet.'}</p>
          <ul aria-label="Setup checks">
            {[state.status.checks.shared_folder, state.status.checks.knowledge_repo].map((check) => (
              <li key={check.name}>
                {check.ok ? '✓' : '✗'} {check.name} {check.ok ? 'passed' : 'failed'}
                {check.error ? ` — ${check.error}` : check.resolved_value ? ` — ${check.resolved_value}` : ''}
              </li>
            ))}
          </ul>
        </>
      )}
    </main>
  );
}
