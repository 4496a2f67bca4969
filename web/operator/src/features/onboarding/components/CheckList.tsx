import { CHECK_ORDER, type OnboardingStatus, type SetupCheck } from '../api/onboarding';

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

/** Every check's light, value or error, and recovery hint, in the server's order. */
export function CheckList({ status }: { status: OnboardingStatus }) {
  const checks = CHECK_ORDER.map((key) => status.checks[key]).filter(
    (check): check is SetupCheck => check !== undefined,
  );
  return (
    <ul aria-label="Setup checks" className="checks">
      {checks.map((check) => (
        <CheckRow key={check.name} check={check} />
      ))}
    </ul>
  );
}
