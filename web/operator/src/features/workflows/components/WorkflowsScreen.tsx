import { Banner, Button, Dialog, Panel, SelectField } from '@orvik/design';
import { useQueryClient } from '@tanstack/react-query';
import { useId, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { ApiError, errorText } from '../../../lib/api-client';
import {
  deleteVersion,
  ingestPlaybook,
  overwriteVersion,
  pinnedProjectsOf,
  publishDraft,
  type VersionPins,
  type WorkflowSummary,
} from '../api/workflows';
import { useAvailablePlaybooks, useVersions, useWorkflowList, workflowKeys } from '../hooks/use-workflows';

type Notice = { tone: 'ok' | 'danger' | 'warn'; title: string; text: string; pinned?: string[] } | null;

function noticeOf(error: unknown, title: string): Notice {
  const pinned = error instanceof ApiError ? pinnedProjectsOf(error.detail) : [];
  return { tone: pinned.length > 0 ? 'warn' : 'danger', title, text: errorText(error), pinned };
}

function NoticeBanner({ notice, onDismiss, extra }: { notice: Notice; onDismiss: () => void; extra?: ReactNode }) {
  if (!notice) return null;
  return (
    <Banner
      tone={notice.tone}
      role={notice.tone === 'ok' ? 'status' : 'alert'}
      title={notice.title}
      actions={
        <>
          {extra}
          <Button onClick={onDismiss}>Dismiss</Button>
        </>
      }
    >
      <p>{notice.text}</p>
      {notice.pinned && notice.pinned.length > 0 ? (
        <p>
          Pinned by:{' '}
          {notice.pinned.map((slug, index) => (
            <span key={slug}>
              {index > 0 ? ', ' : ''}
              <Link to={`/projects/${encodeURIComponent(slug)}`}>{slug}</Link>
            </span>
          ))}
        </p>
      ) : null}
    </Banner>
  );
}

type Pending = { kind: 'overwrite' | 'delete'; version: string; force?: boolean } | null;

function VersionRow({ version, onOverwrite, onDelete }: { version: VersionPins; onOverwrite: () => void; onDelete: () => void }) {
  return (
    <tr>
      <th scope="row">{version.version}</th>
      <td>
        {version.pin_count === 0 ? (
          <span className="muted">no project</span>
        ) : (
          <>
            {version.pin_count} project{version.pin_count === 1 ? '' : 's'}:{' '}
            {version.pinned_projects.map((slug, index) => (
              <span key={slug}>
                {index > 0 ? ', ' : ''}
                <Link to={`/projects/${encodeURIComponent(slug)}`}>{slug}</Link>
              </span>
            ))}
          </>
        )}
      </td>
      {/* A flex box inside the cell: a cell that is itself a flex box stops being
          a table cell and draws its rule apart from the row's. */}
      <td className="version-actions">
        <div className="button-row">
          <Button size="small" onClick={onOverwrite} aria-label={`Overwrite ${version.version} with the draft`}>
            Overwrite…
          </Button>
          <Button size="small" tone="quiet" onClick={onDelete} aria-label={`Delete ${version.version}`}>
            Delete…
          </Button>
        </div>
      </td>
    </tr>
  );
}

function WorkflowPanel({ workflow }: { workflow: WorkflowSummary }) {
  const client = useQueryClient();
  const versions = useVersions(workflow.workflow_id);
  const [notice, setNotice] = useState<Notice>(null);
  const [pending, setPending] = useState<Pending>(null);
  const [busy, setBusy] = useState(false);
  const tableId = useId();

  const refresh = () => client.invalidateQueries({ queryKey: workflowKeys.all });

  // The version whose overwrite was refused for its pins, which may be forced.
  const [refusedVersion, setRefusedVersion] = useState<string | null>(null);

  const act = async (work: () => Promise<Notice>, failureTitle: string, refusedOverwriteOf?: string) => {
    setBusy(true);
    setRefusedVersion(null);
    try {
      setNotice(await work());
      await refresh();
    } catch (error) {
      const notice = noticeOf(error, failureTitle);
      setNotice(notice);
      if (refusedOverwriteOf && notice?.pinned && notice.pinned.length > 0) setRefusedVersion(refusedOverwriteOf);
    } finally {
      setBusy(false);
    }
  };

  const publish = () =>
    act(async () => {
      const answer = await publishDraft(workflow.workflow_id);
      return { tone: 'ok', title: 'Published', text: `The draft of ${workflow.name} is ${answer.version}.` };
    }, 'Not published');

  const confirm = async () => {
    if (!pending) return;
    const { kind, version, force = false } = pending;
    setPending(null);
    if (kind === 'delete') {
      await act(async () => {
        await deleteVersion(workflow.workflow_id, version);
        return { tone: 'ok', title: 'Version deleted', text: `${version} of ${workflow.name} is deleted.` };
      }, `${version} was not deleted`);
      return;
    }
    await act(
      async () => {
        const answer = await overwriteVersion(workflow.workflow_id, version, force);
        const pins = answer.pinned_projects;
        return {
          tone: 'ok',
          title: 'Version overwritten',
          text: `${version} of ${workflow.name} now holds the draft.${pins.length > 0 ? ` Projects pinned to it: ${pins.join(', ')}.` : ''}`,
        };
      },
      `${version} was not overwritten`,
      force ? undefined : version,
    );
  };

  return (
    <Panel
      title={
        <>
          {workflow.name} <code className="muted">{workflow.workflow_id}</code>
        </>
      }
      actions={
        <Button tone="primary" size="small" onClick={() => void publish()} disabled={busy} aria-label={`Publish draft of ${workflow.name}`}>
          Publish draft
        </Button>
      }
    >
      {workflow.description ? <p>{workflow.description}</p> : null}
      <p className="muted">
        {workflow.stage_count} stage{workflow.stage_count === 1 ? '' : 's'} · new projects use{' '}
        <code>{workflow.ref}</code>
      </p>
      <NoticeBanner
        notice={notice}
        onDismiss={() => {
          setNotice(null);
          setRefusedVersion(null);
        }}
        extra={
          refusedVersion ? (
            <Button tone="danger" onClick={() => setPending({ kind: 'overwrite', version: refusedVersion, force: true })}>
              Overwrite anyway
            </Button>
          ) : null
        }
      />
      {versions.isPending ? <p role="status">Listing the versions…</p> : null}
      {versions.isError ? (
        <Banner tone="danger" role="alert" title="Could not list the versions" actions={<Button onClick={() => void versions.refetch()}>Try again</Button>}>
          <p>{versions.error.message}</p>
        </Banner>
      ) : null}
      {versions.isSuccess && versions.data.length === 0 ? <p className="muted">No published version yet: only the draft.</p> : null}
      {versions.isSuccess && versions.data.length > 0 ? (
        <table className="versions-table" aria-labelledby={tableId}>
          <caption id={tableId} className="visually-hidden">
            Versions of {workflow.name}
          </caption>
          <thead>
            <tr>
              <th scope="col">Version</th>
              <th scope="col">Pinned by</th>
              <th scope="col">
                <span className="visually-hidden">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {versions.data.map((version) => (
              <VersionRow
                key={version.version}
                version={version}
                onOverwrite={() => setPending({ kind: 'overwrite', version: version.version })}
                onDelete={() => setPending({ kind: 'delete', version: version.version })}
              />
            ))}
          </tbody>
        </table>
      ) : null}
      <Dialog
        open={pending !== null}
        onOpenChange={(open) => {
          if (!open) setPending(null);
        }}
        title={
          pending?.kind === 'delete'
            ? `Delete ${pending.version} of ${workflow.name}?`
            : `Overwrite ${pending?.version ?? ''} of ${workflow.name} with the draft?`
        }
        description={
          pending?.kind === 'delete'
            ? 'The version folder is removed for good. A version that projects are pinned to is refused.'
            : pending?.force
              ? 'Projects pinned to this version will run the draft from their next stage on.'
              : 'The version is replaced by the current draft. A version that projects are pinned to is refused.'
        }
        actions={
          <>
            <Button onClick={() => setPending(null)}>Cancel</Button>
            <Button tone="danger" onClick={() => void confirm()}>
              {pending?.kind === 'delete' ? `Delete ${pending.version}` : `Overwrite ${pending?.version ?? ''}`}
            </Button>
          </>
        }
      />
    </Panel>
  );
}

function IngestPanel() {
  const client = useQueryClient();
  const playbooks = useAvailablePlaybooks();
  const [chosen, setChosen] = useState('');
  const [publish, setPublish] = useState(true);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const ingest = async () => {
    if (chosen === '') return;
    setBusy(true);
    try {
      const answer = await ingestPlaybook(chosen, publish);
      setNotice({
        tone: 'ok',
        title: 'Playbook ingested',
        text: `${chosen} is now the workflow ${answer.workflow_id}${answer.version ? `, published as ${answer.version}` : ', as a draft'}.`,
      });
      await client.invalidateQueries({ queryKey: workflowKeys.all });
    } catch (error) {
      setNotice(noticeOf(error, 'Not ingested'));
    } finally {
      setBusy(false);
    }
  };
  const publishId = useId();
  return (
    <Panel title="Ingest a playbook">
      <p>Turns a playbook installed for the agent into a workflow of the vault.</p>
      {playbooks.isError ? (
        <Banner tone="danger" role="alert" title="Could not list the playbooks">
          <p>{playbooks.error.message}</p>
        </Banner>
      ) : null}
      {playbooks.isSuccess && playbooks.data.length === 0 ? (
        <p className="muted">No playbook is installed under ~/.claude/skills/.</p>
      ) : null}
      {playbooks.isSuccess && playbooks.data.length > 0 ? (
        <form
          aria-label="Ingest a playbook"
          onSubmit={(event) => {
            event.preventDefault();
            void ingest();
          }}
        >
          <SelectField
            label="Playbook"
            value={chosen}
            onChange={(event) => setChosen(event.target.value)}
            placeholder="Choose a playbook"
            options={playbooks.data.map((name) => ({ value: name, label: name }))}
          />
          <p className="checkbox-row">
            <input id={publishId} type="checkbox" checked={publish} onChange={(event) => setPublish(event.target.checked)} />
            <label htmlFor={publishId}>Publish it as v1</label>
          </p>
          <Button type="submit" tone="primary" disabled={busy || chosen === ''}>
            {busy ? 'Ingesting…' : 'Ingest'}
          </Button>
        </form>
      ) : null}
      <NoticeBanner notice={notice} onDismiss={() => setNotice(null)} />
    </Panel>
  );
}

/** The vault's workflows with their versions and pins; publish, overwrite, delete and ingest. */
export function WorkflowsScreen() {
  const workflows = useWorkflowList();
  return (
    <section aria-labelledby="workflows-heading" className="screen">
      <h2 id="workflows-heading">Workflows</h2>
      {workflows.isPending ? <p role="status">Reading the catalogue…</p> : null}
      {workflows.isError ? (
        <Banner
          tone="danger"
          role="alert"
          title="Could not read the catalogue"
          actions={<Button onClick={() => void workflows.refetch()}>Try again</Button>}
        >
          <p>{workflows.error.message}</p>
        </Banner>
      ) : null}
      {workflows.isSuccess && workflows.data.length === 0 ? (
        <Banner title="No workflow yet">
          <p>Ingest a playbook below, or author one in the workflow builder.</p>
        </Banner>
      ) : null}
      {workflows.data?.map((workflow) => <WorkflowPanel key={workflow.workflow_id} workflow={workflow} />)}
      <IngestPanel />
    </section>
  );
}
