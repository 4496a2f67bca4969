import { useCallback, useEffect, useState } from 'react';
import { ApiError } from '../../../lib/api-client';
import { stopRun } from '../api/runs';

export type StopState = { state: 'idle' } | { state: 'stopping' } | { state: 'failed'; message: string };

/**
 * Stop for one project's running turn. The stop request only sends the
 * signal; the turn's own stream ends with its cancelled event, so "stopping"
 * lasts until `active` turns false. A 409 means the turn had already ended.
 */
export function useStopRun(slug: string, active: boolean) {
  const [stop, setStop] = useState<StopState>({ state: 'idle' });

  useEffect(() => {
    if (!active) setStop((current) => (current.state === 'stopping' ? { state: 'idle' } : current));
  }, [active]);

  const request = useCallback(async () => {
    setStop({ state: 'stopping' });
    try {
      await stopRun(slug);
    } catch (error) {
      if (error instanceof ApiError && error.status === 409) {
        setStop({ state: 'failed', message: `Nothing to stop: ${error.message}` });
        return;
      }
      setStop({ state: 'failed', message: error instanceof Error ? error.message : String(error) });
    }
  }, [slug]);

  const dismiss = useCallback(() => setStop({ state: 'idle' }), []);
  return { stop, request, dismiss };
}
