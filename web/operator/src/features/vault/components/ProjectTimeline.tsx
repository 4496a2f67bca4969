import { Banner, Button } from '@orvik/design';
import { useMemo, useState } from 'react';
import { errorText } from '../../../lib/api-client';
import { changeCounts, LayoutChoice, lineDiff, LineDiffTable, useDiffLayout, type DiffLayout } from '../../changes';
import type { FileChange } from '../api/vault';
import { useCommit, useTimeline } from '../hooks/use-vault';
import './vault.css';

const SIDES = { before: 'Before', now: 'After' };

function subject(message: string) {
  return message.split('\n')[0] ?? '';
}

function shownTime(iso: string) {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

function summaryOf(file: FileChange, added: number, removed: number) {
  if (file.binary) return 'not text, not shown';
  if (file.too_large) return 'too large to show';
  if (file.status === 'added') return `new, ${added} line${added === 1 ? '' : 's'}`;
  if (file.status === 'deleted') return `deleted, ${removed} line${removed === 1 ? '' : 's'}`;
  if (added === 0 && removed === 0) return 'no line changed';
  return `${added} added, ${removed} removed`;
}

function CommitFile({ file, layout }: { file: FileChange; layout: DiffLayout }) {
  const shown = !file.binary && !file.too_large;
  const lines = useMemo(() => (shown ? lineDiff(file.before, file.after) : []), [shown, file.before, file.after]);
  const counts = changeCounts(lines);
  return (
    <section className="changes-file" aria-label={`Changes in ${file.path}`}>
      <h3>
        {file.path} <span className="muted">— {summaryOf(file, counts.added, counts.removed)}</span>
      </h3>
      {lines.length > 0 ? <LineDiffTable lines={lines} layout={layout} label={`Lines of ${file.path}`} sides={SIDES} /> : null}
    </section>
  );
}

function CommitChanges({ slug, commit }: { slug: string; commit: string }) {
  const [layout, setLayout] = useDiffLayout();
  const detail = useCommit(slug, commit);
  if (detail.isPending) return <p role="status">Reading the change…</p>;
  if (detail.isError) {
    return (
      <Banner tone="danger" role="alert" title="The change could not be read">
        <p>{errorText(detail.error)}</p>
      </Banner>
    );
  }
  const body = detail.data.message.split('\n').slice(1).join('\n').trim();
  return (
    <article className="timeline-commit" aria-label={`Changes of ${commit.slice(0, 10)}`}>
      {body ? <p className="timeline-body">{body}</p> : null}
      {detail.data.files.length === 0 ? <p className="muted">No file of the project changed.</p> : <LayoutChoice layout={layout} onChange={setLayout} />}
      {detail.data.files.map((file) => (
        <CommitFile key={file.path} file={file} layout={layout} />
      ))}
    </article>
  );
}

/** A project's commits, newest first; choosing one shows what it changed, line by line. */
export function ProjectTimeline({ slug }: { slug: string }) {
  const timeline = useTimeline(slug);
  const [chosen, setChosen] = useState<string | null>(null);
  if (timeline.isPending) return <p role="status">Reading the history…</p>;
  if (timeline.isError) {
    return (
      <Banner
        tone="danger"
        role="alert"
        title="The timeline could not be read"
        actions={<Button onClick={() => void timeline.refetch()}>Try again</Button>}
      >
        <p>{errorText(timeline.error)}</p>
      </Banner>
    );
  }
  const entries = Array.isArray(timeline.data) ? timeline.data : [];
  if (entries.length === 0) {
    return <p className="muted">No history yet: the vault is not in a git repository, or nothing was recorded.</p>;
  }
  return (
    <div className="timeline">
      <ol className="timeline-list" aria-label="Changes, newest first">
        {entries.map((entry) => {
          const open = chosen === entry.commit;
          return (
            <li key={entry.commit} className={open ? 'timeline-entry timeline-open' : 'timeline-entry'}>
              <Button
                tone="quiet"
                size="small"
                className="timeline-subject"
                aria-expanded={open}
                onClick={() => setChosen(open ? null : entry.commit)}
              >
                {subject(entry.message)}
              </Button>
              <span className="timeline-meta muted">
                {entry.author} · <time dateTime={entry.time}>{shownTime(entry.time)}</time>
              </span>
              {open ? <CommitChanges slug={slug} commit={entry.commit} /> : null}
            </li>
          );
        })}
      </ol>
    </div>
  );
}
