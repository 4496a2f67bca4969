// Turning an installed playbook skill into a workflow; one that exists
// already is offered for opening instead.
import { Banner, Button, Panel, SelectField } from '@orvik/design';
import { useEffect, useState, type FormEvent } from 'react';
import { ApiError, errorText } from '../../lib/api-client';
import { useNavigation } from '../../app/navigation';
import { workflowsApi } from './api';

type Outcome =
  | { kind: 'done'; workflowId: string; version: string | null }
  | { kind: 'exists'; message: string; workflowId: string | null }
  | { kind: 'failed'; message: string };

/** A 409 answer's existing workflow, when it names one. */
function existingWorkflow(error: unknown): { message: string; workflowId: string | null } | null {
  if (!(error instanceof ApiError) || error.status !== 409) return null;
  const detail = error.detail as { workflow_id?: unknown } | undefined;
  const workflowId = detail && typeof detail.workflow_id === 'string' ? detail.workflow_id : null;
  return { message: error.message, workflowId };
}

export function IngestPanel({ onIngested }: { onIngested: () => void }) {
  const { navigate } = useNavigation();
  const [playbooks, setPlaybooks] = useState<string[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [chosen, setChosen] = useState('');
  const [publishV1, setPublishV1] = useState(false);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);

  useEffect(() => {
    const controller = new AbortController();
    workflowsApi
      .playbooks(controller.signal)
      .then((names) => {
        setPlaybooks(names);
        setChosen((current) => current || names[0] || '');
      })
      .catch((error: unknown) => !controller.signal.aborted && setLoadError(errorText(error)));
    return () => controller.abort();
  }, []);

  async function ingest(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setOutcome(null);
    try {
      const answer = await workflowsApi.ingest(chosen, publishV1);
      setOutcome({ kind: 'done', workflowId: answer.workflow_id, version: answer.version });
      onIngested();
    } catch (error) {
      const exists = existingWorkflow(error);
      setOutcome(exists ? { kind: 'exists', ...exists } : { kind: 'failed', message: errorText(error) });
    } finally {
      setBusy(false);
    }
  }

  return (
    <Panel title="Ingest a playbook">
      {loadError ? <p className="o-field-error">{loadError}</p> : null}
      {playbooks === null && !loadError ? <p role="status">Looking for installed playbooks…</p> : null}
      {playbooks !== null && playbooks.length === 0 ? (
        <p className="muted">No playbook skill is installed under ~/.claude/skills.</p>
      ) : null}
      {playbooks !== null && playbooks.length > 0 ? (
        <form className="stack" aria-label="Ingest a playbook" onSubmit={ingest}>
          <SelectField
            label="Installed playbook"
            options={playbooks.map((name) => ({ value: name, label: name }))}
            value={chosen}
            onChange={(event) => setChosen(event.target.value)}
          />
          <label className="checkbox">
            <input type="checkbox" checked={publishV1} onChange={(event) => setPublishV1(event.target.checked)} />
            Publish it as v1 straight away
          </label>
          <div className="row">
            <Button tone="primary" type="submit" disabled={busy || chosen === ''}>
              {busy ? 'Ingesting…' : 'Ingest playbook'}
            </Button>
          </div>
        </form>
      ) : null}
      {outcome?.kind === 'done' ? (
        <Banner
          tone="ok"
          role="status"
          actions={
            <Button onClick={() => navigate({ screen: 'editor', workflowId: outcome.workflowId })}>
              Open {outcome.workflowId}
            </Button>
          }
        >
          <p>
            Ingested as {outcome.workflowId}
            {outcome.version ? `, published as ${outcome.version}` : ' (a draft, not yet published)'}.
          </p>
        </Banner>
      ) : null}
      {outcome?.kind === 'exists' ? (
        <Banner
          tone="warn"
          role="alert"
          title="Already ingested"
          actions={
            outcome.workflowId ? (
              <Button onClick={() => navigate({ screen: 'editor', workflowId: outcome.workflowId! })}>
                Open {outcome.workflowId}
              </Button>
            ) : undefined
          }
        >
          <p>{outcome.message}</p>
        </Banner>
      ) : null}
      {outcome?.kind === 'failed' ? (
        <Banner tone="danger" role="alert">
          <p>{outcome.message}</p>
        </Banner>
      ) : null}
    </Panel>
  );
}
