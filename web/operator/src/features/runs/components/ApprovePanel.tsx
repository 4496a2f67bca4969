import { Banner, Button, TextAreaField } from '@orvik/design';
import { useState } from 'react';
import { OVERRIDE_REASON_MAX, type GateBlocked } from '../api/runs';
import type { StageActions } from '../hooks/use-stage-actions';

type Actions = StageActions;

function GateBlockedPanel({
  gate,
  busy,
  onRerun,
  onOverride,
}: {
  gate: GateBlocked;
  busy: boolean;
  onRerun: () => void;
  onOverride: (reason: string) => void;
}) {
  const [reason, setReason] = useState('');
  const tooLong = reason.length > OVERRIDE_REASON_MAX;
  return (
    <Banner tone="warn" role="alert" aria-label="Gate blocked" title="The gate blocks this stage">
      <p>
        The QA verdict is <strong>{gate.token ?? gate.verdict.toUpperCase()}</strong>
        {gate.token ? null : ' (no verdict was found in the gate output)'}.
      </p>
      {gate.reasoning_excerpt ? (
        <blockquote className="gate-excerpt" aria-label="Verdict excerpt">
          {gate.reasoning_excerpt}
        </blockquote>
      ) : null}
      {gate.actions.includes('rerun') ? (
        <p>
          <Button onClick={onRerun} disabled={busy}>
            Re-run the gate stage
          </Button>
        </p>
      ) : null}
      {gate.actions.includes('override') ? (
        <form
          aria-label="Override the gate"
          onSubmit={(event) => {
            event.preventDefault();
            if (reason.trim() !== '' && !tooLong) onOverride(reason);
          }}
        >
          <TextAreaField
            label="Reason for the override"
            value={reason}
            onChange={(event) => setReason(event.target.value)}
            aside={`${reason.length} / ${OVERRIDE_REASON_MAX}`}
            error={tooLong ? `At most ${OVERRIDE_REASON_MAX} characters.` : undefined}
            hint="Recorded in the project's event log."
          />
          <Button type="submit" tone="danger" disabled={busy || reason.trim() === '' || tooLong}>
            Override the gate
          </Button>
        </form>
      ) : null}
    </Banner>
  );
}

/** Approve with a summary; when the gate blocks, its verdict and the two ways on. */
export function ApprovePanel({
  actions,
  stageName,
  disabled,
  onRerun,
}: {
  actions: Actions;
  stageName: string;
  disabled: boolean;
  onRerun: () => void;
}) {
  const [summary, setSummary] = useState('');
  const busy = actions.action.state === 'busy';
  const submit = () => {
    if (summary.trim() === '' || busy) return;
    // The next stage starts with an empty box; a refused approval keeps the text to send again.
    void actions.approve(summary).then((approved) => {
      if (approved) setSummary('');
    });
  };
  return (
    <div>
      <form
        aria-label="Approve"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <TextAreaField
          label="Summary of the stage"
          value={summary}
          onChange={(event) => setSummary(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              submit();
            }
          }}
          hint="Ctrl+Enter approves."
          rows={2}
        />
        <Button type="submit" tone="primary" disabled={disabled || busy || summary.trim() === ''} aria-keyshortcuts="Control+Enter">
          Approve {stageName}
        </Button>
      </form>
      {actions.gate ? (
        <GateBlockedPanel
          gate={actions.gate}
          busy={busy}
          onRerun={() => {
            actions.reset();
            onRerun();
          }}
          onOverride={(reason) =>
            void actions.override(summary.trim() === '' ? 'Gate overridden' : summary, reason).then((passed) => {
              if (passed) setSummary('');
            })
          }
        />
      ) : null}
      {actions.action.state === 'failed' ? (
        <Banner tone="danger" role="alert" title="Not done">
          <p>{actions.action.message}</p>
        </Banner>
      ) : null}
    </div>
  );
}
