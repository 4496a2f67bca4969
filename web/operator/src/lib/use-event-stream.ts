import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError, apiFetch, type RequestOptions } from './api-client';
import { readEventStream } from './sse';

export type EventStreamState = 'idle' | 'open' | 'done' | 'aborted' | 'error';

export interface UseEventStreamOptions<T> {
  /** Reading stops after the first event for which this returns true. */
  isTerminal?: (event: T) => boolean;
  /** Called for every event as it arrives, before it is added to `events`. */
  onEvent?: (event: T) => void;
  /**
   * False leaves `events` empty: a caller that folds events itself through
   * `onEvent` (a long transcript) does not pay for a second, growing copy.
   */
  keepEvents?: boolean;
}

export interface EventStream<T> {
  events: T[];
  state: EventStreamState;
  error: ApiError | Error | null;
  /**
   * Opens a stream (GET, or POST with a JSON body), replacing any stream this
   * hook has open. A 204 answer is a stream with nothing to show.
   */
  start: (path: string, request?: Pick<RequestOptions, 'method' | 'body'>) => Promise<void>;
  abort: () => void;
}

/** One open event stream at a time; it is closed on unmount. */
export function useEventStream<T>(options: UseEventStreamOptions<T> = {}): EventStream<T> {
  const [events, setEvents] = useState<T[]>([]);
  const [state, setState] = useState<EventStreamState>('idle');
  const [error, setError] = useState<ApiError | Error | null>(null);
  const controllerRef = useRef<AbortController | null>(null);
  // The latest callbacks, so a stream already open uses them too.
  const optionsRef = useRef(options);
  useEffect(() => {
    optionsRef.current = options;
  });

  const abort = useCallback(() => {
    controllerRef.current?.abort();
  }, []);

  const start = useCallback(
    async (path: string, request: Pick<RequestOptions, 'method' | 'body'> = {}) => {
      controllerRef.current?.abort();
      const controller = new AbortController();
      controllerRef.current = controller;
      const current = () => controllerRef.current === controller;
      setEvents([]);
      setError(null);
      setState('open');
      try {
        const response = await apiFetch(path, {
          ...request,
          headers: { Accept: 'text/event-stream' },
          signal: controller.signal,
        });
        if (response.status === 204 || response.body === null) {
          if (current()) setState('done');
          return;
        }
        const end = await readEventStream<T>(response.body, {
          signal: controller.signal,
          isTerminal: (event) => optionsRef.current.isTerminal?.(event) ?? false,
          onEvent: (event) => {
            if (!current()) return;
            optionsRef.current.onEvent?.(event);
            if (optionsRef.current.keepEvents !== false) setEvents((previous) => [...previous, event]);
          },
        });
        if (current()) setState(end === 'aborted' ? 'aborted' : 'done');
      } catch (caught) {
        if (!current()) return;
        if (controller.signal.aborted) {
          setState('aborted');
          return;
        }
        setError(caught instanceof Error ? caught : new Error(String(caught)));
        setState('error');
      }
    },
    [],
  );

  useEffect(() => () => controllerRef.current?.abort(), []);

  return { events, state, error, start, abort };
}
