import { Banner, Button, Dialog, StatusLight } from '@orvik/design';
import { useQueryClient } from '@tanstack/react-query';
import { lazy, Suspense, useCallback, useEffect, useReducer, useRef, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { ApiError, errorText } from '../../../lib/api-client';
import { preloadable } from '../../../lib/preloadable';
import { isMarkdownName, NOT_TEXT_STATUS, openInObsidian, openProjectFolder, writeFile } from '../api/files';
import { dismissExport, startExport, useExportJob } from '../hooks/export-jobs';
import { draftReducer, emptyDraft, isDirty } from '../hooks/file-draft';
import { fileKeys, useFileText } from '../hooks/use-files';
import { useUnsavedChangesGuard } from '../hooks/use-unsaved-changes-guard';
import { FoundLine } from '../../search';
import { OutputFileChanges } from '../../changes';

// The renderer and the editor are the heaviest pieces of the page: they load
// the first time a file is previewed or edited.
const markdownPreview = preloadable(() => import('./MarkdownPreview'));
const MarkdownPreview = markdownPreview.Component;
const FileEditor = lazy(() => import('./FileEditor'));

type Outcome = { tone: 'ok' | 'danger'; text: string } | null;

const filePath = (slug: string, name: string) => `/projects/${encodeURIComponent(slug)}/files/${encodeURIComponent(name)}`;

function useTicker(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [active]);
  return now;
}

function ExportStatus({ slug, name }: { slug: string; name: string }) {
  const job = useExportJob(slug, name);
  const now = useTicker(job?.state === 'running');
  if (!job) return null;
  if (job.state === 'running') {
    const seconds = Math.max(0, Math.round((now - job.startedAt) / 1000));
    return (
      <div className="export-progress" role="status" aria-label="Word export">
        <progress aria-label="Exporting to Word" />
        <span>
          Exporting to Word… {seconds} s. The first export can take a few minutes while the export script fetches what
          it needs; you can leave this page meanwhile.
        </span>
      </div>
    );
  }
  if (job.state === 'done') {
    return (
      <Banner
        tone="ok"
        role="status"
        title="Exported to Word"
        actions={<Button onClick={() => dismissExport(slug, name)}>Dismiss</Button>}
      >
        <p>
          Saved as <Link to={filePath(slug, job.filename)}>{job.filename}</Link> next to {name} ({job.seconds} s).
        </p>
      </Banner>
    );
  }
  return (
    <Banner
      tone="danger"
      role="alert"
      title="The Word export failed"
      actions={<Button onClick={() => dismissExport(slug, name)}>Dismiss</Button>}
    >
      <p>{job.message}</p>
    </Banner>
  );
}

function NotText({ slug, name }: { slug: string; name: string }) {
  const [outcome, setOutcome] = useState<Outcome>(null);
  const reveal = async () => {
    try {
      await openProjectFolder(slug);
      setOutcome({ tone: 'ok', text: 'The project folder is open in your file browser.' });
    } catch (error) {
      setOutcome({ tone: 'danger', text: errorText(error) });
    }
  };
  return (
    <Banner title="No preview for this file" actions={<Button onClick={() => void reveal()}>Reveal the project folder</Button>}>
      <p>{name} is not text (a Word document or an image, for instance). Open it from the project folder.</p>
      {outcome ? <p role={outcome.tone === 'danger' ? 'alert' : 'status'}>{outcome.text}</p> : null}
    </Banner>
  );
}

function Loading({ children }: { children: ReactNode }) {
  return <p role="status">{children}</p>;
}

/** One project file: its preview, editing with save, and the ways out to Obsidian, the folder and Word. */
export function FileView({ slug, name, commentsLink }: { slug: string; name: string; commentsLink: ReactNode }) {
  const client = useQueryClient();
  const file = useFileText(slug, name);
  const [draft, dispatch] = useReducer(draftReducer, emptyDraft);
  const [editing, setEditing] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const dirty = isDirty(draft);
  const blocker = useUnsavedChangesGuard(dirty);
  const markdown = isMarkdownName(name);
  const exportJob = useExportJob(slug, name);
  const notText = file.error instanceof ApiError && file.error.status === NOT_TEXT_STATUS;

  useEffect(() => {
    if (file.data !== undefined) dispatch({ type: 'loaded', content: file.data });
  }, [file.data]);

  // The renderer loads while the file is being read, not after.
  useEffect(() => {
    if (markdown) void markdownPreview.preload();
  }, [markdown]);

  // The editor's Ctrl+S handler is made once; it always saves the latest text.
  const latest = useRef(draft);
  latest.current = draft;
  const save = useCallback(async () => {
    const current = latest.current;
    if (current.saving !== null || !isDirty(current)) return;
    dispatch({ type: 'save-started' });
    try {
      await writeFile(slug, name, current.text);
      dispatch({ type: 'save-succeeded' });
      client.setQueryData(fileKeys.text(slug, name), current.text);
      void client.invalidateQueries({ queryKey: fileKeys.list(slug), exact: true });
    } catch (error) {
      dispatch({ type: 'save-failed', message: errorText(error) });
    }
  }, [client, name, slug]);

  const obsidian = async () => {
    try {
      await openInObsidian(slug, name);
      setOutcome({ tone: 'ok', text: `${name} is open in Obsidian.` });
    } catch (error) {
      setOutcome({ tone: 'danger', text: errorText(error) });
    }
  };

  const exportWord = () =>
    void startExport(slug, name, () => void client.invalidateQueries({ queryKey: fileKeys.list(slug), exact: true }));

  return (
    <section aria-labelledby="file-heading" className="file-view">
      <div className="screen-head">
        <h3 id="file-heading">
          <code>{name}</code>
          {dirty ? <span className="unsaved-mark"> · unsaved changes</span> : null}
        </h3>
        <div className="button-row">
          {commentsLink}
          {!notText ? <Button onClick={() => void obsidian()}>Open in Obsidian</Button> : null}
          {markdown ? (
            <Button onClick={exportWord} disabled={exportJob?.state === 'running'}>
              Export to Word
            </Button>
          ) : null}
        </div>
      </div>
      <FoundLine text={file.data} />
      <OutputFileChanges slug={slug} name={name} />
      {outcome ? (
        <Banner
          tone={outcome.tone}
          role={outcome.tone === 'danger' ? 'alert' : 'status'}
          title={outcome.tone === 'danger' ? 'Could not open it' : undefined}
          actions={<Button onClick={() => setOutcome(null)}>Dismiss</Button>}
        >
          <p>{outcome.text}</p>
        </Banner>
      ) : null}
      <ExportStatus slug={slug} name={name} />
      {file.isPending ? <Loading>Reading {name}…</Loading> : null}
      {notText ? <NotText slug={slug} name={name} /> : null}
      {file.isError && !notText ? (
        <Banner
          tone="danger"
          role="alert"
          title={`Could not read ${name}`}
          actions={<Button onClick={() => void file.refetch()}>Try again</Button>}
        >
          <p>{file.error.message}</p>
        </Banner>
      ) : null}
      {file.isSuccess ? (
        <>
          <div className="button-row" role="toolbar" aria-label="Editing">
            <Button onClick={() => setEditing(!editing)} aria-pressed={editing}>
              {editing ? 'Show preview' : 'Edit'}
            </Button>
            {editing || dirty ? (
              <>
                <Button
                  tone="primary"
                  onClick={() => void save()}
                  disabled={!dirty || draft.saving !== null}
                  aria-keyshortcuts="Control+S"
                  title="Save (Ctrl+S in the editor)"
                >
                  {draft.saving !== null ? 'Saving…' : 'Save'}
                </Button>
                <Button onClick={() => dispatch({ type: 'discarded' })} disabled={!dirty}>
                  Discard changes
                </Button>
              </>
            ) : null}
            {editing && !dirty && draft.saving === null && draft.error === null ? (
              <StatusLight state="ok">all saved</StatusLight>
            ) : null}
          </div>
          {draft.error ? (
            <Banner tone="danger" role="alert" title="Not saved">
              <p>{draft.error}</p>
            </Banner>
          ) : null}
          <Suspense fallback={<Loading>{editing ? 'Loading the editor…' : 'Rendering the preview…'}</Loading>}>
            {editing ? (
              <FileEditor
                value={draft.text}
                onChange={(text) => dispatch({ type: 'edited', text })}
                onSave={() => void save()}
                label={`Text of ${name}`}
              />
            ) : markdown ? (
              <MarkdownPreview text={draft.text} label={`Preview of ${name}`} />
            ) : (
              <pre className="text-preview" aria-label={`Preview of ${name}`} tabIndex={0}>
                {draft.text}
              </pre>
            )}
          </Suspense>
        </>
      ) : null}
      <Dialog
        open={blocker.state === 'blocked'}
        onOpenChange={(open) => {
          if (!open && blocker.state === 'blocked') blocker.reset();
        }}
        title="Leave without saving?"
        description={`Your changes to ${name} are not saved. If you leave now, they are lost.`}
        actions={
          <>
            <Button tone="primary" onClick={() => blocker.reset?.()}>
              Stay and keep editing
            </Button>
            <Button tone="danger" onClick={() => blocker.proceed?.()}>
              Leave without saving
            </Button>
          </>
        }
      />
    </section>
  );
}
