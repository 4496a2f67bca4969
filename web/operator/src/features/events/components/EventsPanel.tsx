import { Banner, Button, Panel, TextAreaField } from '@orvik/design';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { ApiError, errorText } from '../../../lib/api-client';
import { appendNote, listEvents, readNotes } from '../api/events';

export const eventKeys = {
  list: (slug: string) => ['events', slug] as const,
  notes: (slug: string) => ['notes', slug] as const,
};

function EventLog({ slug }: { slug: string }) {
  const events = useQuery({ queryKey: eventKeys.list(slug), queryFn: ({ signal }) => listEvents(slug, signal) });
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
      {events.data.map((event, index) => (
        <li key={`${event.stamp}-${index}`}>
          <span className="event-stamp">{event.stamp}</span>
          <span className="event-summary">{event.summary}</span>
        </li>
      ))}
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

/** The project's event log, newest first, beside its notes. */
export function EventsPanel({ slug }: { slug: string }) {
  return (
    <div className="events-grid">
      <Panel title="Event log">
        <EventLog slug={slug} />
      </Panel>
      <Panel title="Notes">
        <Notes slug={slug} />
      </Panel>
    </div>
  );
}
