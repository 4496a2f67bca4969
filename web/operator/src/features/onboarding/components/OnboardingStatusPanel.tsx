import { Banner, Button } from '@orvik/design';
import type { OnboardingStatus } from '../api/onboarding';
import type { OnboardingStatusHandle } from '../hooks/use-onboarding-status';
import { SetupWizard } from './SetupWizard';

function Summary({ status }: { status: OnboardingStatus }) {
  return status.configured && status.saved ? (
    <p>
      Set up for {status.saved.display_name}, with the vault at <code>{status.saved.vault_root}</code>.
    </p>
  ) : (
    <p>Not set up yet: the first-run settings have not been saved.</p>
  );
}

/**
 * The setup screen: the wizard, one step per check with its status, which
 * saves the choices and then asks for the status again. `onContinue` leaves it once the
 * operator is configured.
 */
export function OnboardingStatusPanel({
  result,
  onContinue,
}: {
  result: OnboardingStatusHandle;
  onContinue?: () => void;
}) {
  return (
    <section aria-labelledby="setup-heading" className="screen">
      <h2 id="setup-heading">Setup</h2>
      {result.state === 'loading' ? <p role="status">Asking the server for its setup status…</p> : null}
      {result.state === 'failed' ? (
        <Banner
          tone="danger"
          role="alert"
          actions={
            <Button onClick={result.reload} tone="primary">
              Try again
            </Button>
          }
        >
          <p>Could not read the setup status: {result.message}</p>
        </Banner>
      ) : null}
      {result.state === 'ready' ? (
        <>
          <Summary status={result.status} />
          <SetupWizard
            status={result.status}
            checking={result.refreshing}
            onSaved={result.reload}
            onContinue={onContinue}
          />
        </>
      ) : null}
    </section>
  );
}
