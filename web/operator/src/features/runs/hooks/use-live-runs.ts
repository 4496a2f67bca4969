import { createContext, useContext, useEffect, useRef, useState } from 'react';
import { ApiError, api, apiFetch } from '../../../lib/api-client';
import { mergeList, mergeRun, runKey, toLiveRun, type LiveRun } from './live-runs';
import { readEventStream } from '../../../lib/sse';

export const RUNS_PATH = '/runs';
export const RUNS_STREAM_PATH = '/runs/stream';

/** `unavailable`: this server has no run list; the page shows what it saw itself. */
export type LiveRunsHealth = 'connecting' | 'connected' | 'lost' | 'unavailable';

export interface LiveRuns {
  /** Newest first. */
  runs: LiveRun[];
  health: LiveRunsHealth;
}

const RETRY_DELAYS_MS = [1000, 2000, 5000];
// A server without the run list is asked again now and then, not hammered.
const UNAVAILABLE_RETRY_MS = 60_000;

/**
 * Keeps the server's run list for the page's life: the stream is opened
 * first, then the list is read, so no change falls between the two; a
 * dropped stream is opened again and the list read afresh. `onChange` hears
 * every streamed change with the run's state before it.
 */
export function useLiveRunsConnection(onChange?: (previous: LiveRun | undefined, next: LiveRun) => void): LiveRuns {
  const [runs, setRuns] = useState<LiveRun[]>([]);
  const [health, setHealth] = useState<LiveRunsHealth>('connecting');
  const runsRef = useRef(runs);
  const onChangeRef = useRef(onChange);
  useEffect(() => {
    onChangeRef.current = onChange;
  });

  useEffect(() => {
    const controller = new AbortController();
    let failures = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const publish = (next: LiveRun[]) => {
      runsRef.current = next;
      setRuns(next);
    };

    const connect = async () => {
      let unavailable = false;
      // One attempt's stream, closed when its list cannot be read.
      const attempt = new AbortController();
      const stopAttempt = () => attempt.abort();
      controller.signal.addEventListener('abort', stopAttempt, { once: true });
      try {
        const response = await apiFetch(RUNS_STREAM_PATH, {
          headers: { Accept: 'text/event-stream' },
          signal: attempt.signal,
        });
        if (!response.body) throw new Error('The run stream has no body');
        let streamed: LiveRun[] | null = [];
        const reading = readEventStream<unknown>(response.body, {
          signal: attempt.signal,
          onEvent: (value) => {
            const run = toLiveRun(value);
            if (!run) return;
            const previous = runsRef.current.find((known) => runKey(known) === runKey(run));
            if (streamed) streamed.push(run);
            publish(mergeRun(runsRef.current, run));
            onChangeRef.current?.(previous, run);
          },
        });
        reading.catch(() => undefined);
        const list = await api.get<unknown>(RUNS_PATH, attempt.signal);
        const listed = Array.isArray(list) ? list.map(toLiveRun).filter((run): run is LiveRun => run !== null) : [];
        publish(mergeList(listed, streamed));
        streamed = null;
        setHealth('connected');
        failures = 0;
        await reading;
      } catch (error) {
        unavailable = error instanceof ApiError && (error.status === 404 || error.status === 405);
      } finally {
        attempt.abort();
        controller.signal.removeEventListener('abort', stopAttempt);
      }
      if (controller.signal.aborted) return;
      setHealth(unavailable ? 'unavailable' : 'lost');
      const delay = unavailable
        ? UNAVAILABLE_RETRY_MS
        : RETRY_DELAYS_MS[Math.min(failures, RETRY_DELAYS_MS.length - 1)]!;
      failures += 1;
      timer = setTimeout(() => void connect(), delay);
    };

    void connect();
    return () => {
      controller.abort();
      clearTimeout(timer);
    };
  }, []);

  return { runs, health };
}

export const LiveRunsContext = createContext<LiveRuns>({ runs: [], health: 'unavailable' });

/** The page's run list, from the connection the shell keeps. */
export function useLiveRuns(): LiveRuns {
  return useContext(LiveRunsContext);
}
