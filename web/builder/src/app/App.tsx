import { AppFrame, Banner, Button, Panel, StatusLight } from '@orvik/design';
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

function CheckRow({ check }: { check: Check }) {
  const detail = check.error ?? check.resolved_value;
  return (
    <li className="check">
      {/* The light says it; the mark stays for copied text. */}
      <span aria-hidden="true" className="visually-hidden">
        {check.ok ? '✓' : '✗'}
      </span>{' '}
      <strong>{check.name}</strong>{' '}
      <StatusLight state={check.ok ? 'ok' : 'failed'}>{check.ok ? 'passed' : 'failed'}</StatusLight>
      {detail ? <span className="check-detail"> — {detail}</span> : null}
      {!check.ok && check.recovery_hint ? <span className="check-hint">{check.recovery_hint}</span> : null}
    </li>
  );
}

// The application's frame until its screens arrive: the name and what the
// setup status says, in the same look as the operator.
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
    <AppFrame appName="Orvik Workflow Builder">
      <section className="screen" aria-labelledby="setup-heading">
        <h2 id="setup-heading">Setup</h2>
        {state.kind === 'loading' && <p role="status">Asking the builder for its setup status…</p>}
        {state.kind === 'failed' && (
          <Banner tone="danger" role="alert" actions={<Button onClick={load}>Try again</Button>}>
            <p>{state.message}</p>
          </Banner>
        )}
        {state.kind === 'ready' && (
          <Panel title="Status">
            <p>{state.status.configured ? 'Ready to edit workflows.' : 'The builder is not set up yet.'}</p>
            <ul aria-label="Setup checks" className="checks">
              {[state.status.checks.shared_folder, state.status.checks.knowledge_repo].map((check) => (
                <CheckRow key={check.name} check={check} />
              ))}
            </ul>
          </Panel>
        )}
      </section>
    </AppFrame>
  );
}
