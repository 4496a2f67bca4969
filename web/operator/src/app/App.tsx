import { AppFrame, Banner, StatusLight } from '@orvik/design';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { Suspense, useEffect, useState, useSyncExternalStore } from 'react';
import { createHashRouter, NavLink, Route, RouterProvider, Routes, useNavigate } from 'react-router';
import { DemoBanner, DemoSettings } from '../features/demo';
import { OnboardingStatusPanel, useOnboardingStatus, type OnboardingStatusHandle } from '../features/onboarding';
import { PermissionDialog, usePermissionPrompts, type PermissionPrompts } from '../features/permissions';
import { SettingsScreen } from '../features/settings';
import { WorkflowsScreen } from '../features/workflows';
import { SearchBox, SearchScreen } from '../features/search';
import { ProjectsDashboard, ProjectView } from '../features/projects';
import { ActiveRunsNav, LiveRunsProvider, NotificationSettingControl } from '../features/runs';
import { ACCESS_DENIED_MESSAGE, accessDenied } from '../lib/api-client';
import { CONFIGURED_KEY, dropEarlyScreenResponses } from '../lib/early-paths';
import { ErrorBoundary } from './ErrorBoundary';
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
  return (
    <>
      <OnboardingStatusPanel result={onboarding} onContinue={() => navigate('/')} />
      <DemoSettings />
    </>
  );
}

// The last answer's `configured`, so a configured operator opens on its
// screens at once while the status (which probes programs) is still coming;
// a "not configured" answer still turns every screen into the wizard.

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
  if (inWizard) {
    // What was read early for the screen would be stale once the wizard is done.
    dropEarlyScreenResponses();
    return <OnboardingStatusPanel result={onboarding} onContinue={leaveWizard} />;
  }
  return (
    <Suspense fallback={<p role="status">Opening…</p>}>
    <Routes>
      <Route path="/" element={<ProjectsDashboard permissionsWaiting={permissions.prompts.length} />} />
      <Route path="/projects/:slug/*" element={<ProjectView />} />
      <Route path="/workflows" element={<WorkflowsScreen />} />
      <Route path="/search" element={<SearchScreen />} />
      <Route path="/settings" element={<SettingsScreen onOpenSetup={onboarding.reload} />} />
      <Route path="/setup" element={<SetupScreen onboarding={onboarding} />} />
      <Route path="*" element={<p>There is no such page. Choose Projects on the left.</p>} />
    </Routes>
    </Suspense>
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
  const denied = useSyncExternalStore(accessDenied.subscribe, accessDenied.isDenied);
  return (
    <AppFrame
      appName="Orvik-Workflow"
      nav={
        !inWizard && !denied ? (
          <>
          <SearchBox />
          <ul className="nav-list">
            <li>
              <NavLink to="/" end>
                Projects
              </NavLink>
            </li>
            <li>
              <NavLink to="/workflows">Workflows</NavLink>
            </li>
            <li>
              <NavLink to="/settings">Settings</NavLink>
            </li>
            <li>
              <NavLink to="/setup" onClick={onboarding.reload}>
                Setup
              </NavLink>
            </li>
            <ActiveRunsNav />
          </ul>
          </>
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
      {denied ? null : <DemoBanner />}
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

// A data router, so a screen with unsaved edits can hold a navigation and ask
// first; the screens themselves are routed inside the shell.
function makeRouter() {
  return createHashRouter([
    {
      path: '*',
      element: (
        <LiveRunsProvider>
          <Shell />
        </LiveRunsProvider>
      ),
    },
  ]);
}

export function App() {
  const [queryClient] = useState(makeQueryClient);
  const [router] = useState(makeRouter);
  return (
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <RouterProvider router={router} />
      </QueryClientProvider>
    </ErrorBoundary>
  );
}
