import { Banner, Button, Panel, TextAreaField } from '@orvik/design';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { ApiError, errorText } from '../../../lib/api-client';
import { appendNote, listEvents, readNotes } from '../api/events';
import { eventDisplay } from '../hooks/event-display';

export const eventKeys = {
  list: (slug: string) => ['events', slug] as const,
  notes: (slug: string) => ['notes', slug] as const,
};

const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });
const formatTime = (date: Date) => dateTime.format(date);

export interface StageName {
  id: string;
  name: string;
}

function EventLog({ slug, stages }: { slug: string; stages: readonly StageName[] }) {
  const events = useQuery({ queryKey: eventKeys.list(slug), queryFn: ({ signal }) => listEvents(slug, signal) });
  const names = useMemo(() => new Map(stages.map((stage) => [stage.id, stage.name])), [stages]);
  if (events.isPending) return <p role="status">Reading the event log…</p>;
  if (events.isError) {
    return (
      <Banner
        tone="danger"
        role="alert"
        title="Could not read the event log"
        actions={<Button onClick={() => void events.refetch()}>Try again</Button>}
      >
        <p>{events.error.message}</p>
      </Banner>
    );
  }
  if (events.data.length === 0) return <p className="muted">Nothing has happened yet: approvals, overrides and reverts are logged here.</p>;
  return (
    <ol className="event-log" aria-label="Event log, newest first">
      {events.data.map((event, index) => {
        const shown = eventDisplay(event, names, formatTime);
        return (
          <li key={`${event.stamp}-${index}`}>
            <time className="event-stamp" dateTime={event.stamp} title={event.stamp}>
              {shown.when}
            </time>
            <span className="event-summary">
              {shown.transition ? <strong>{shown.transition}</strong> : null}
              {shown.approver ? <span className="muted"> · {shown.approver}</span> : null}
              {shown.transition && shown.text !== '' ? <br /> : null}
              {shown.text}
            </span>
          </li>
        );
      })}
    </ol>
  );
}

function Notes({ slug }: { slug: string }) {
  const client = useQueryClient();
  const notes = useQuery({
    queryKey: eventKeys.notes(slug),
    // A project without notes has no notes file yet: that is an empty text.
    queryFn: ({ signal }) =>
      readNotes(slug, signal).catch((error: unknown) => {
        if (error instanceof ApiError && error.status === 404) return '';
        throw error;
      }),
  });
  const [block, setBlock] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const append = async () => {
    if (block.trim() === '' || sending) return;
    setSending(true);
    setError(null);
    try {
      await appendNote(slug, block);
      setBlock('');
      await client.invalidateQueries({ queryKey: eventKeys.notes(slug) });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSending(false);
    }
  };
  return (
    <>
      {notes.isPending ? <p role="status">Reading the notes…</p> : null}
      {notes.isError ? (
        <Banner tone="danger" role="alert" title="Could not read the notes" actions={<Button onClick={() => void notes.refetch()}>Try again</Button>}>
          <p>{notes.error.message}</p>
        </Banner>
      ) : null}
      {notes.isSuccess ? (
        notes.data.trim() === '' ? (
          <p className="muted">No notes yet.</p>
        ) : (
          <pre className="notes-text" aria-label="Notes so far" tabIndex={0}>
            {notes.data}
          </pre>
        )
      ) : null}
      <form
        aria-label="Append to the notes"
        onSubmit={(event) => {
          event.preventDefault();
          void append();
        }}
      >
        <TextAreaField
          label="New note"
          value={block}
          onChange={(event) => setBlock(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              void append();
            }
          }}
          rows={3}
          hint="Added at the end of notes.md. Ctrl+Enter appends."
          error={error ?? undefined}
        />
        <Button type="submit" tone="primary" disabled={sending || block.trim() === ''} aria-keyshortcuts="Control+Enter">
          {sending ? 'Appending…' : 'Append note'}
        </Button>
      </form>
    </>
  );
}

/** The project's event log, newest first, beside its notes; stage ids read as the stages' names. */
export function EventsPanel({ slug, stages = [] }: { slug: string; stages?: readonly StageName[] }) {
  return (
    <div className="events-grid">
      <Panel title="Event log">
        <EventLog slug={slug} stages={stages} />
      </Panel>
      <Panel title="Notes">
        <Notes slug={slug} />
      </Panel>
    </div>
  );
}
