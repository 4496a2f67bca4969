import { CHECK_ORDER, type OnboardingStatus, type SetupCheck } from '../api/onboarding';
import { useOnboardingStatus } from '../hooks/use-onboarding-status';

function CheckRow({ check }: { check: SetupCheck }) {
  // Values come from the user's machine; React renders them as text.
  const detail = check.ok ? check.resolved_value : check.error;
  return (
    <li className={check.ok ? 'check check-ok' : 'check check-failed'}>
      <span className="check-mark" aria-hidden="true">
        {check.ok ? '✓' : '✗'}
      </span>{' '}
      <strong>{check.name}</strong>
      <span className="visually-hidden">{check.ok ? ' passed' : ' failed'}</span>
      {detail ? <span className="check-detail"> — {detail}</span> : null}
      {!check.ok && check.recovery_hint ? <div className="check-hint">{check.recovery_hint}</div> : null}
    </li>
  );
}

function StatusView({ status }: { status: OnboardingStatus }) {
  const checks = CHECK_ORDER.map((key) => status.checks[key]).filter(
    (check): check is SetupCheck => check !== undefined,
  );
  return (
    <>
      {status.configured && status.saved ? (
        <p>
          Set up for {status.saved.display_name}, with the vault at <code>{status.saved.vault_root}</code>.
        </p>
      ) : (
        <p>Not set up yet: the first-run settings have not been saved.</p>
      )}
      <ul aria-label="Setup checks" className="checks">
        {checks.map((check) => (
          <CheckRow key={check.name} check={check} />
        ))}
      </ul>
    </>
  );
}

export function OnboardingStatusPanel() {
  const result = useOnboardingStatus();
  return (
    <section aria-labelledby="setup-heading">
      <h2 id="setup-heading">Setup</h2>
      {result.state === 'loading' ? <p role="status">Asking the server for its setup status…</p> : null}
      {result.state === 'failed' ? (
        <div role="alert" className="error">
          <p>Could not read the setup status: {result.message}</p>
          <button type="button" onClick={result.reload}>
            Try again
          </button>
        </div>
      ) : null}
      {result.state === 'ready' ? <StatusView status={result.status} /> : null}
    </section>
  );
}
