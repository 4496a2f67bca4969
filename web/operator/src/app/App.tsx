import { AppFrame, Banner, StatusLight } from '@orvik/design';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { HashRouter, NavLink, Route, Routes, useNavigate } from 'react-router';
import { OnboardingStatusPanel, useOnboardingStatus, type OnboardingStatusHandle } from '../features/onboarding';
import { PermissionDialog, usePermissionPrompts, type PermissionPrompts } from '../features/permissions';
import { ProjectsDashboard } from '../features/projects';
import { ProjectView } from '../features/runs';
import { ACCESS_DENIED_MESSAGE, isAccessDenied, subscribeAccessDenied } from '../lib/access-denied';
import { ErrorBoundary } from './ErrorBoundary';
import { ActiveRunsNav, LiveRunsProvider, NotificationSettingControl } from './RunsNav';
import { VaultSync } from '../features/vault';

function makeQueryClient() {
  return new QueryClient({
    defaultOptions: {
      // Errors are shown with a retry button; the server's answer is final.
      queries: { retry: false, refetchOnWindowFocus: true, staleTime: 2000 },
    },
  });
}

// Shown instead of the screens once the server has refused the page: they
// would each repeat the failure, and none can mend it.
function AccessDeniedNotice() {
  return (
    <Banner tone="danger" role="alert" title="No access to Orvik-Workflow">
      <p>{ACCESS_DENIED_MESSAGE}</p>
    </Banner>
  );
}

function ConnectionStatus({ permissions }: { permissions: PermissionPrompts }) {
  if (permissions.health === 'connected') return <StatusLight state="ok">Live</StatusLight>;
  if (permissions.health === 'connecting') return <StatusLight state="busy">Connecting…</StatusLight>;
  return (
    <span role="status">
      <StatusLight state="failed">Connection lost, retrying</StatusLight>
    </span>
  );
}

function SetupScreen({ onboarding }: { onboarding: OnboardingStatusHandle }) {
  const navigate = useNavigate();
  return <OnboardingStatusPanel result={onboarding} onContinue={() => navigate('/')} />;
}

// The last answer's `configured`, so a configured operator opens on its
// screens at once while the status (which probes programs) is still coming;
// a "not configured" answer still turns every screen into the wizard.
const CONFIGURED_KEY = 'orvik.configured';

function rememberedConfigured(): boolean {
  try {
    return localStorage.getItem(CONFIGURED_KEY) === 'true';
  } catch {
    return false;
  }
}

function useConfigured(onboarding: OnboardingStatusHandle): boolean {
  const known = onboarding.state === 'ready' ? onboarding.status.configured : null;
  useEffect(() => {
    if (known === null) return;
    try {
      localStorage.setItem(CONFIGURED_KEY, String(known));
    } catch {
      // Without storage the page simply waits for the status each time.
    }
  }, [known]);
  return known ?? (onboarding.state === 'loading' && rememberedConfigured());
}

function Screens({
  onboarding,
  permissions,
  inWizard,
  leaveWizard,
}: {
  onboarding: OnboardingStatusHandle;
  permissions: PermissionPrompts;
  inWizard: boolean;
  leaveWizard: () => void;
}) {
  if (inWizard) return <OnboardingStatusPanel result={onboarding} onContinue={leaveWizard} />;
  return (
    <Routes>
      <Route path="/" element={<ProjectsDashboard permissionsWaiting={permissions.prompts.length} />} />
      <Route path="/projects/:slug" element={<ProjectView />} />
      <Route path="/setup" element={<SetupScreen onboarding={onboarding} />} />
      <Route path="*" element={<p>There is no such page. Choose Projects on the left.</p>} />
    </Routes>
  );
}

function Shell() {
  const onboarding = useOnboardingStatus();
  const permissions = usePermissionPrompts();
  const configured = useConfigured(onboarding);
  // A first run stays in the wizard after its save, so the translator sees
  // what still fails, until they choose to go on.
  const [firstRun, setFirstRun] = useState<boolean | null>(null);
  if (firstRun === null && (onboarding.state === 'ready' || configured)) setFirstRun(!configured);
  const inWizard = !configured || firstRun === true;
  const waiting = permissions.prompts.length;
  const denied = useSyncExternalStore(subscribeAccessDenied, isAccessDenied);
  return (
    <AppFrame
      appName="Orvik-Workflow"
      nav={
        !inWizard && !denied ? (
          <ul className="nav-list">
            <li>
              <NavLink to="/" end>
                Projects
              </NavLink>
            </li>
            <li>
              <NavLink to="/setup" onClick={onboarding.reload}>
                Setup
              </NavLink>
            </li>
            <ActiveRunsNav />
          </ul>
        ) : null
      }
      status={
        <>
          {denied ? null : <ConnectionStatus permissions={permissions} />}
          {waiting > 0 ? <div>{waiting} permission request{waiting === 1 ? '' : 's'} waiting</div> : null}
          {!inWizard ? <NotificationSettingControl /> : null}
          {!inWizard && !denied ? <VaultSync /> : null}
        </>
      }
    >
      {denied ? (
        <AccessDeniedNotice />
      ) : (
        <Screens
          onboarding={onboarding}
          permissions={permissions}
          inWizard={inWizard}
          leaveWizard={() => setFirstRun(false)}
        />
      )}
      <PermissionDialog permissions={permissions} />
    </AppFrame>
  );
}

export function App() {
  const [queryClient] = useState(makeQueryClient);
  return (
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <HashRouter>
          <LiveRunsProvider>
            <Shell />
          </LiveRunsProvider>
        </HashRouter>
      </QueryClientProvider>
    </ErrorBoundary>
  );
}
