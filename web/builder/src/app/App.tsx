import { AppFrame, Banner, Button } from '@orvik/design';
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../lib/api-client';
import { EditorScreen } from '../features/editor/EditorScreen';
import { setupApi, type SetupStatus } from '../features/setup/api';
import { SetupScreen } from '../features/setup/SetupScreen';
import { WorkflowListScreen } from '../features/workflows/WorkflowListScreen';
import { NavigationProvider, ScreenLink, useNavigation } from './navigation';

type Setup = { kind: 'loading' } | { kind: 'known'; status: SetupStatus } | { kind: 'failed'; message: string };

function Screens() {
  const { route, navigate } = useNavigation();
  const [setup, setSetup] = useState<Setup>({ kind: 'loading' });

  const ask = useCallback(() => {
    setSetup({ kind: 'loading' });
    setupApi
      .status()
      .then((status) => setSetup({ kind: 'known', status }))
      .catch((error: unknown) => setSetup({ kind: 'failed', message: errorText(error) }));
  }, []);
  useEffect(ask, [ask]);
  const onStatus = useCallback((status: SetupStatus) => setSetup({ kind: 'known', status }), []);

  const configured = setup.kind === 'known' && setup.status.configured;
  // An unconfigured builder opens on the setup, which stays open once saved
  // until the author moves on.
  const needsSetup = setup.kind === 'known' && !configured;
  useEffect(() => {
    if (needsSetup && route.screen !== 'setup') navigate({ screen: 'setup' });
  }, [needsSetup, route.screen, navigate]);
  // Until the shared folder passes, the setup is the only screen there is.
  const screen = setup.kind === 'known' && !configured ? 'setup' : route.screen;
  const current = (name: string) => (screen === name ? 'page' : undefined);

  return (
    <AppFrame
      appName="Orvik Workflow Builder"
      nav={
        <ul className="nav-links">
          <li>
            <ScreenLink to={{ screen: 'list' }} aria-current={current('list')}>
              Workflows
            </ScreenLink>
          </li>
          <li>
            <ScreenLink to={{ screen: 'setup' }} aria-current={current('setup')}>
              Setup
            </ScreenLink>
          </li>
        </ul>
      }
      status={configured ? 'Shared folder ready' : setup.kind === 'known' ? 'Not set up yet' : undefined}
    >
      {setup.kind === 'loading' ? <p role="status">Asking the builder for its setup status…</p> : null}
      {setup.kind === 'failed' ? (
        <Banner tone="danger" role="alert" actions={<Button onClick={ask}>Try again</Button>}>
          <p>{setup.message}</p>
        </Banner>
      ) : null}
      {setup.kind === 'known' && screen === 'setup' ? (
        <SetupScreen onStatus={onStatus} onConfigured={() => navigate({ screen: 'list' })} />
      ) : null}
      {setup.kind === 'known' && screen === 'list' ? <WorkflowListScreen /> : null}
      {setup.kind === 'known' && route.screen === 'editor' && screen === 'editor' ? (
        <EditorScreen key={route.workflowId} workflowId={route.workflowId} />
      ) : null}
    </AppFrame>
  );
}

export function App() {
  return (
    <NavigationProvider>
      <Screens />
    </NavigationProvider>
  );
}
