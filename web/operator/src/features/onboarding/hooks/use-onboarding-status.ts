import { useCallback, useEffect, useState } from 'react';
import { getOnboardingStatus, type OnboardingStatus } from '../api/onboarding';

export type OnboardingStatusResult =
  | { state: 'loading' }
  | { state: 'ready'; status: OnboardingStatus }
  | { state: 'failed'; message: string };

/** Asks for the status on mount and on every reload; stale answers are dropped. */
export function useOnboardingStatus(): OnboardingStatusResult & { reload: () => void } {
  const [result, setResult] = useState<OnboardingStatusResult>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    const controller = new AbortController();
    setResult({ state: 'loading' });
    getOnboardingStatus(controller.signal).then(
      (status) => {
        if (!controller.signal.aborted) setResult({ state: 'ready', status });
      },
      (error: unknown) => {
        if (controller.signal.aborted) return;
        const message = error instanceof Error ? error.message : String(error);
        setResult({ state: 'failed', message });
      },
    );
    return () => controller.abort();
  }, [attempt]);

  const reload = useCallback(() => setAttempt((n) => n + 1), []);
  return { ...result, reload };
}
