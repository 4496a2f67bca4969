import { useCallback, useEffect, useState } from 'react';
import { getOnboardingStatus, type OnboardingStatus } from '../api/onboarding';

export type OnboardingStatusResult =
  | { state: 'loading' }
  | { state: 'ready'; status: OnboardingStatus; refreshing: boolean }
  | { state: 'failed'; message: string };

export type OnboardingStatusHandle = OnboardingStatusResult & { reload: () => void };

/**
 * Asks for the status on mount and on every reload; stale answers are
 * dropped. A reload keeps showing the last answer until the new one comes,
 * so a form built from it does not vanish while the checks run.
 */
export function useOnboardingStatus(): OnboardingStatusHandle {
  const [result, setResult] = useState<OnboardingStatusResult>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    const controller = new AbortController();
    setResult((previous) =>
      previous.state === 'ready' ? { ...previous, refreshing: true } : { state: 'loading' },
    );
    getOnboardingStatus(controller.signal).then(
      (status) => {
        if (!controller.signal.aborted) setResult({ state: 'ready', status, refreshing: false });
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
