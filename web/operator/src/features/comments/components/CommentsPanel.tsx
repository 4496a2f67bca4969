import { Banner, Button, Dialog, SelectField, TextAreaField } from '@orvik/design';
import { useId, useReducer, useState } from 'react';
import { Link, useSearchParams } from 'react-router';
import { errorText } from '../../../lib/api-client';
import { COMMENT_MAX, type Thread } from '../api/comments';
import { boxReducer, emptyBox, isPending } from '../hooks/comment-model';
import { useCommentActions, useThreads } from '../hooks/use-comments';

export interface StageChoice {
  id: string;
  name: string;
}

type Actions = ReturnType<typeof useCommentActions>;

const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

function when(stamp: string): string {
  const date = new Date(stamp);
  return Number.isNaN(date.getTime()) ? stamp : dateTime.format(date);
}

function lengthProblem(text: string): string | undefined {
  return text.length > COMMENT_MAX ? `At most ${COMMENT_MAX} characters.` : undefined;
}

/** A text box whose text comes back beside the server's reason when its request is refused. */
function useBox() {
  const [box, dispatch] = useReducer(boxReducer, emptyBox);
  const send = async (request: (text: string) => Promise<void>) => {
    const text = box.text;
    if (text.trim() === '' || text.length > COMMENT_MAX) return;
    dispatch({ type: 'sent' });
    try {
      await request(text);
      dispatch({ type: 'accepted' });
    } catch (error) {
      dispatch({ type: 'refused', message: errorText(error) });
    }
  };
  return { box, type: (text: string) => dispatch({ type: 'typed', text }), send };
}

function NewThreadForm({
  actions,
  files,
  stages,
  fixedFile,
  fixedStage,
}: {
  actions: Actions;
  files: string[];
  stages: StageChoice[];
  fixedFile: string | null;
  fixedStage: string | null;
}) {
  const { box, type, send } = useBox();
  const [file, setFile] = useState(fixedFile ?? '');
  const [stage, setStage] = useState(fixedStage ?? '');
  const submit = () =>
    void send((body) => actions.create({ body, file: file === '' ? null : file, stage: stage === '' ? null : stage }));
  return (
    <form
      aria-label="New thread"
      className="comment-form"
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
    >
      <TextAreaField
        label="New comment"
        value={box.text}
        onChange={(event) => type(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            submit();
          }
        }}
        rows={3}
        hint="Ctrl+Enter starts the thread."
        error={box.error ?? lengthProblem(box.text)}
        aside={box.text.length > COMMENT_MAX * 0.9 ? `${box.text.length} / ${COMMENT_MAX}` : undefined}
      />
      <div className="field-row">
        <SelectField
          label="About the file"
          value={file}
          onChange={(event) => setFile(event.target.value)}
          placeholder="No file"
          options={[...new Set([...files, ...(fixedFile ? [fixedFile] : [])])].map((name) => ({ value: name, label: name }))}
        />
        <SelectField
          label="At the stage"
          value={stage}
          onChange={(event) => setStage(event.target.value)}
          placeholder="No stage"
          options={stages.map((choice) => ({ value: choice.id, label: choice.name }))}
        />
      </div>
      <Button type="submit" tone="primary" disabled={box.text.trim() === '' || box.text.length > COMMENT_MAX} aria-keyshortcuts="Control+Enter">
        Start thread
      </Button>
    </form>
  );
}

function ReplyForm({ thread, actions }: { thread: Thread; actions: Actions }) {
  const { box, type, send } = useBox();
  const submit = () => void send((body) => actions.reply(thread.id, body));
  return (
    <form
      aria-label={`Reply to ${thread.author}`}
      className="comment-form"
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
    >
      <TextAreaField
        label="Reply"
        value={box.text}
        onChange={(event) => type(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            submit();
          }
        }}
        rows={2}
        error={box.error ?? lengthProblem(box.text)}
      />
      <Button
        type="submit"
        size="small"
        disabled={box.text.trim() === '' || box.text.length > COMMENT_MAX || isPending(thread.id)}
        aria-keyshortcuts="Control+Enter"
      >
        Send reply
      </Button>
    </form>
  );
}

function ThreadView({
  slug,
  thread,
  actions,
  stageName,
}: {
  slug: string;
  thread: Thread;
  actions: Actions;
  stageName: (id: string) => string;
}) {
  const headingId = useId();
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const pending = isPending(thread.id);
  const act = async (request: () => Promise<void>) => {
    setError(null);
    try {
      await request();
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  const resolved = thread.status === 'resolved';
  return (
    <article className={`comment-thread${resolved ? ' comment-thread-resolved' : ''}`} aria-labelledby={headingId}>
      <header className="comment-head">
        <h4 id={headingId}>
          {thread.author} <span className="muted">· {when(thread.created)}</span>
          {pending ? <span className="muted"> · sending…</span> : null}
        </h4>
        <span className={`comment-status comment-status-${thread.status}`}>{resolved ? 'Resolved' : 'Open'}</span>
      </header>
      <p className="comment-anchor muted">
        {thread.file ? (
          <>
            File <Link to={`/projects/${encodeURIComponent(slug)}/files/${encodeURIComponent(thread.file)}`}>{thread.file}</Link>
          </>
        ) : null}
        {thread.file && thread.stage ? ' · ' : null}
        {thread.stage ? <>Stage {stageName(thread.stage)}</> : null}
        {!thread.file && !thread.stage ? 'The whole project' : null}
      </p>
      <p className="comment-body">{thread.body}</p>
      {resolved && thread.resolved_by ? (
        <p className="muted">
          Resolved by {thread.resolved_by}
          {thread.resolved_at ? ` · ${when(thread.resolved_at)}` : ''}
        </p>
      ) : null}
      {thread.replies.length > 0 ? (
        <ol className="comment-replies" aria-label="Replies">
          {thread.replies.map((reply) => (
            <li key={reply.id}>
              <p className="muted">
                {reply.author} · {when(reply.created)}
                {isPending(reply.id) ? ' · sending…' : ''}
              </p>
              <p className="comment-body">{reply.body}</p>
            </li>
          ))}
        </ol>
      ) : null}
      {error ? (
        <Banner tone="danger" role="alert" title="Not done">
          <p>{error}</p>
        </Banner>
      ) : null}
      {resolved ? null : <ReplyForm thread={thread} actions={actions} />}
      <div className="button-row">
        <Button size="small" disabled={pending} onClick={() => void act(() => actions.setStatus(thread.id, resolved ? 'open' : 'resolved'))}>
          {resolved ? 'Reopen' : 'Resolve'}
        </Button>
        <Button size="small" tone="quiet" disabled={pending} onClick={() => setConfirming(true)}>
          Delete thread
        </Button>
      </div>
      <Dialog
        open={confirming}
        onOpenChange={setConfirming}
        title="Delete this thread?"
        description={`The comment by ${thread.author} and its ${thread.replies.length} ${thread.replies.length === 1 ? 'reply' : 'replies'} are removed from the project's comment file. This cannot be undone.`}
        actions={
          <>
            <Button onClick={() => setConfirming(false)}>Keep it</Button>
            <Button
              tone="danger"
              onClick={() => {
                setConfirming(false);
                void act(() => actions.remove(thread.id));
              }}
            >
              Delete thread
            </Button>
          </>
        }
      />
    </article>
  );
}

type Scope = { kind: 'all' } | { kind: 'file'; name: string } | { kind: 'stage'; id: string };

function scopeOf(params: URLSearchParams): Scope {
  const file = params.get('file');
  if (file) return { kind: 'file', name: file };
  const stage = params.get('stage');
  if (stage) return { kind: 'stage', id: stage };
  return { kind: 'all' };
}

function inScope(thread: Thread, scope: Scope): boolean {
  if (scope.kind === 'file') return thread.file === scope.name;
  if (scope.kind === 'stage') return thread.stage === scope.id;
  return true;
}

/** The project's comment threads, all or those of one file or stage, with a new-thread box. */
export function CommentsPanel({ slug, files, stages }: { slug: string; files: string[]; stages: StageChoice[] }) {
  const threads = useThreads(slug);
  const actions = useCommentActions(slug);
  const [params, setParams] = useSearchParams();
  const scope = scopeOf(params);
  const stageName = (id: string) => stages.find((stage) => stage.id === id)?.name ?? id;
  const scopeValue = scope.kind === 'file' ? `file:${scope.name}` : scope.kind === 'stage' ? `stage:${scope.id}` : '';
  const shown = (threads.data ?? []).filter((thread) => inScope(thread, scope));
  const open = shown.filter((thread) => thread.status === 'open').length;
  const anchoredFiles = [...new Set([...files, ...(threads.data ?? []).flatMap((thread) => (thread.file ? [thread.file] : []))])];

  return (
    <div className="comments">
      <div className="field-row">
        <SelectField
          label="Show threads"
          value={scopeValue}
          onChange={(event) => {
            const [kind, ...rest] = event.target.value.split(':');
            const value = rest.join(':');
            setParams(kind === 'file' ? { file: value } : kind === 'stage' ? { stage: value } : {}, { replace: true });
          }}
          placeholder="All threads"
          options={[
            ...anchoredFiles.map((name) => ({ value: `file:${name}`, label: `File ${name}` })),
            ...stages.map((stage) => ({ value: `stage:${stage.id}`, label: `Stage ${stage.name}` })),
          ]}
        />
      </div>
      <NewThreadForm
        key={scopeValue}
        actions={actions}
        files={files}
        stages={stages}
        fixedFile={scope.kind === 'file' ? scope.name : null}
        fixedStage={scope.kind === 'stage' ? scope.id : null}
      />
      {threads.isPending ? <p role="status">Reading the comments…</p> : null}
      {threads.isError ? (
        <Banner
          tone="danger"
          role="alert"
          title="Could not read the comments"
          actions={<Button onClick={() => void threads.refetch()}>Try again</Button>}
        >
          <p>{threads.error.message}</p>
        </Banner>
      ) : null}
      {threads.isSuccess ? (
        <p className="muted" role="status">
          {shown.length === 0 ? 'No threads here yet.' : `${shown.length} thread${shown.length === 1 ? '' : 's'}, ${open} open`}
        </p>
      ) : null}
      <div className="comment-list" aria-label="Threads" role="list">
        {shown.map((thread) => (
          <div role="listitem" key={thread.id}>
            <ThreadView slug={slug} thread={thread} actions={actions} stageName={stageName} />
          </div>
        ))}
      </div>
    </div>
  );
}
