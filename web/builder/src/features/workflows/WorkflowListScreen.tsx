// Every workflow in the shared folder with its name, stage count, draft state
// and versions; a new workflow; ingest from an installed playbook.
import { Banner, Button, Dialog, Panel, TextField } from '@orvik/design';
import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { ApiError, errorText } from '../../lib/api-client';
import { ScreenLink, useNavigation } from '../../app/navigation';
import {
  emptyStage,
  localDateTime,
  proposeWorkflowId,
  toRecord,
  WORKFLOW_ID_PATTERN,
  type VersionRow,
  type WorkflowSummary,
} from '../editor/model';
import { workflowsApi } from './api';
import { IngestPanel } from './IngestPanel';

interface Row {
  summary: WorkflowSummary;
  versions: VersionRow[] | null;
}

/** The draft's state beside its versions: never published, or how many versions it has. */
export function draftState(versions: VersionRow[] | null): string {
  if (versions === null) return 'Draft';
  if (versions.length === 0) return 'Draft, never published';
  return `Draft; latest version ${versions[versions.length - 1]!.version}`;
}

function versionsText(versions: VersionRow[] | null): string {
  if (versions === null) return '…';
  if (versions.length === 0) return 'none';
  const pins = versions.reduce((sum, row) => sum + row.pin_count, 0);
  const names = versions.map((row) => row.version).join(', ');
  return pins > 0 ? `${names} (${pins} pinned)` : names;
}

function NewWorkflowDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { navigate } = useNavigation();
  const [name, setName] = useState('');
  const [id, setId] = useState('');
  const [idEdited, setIdEdited] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const shownId = idEdited ? id : proposeWorkflowId(name);
  const idProblem =
    shownId !== '' && !WORKFLOW_ID_PATTERN.test(shownId)
      ? 'Starts with a lower-case letter; then lower-case letters, digits and "-".'
      : null;

  async function create(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setError(null);
    const now = localDateTime();
    try {
      const created = await workflowsApi.create(
        toRecord(
          {
            id: shownId,
            name: name.trim(),
            description: '',
            schema_version: 1,
            capability_pack: 'documents',
            created: now,
            updated: now,
          },
          [emptyStage('Draft')],
        ),
      );
      onClose();
      navigate({ screen: 'editor', workflowId: created.id });
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()} title="New workflow">
      <form className="stack" aria-label="New workflow" onSubmit={create}>
        <TextField label="Name" value={name} onChange={(event) => setName(event.target.value)} required autoFocus />
        <TextField
          label="Id"
          hint="The workflow's folder name; it cannot change later."
          error={idProblem}
          value={shownId}
          onChange={(event) => {
            setIdEdited(true);
            setId(event.target.value);
          }}
          required
          spellCheck={false}
          className="mono"
        />
        {error ? (
          <Banner tone="danger" role="alert">
            <p>{error}</p>
          </Banner>
        ) : null}
        <div className="o-dialog-actions">
          <Button onClick={onClose}>Cancel</Button>
          <Button tone="primary" type="submit" disabled={busy || name.trim() === '' || shownId === '' || idProblem !== null}>
            Create workflow
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

export function WorkflowListScreen() {
  const [rows, setRows] = useState<Row[] | null>(null);
  const [error, setError] = useState<ApiError | Error | null>(null);
  const [creating, setCreating] = useState(false);

  const load = useCallback((signal?: AbortSignal) => {
    setError(null);
    workflowsApi
      .list(signal)
      .then(async (summaries) => {
        setRows(summaries.map((summary) => ({ summary, versions: null })));
        const versions = await Promise.all(
          summaries.map((summary) => workflowsApi.versions(summary.id, signal).catch(() => [] as VersionRow[])),
        );
        setRows(summaries.map((summary, index) => ({ summary, versions: versions[index] ?? [] })));
      })
      .catch((caught: unknown) => {
        if (signal?.aborted) return;
        setError(caught instanceof Error ? caught : new Error(String(caught)));
      });
  }, []);

  useEffect(() => {
    const controller = new AbortController();
    load(controller.signal);
    return () => controller.abort();
  }, [load]);

  return (
    <section className="screen wide" aria-labelledby="list-heading">
      <div className="screen-head">
        <h2 id="list-heading">Workflows</h2>
        <Button tone="primary" onClick={() => setCreating(true)}>
          New workflow
        </Button>
      </div>
      {error ? (
        <Banner tone="danger" role="alert" actions={<Button onClick={() => load()}>Try again</Button>}>
          <p>{error.message}</p>
        </Banner>
      ) : null}
      {rows === null && !error ? <p role="status">Reading the workflows…</p> : null}
      {rows !== null && rows.length === 0 ? (
        <Panel title="No workflows yet">
          <p>Create one, or ingest an installed playbook below.</p>
        </Panel>
      ) : null}
      {rows !== null && rows.length > 0 ? (
        <table className="table" aria-label="Workflows">
          <thead>
            <tr>
              <th scope="col">Name</th>
              <th scope="col">Stages</th>
              <th scope="col">Draft</th>
              <th scope="col">Versions</th>
              <th scope="col">Last saved</th>
            </tr>
          </thead>
          <tbody>
            {rows.map(({ summary, versions }) => (
              <tr key={summary.id}>
                <td>
                  <ScreenLink to={{ screen: 'editor', workflowId: summary.id }}>{summary.name || summary.id}</ScreenLink>
                  <span className="muted mono small"> {summary.id}</span>
                  {summary.description ? <span className="row-description">{summary.description}</span> : null}
                </td>
                <td>{summary.stage_count}</td>
                <td>{draftState(versions)}</td>
                <td>{versionsText(versions)}</td>
                <td>
                  <time dateTime={summary.updated}>{summary.updated.replace('T', ' ').slice(0, 16)}</time>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      <IngestPanel onIngested={() => load()} />
      <NewWorkflowDialog open={creating} onClose={() => setCreating(false)} />
    </section>
  );
}
