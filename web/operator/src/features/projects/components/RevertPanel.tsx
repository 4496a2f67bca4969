import { Button, Dialog, SelectField, TextField } from '@orvik/design';
import { useState } from 'react';
import { REVERT_REASON_MAX, type StageActions } from '../../runs';
import type { ProjectDetail } from '../api/projects';

/** Back to an earlier stage, after one confirmation that says what happens. */
export function RevertPanel({
  project,
  actions,
}: {
  project: ProjectDetail;
  actions: StageActions;
}) {
  const earlier = project.workflow_stages.filter((entry) => entry.state === 'done');
  const [target, setTarget] = useState('');
  const [reason, setReason] = useState('');
  const [confirming, setConfirming] = useState(false);
  if (earlier.length === 0) return <p className="muted">No earlier stage to go back to.</p>;
  const targetName = earlier.find((entry) => entry.stage.id === target)?.stage.name ?? target;
  const ready = target !== '' && reason.trim() !== '' && reason.length <= REVERT_REASON_MAX;
  return (
    <form
      aria-label="Revert"
      onSubmit={(event) => {
        event.preventDefault();
        if (ready) setConfirming(true);
      }}
    >
      <SelectField
        label="Earlier stage"
        value={target}
        onChange={(event) => setTarget(event.target.value)}
        placeholder="Choose a stage"
        options={earlier.map((entry) => ({ value: entry.stage.id, label: entry.stage.name }))}
      />
      <TextField
        label="Reason for going back"
        value={reason}
        maxLength={REVERT_REASON_MAX}
        onChange={(event) => setReason(event.target.value)}
        aside={`${reason.length} / ${REVERT_REASON_MAX}`}
      />
      <Button type="submit" disabled={!ready || actions.action.state === 'busy'}>
        Revert…
      </Button>
      <Dialog
        open={confirming}
        onOpenChange={setConfirming}
        title={`Revert to ${targetName}?`}
        description="The project goes back to that stage. Files written by later stages and the run history stay as they are."
        actions={
          <>
            <Button onClick={() => setConfirming(false)}>Cancel</Button>
            <Button
              tone="danger"
              onClick={() => {
                setConfirming(false);
                void actions.revert(target, reason);
                setReason('');
                setTarget('');
              }}
            >
              Revert to {targetName}
            </Button>
          </>
        }
      />
    </form>
  );
}
