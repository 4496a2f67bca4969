import { useSyncExternalStore } from 'react';

const query = () => (typeof window !== 'undefined' && window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null);

function subscribe(listener: () => void) {
  const media = query();
  media?.addEventListener('change', listener);
  return () => media?.removeEventListener('change', listener);
}

/** Whether the system asks for the dark scheme (the editor follows it as the page does). */
export function usePrefersDark(): boolean {
  return useSyncExternalStore(subscribe, () => query()?.matches ?? false, () => false);
}
