import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ApiError } from '../../../lib/api-client';
import { createFrameBatch } from '../../../lib/frame-batch';
import { setRunStatus } from './run-status';
import { useEventStream } from '../../../lib/use-event-stream';
import { runPaths, type RunEvent } from '../api/runs';
import { appendRunEvents, outcomeOf, toRunEvent, type RunOutcome, type TranscriptItem } from './transcript';

// Pause before asking for a lost stream again; the server replays the run.
const RECONNECT_DELAY_MS = 1500;

export interface StageStream {
  items: TranscriptItem[];
  outcome: RunOutcome;
  /** A stream is open now (a run, a chat reply or a resumed one). */
  streaming: boolean;
  /** The connection dropped before the run ended; it is being asked again. */
  reconnecting: boolean;
  error: ApiError | Error | null;
  run: (feedback?: string) => void;
  chat: (message: string) => void;
  resume: () => void;
  /** Forgets the shown run (after approve or revert the server has dropped it). */
  clear: () => void;
}

type Kind = 'run' | 'chat' | 'resume';

function isTerminal(event: RunEvent): boolean {
  return event.type === 'turn_complete' || event.type === 'turn_failed';
}

/**
 * The live run of one project: starts runs and chat replies, resumes the
 * project's stream when the view opens (204: nothing to show), and asks again
 * when a connection drops before the run's end. Events are folded into the
 * transcript once per animation frame.
 */
export function useStageStream(slug: string): StageStream {
  const [items, setItems] = useState<TranscriptItem[]>([]);
  const [reconnecting, setReconnecting] = useState(false);
  // Items shown before the current stream began: a replay starts from them.
  const baseRef = useRef<TranscriptItem[]>([]);
  const terminalSeen = useRef(false);
  const eventsSeen = useRef(0);
  const kindRef = useRef<Kind>('resume');
  const itemsRef = useRef(items);
  itemsRef.current = items;

  const batch = useMemo(
    () => createFrameBatch<RunEvent>((events) => setItems((previous) => appendRunEvents(previous, events))),
    [],
  );
  useEffect(() => () => batch.cancel(), [batch]);

  const stream = useEventStream<unknown>({
    keepEvents: false,
    onEvent: (raw) => {
      const event = toRunEvent(raw);
      if (!event) return;
      eventsSeen.current += 1;
      if (isTerminal(event)) terminalSeen.current = true;
      batch.push(event);
    },
  });
  const { start } = stream;

  const open = useCallback(
    (kind: Kind, base: TranscriptItem[], request?: { method: 'POST'; body: unknown }) => {
      batch.cancel();
      kindRef.current = kind;
      baseRef.current = base;
      terminalSeen.current = false;
      eventsSeen.current = 0;
      setItems(base);
      const path = kind === 'run' ? runPaths.run(slug) : kind === 'chat' ? runPaths.chat(slug) : runPaths.resume(slug);
      void start(path, request);
    },
    [batch, slug, start],
  );

  const resume = useCallback(() => {
    setReconnecting(false);
    open('resume', []);
  }, [open]);

  useEffect(() => {
    resume();
  }, [resume]);

  const run = useCallback(
    (feedback?: string) => {
      setReconnecting(false);
      open('run', [], { method: 'POST', body: { feedback: feedback?.trim() ? feedback : null } });
    },
    [open],
  );

  const chat = useCallback(
    (message: string) => {
      setReconnecting(false);
      open('chat', [...itemsRef.current, { kind: 'user', text: message }], {
        method: 'POST',
        body: { message },
      });
    },
    [open],
  );

  const clear = useCallback(() => {
    stream.abort();
    batch.cancel();
    baseRef.current = [];
    setItems([]);
    setReconnecting(false);
  }, [batch, stream]);

  // A stream that ends without the run's end, or that cannot connect, lost
  // its connection: show it and ask again; the replay rebuilds the run.
  const ended = stream.state === 'done' || stream.state === 'error';
  useEffect(() => {
    if (!ended) return;
    batch.flush();
    const lostMidRun = stream.state === 'done' && eventsSeen.current > 0 && !terminalSeen.current;
    const unreachable = stream.state === 'error' && stream.error instanceof ApiError && stream.error.status === 0;
    if (!lostMidRun && !unreachable) return;
    setReconnecting(true);
    const base = kindRef.current === 'chat' ? baseRef.current : [];
    const timer = setTimeout(() => {
      setReconnecting(false);
      open('resume', base);
    }, RECONNECT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [ended, stream.state, stream.error, batch, open]);

  const outcome = outcomeOf(items);
  const streaming = stream.state === 'open';

  useEffect(() => {
    if (streaming || reconnecting) setRunStatus(slug, 'running');
    else if (outcome === 'complete') setRunStatus(slug, 'finished');
    else if (outcome === 'stopped') setRunStatus(slug, 'stopped');
    else if (outcome === 'failed') setRunStatus(slug, 'failed');
  }, [slug, streaming, reconnecting, outcome]);

  const error = stream.state === 'error' && !reconnecting ? stream.error : null;
  return { items, outcome, streaming, reconnecting, error, run, chat, resume, clear };
}
