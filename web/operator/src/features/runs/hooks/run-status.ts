// What this page knows about each project's live run, keyed by slug, for the
// dashboard. The project view writes it as its streams go; nothing here asks
// the server, so a project never opened since the page loaded reads "idle".
import { useSyncExternalStore } from 'react';

export type RunStatus = 'idle' | 'running' | 'gate_blocked' | 'finished' | 'stopped' | 'failed';

const statuses = new Map<string, RunStatus>();
const listeners = new Set<() => void>();
let version = 0;

export function setRunStatus(slug: string, status: RunStatus): void {
  if (statuses.get(slug) === status) return;
  statuses.set(slug, status);
  version += 1;
  for (const listener of listeners) listener();
}

export function runStatusOf(slug: string): RunStatus {
  return statuses.get(slug) ?? 'idle';
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Re-renders the caller whenever any project's status changes. */
export function useRunStatuses(): (slug: string) => RunStatus {
  useSyncExternalStore(subscribe, () => version);
  return runStatusOf;
}
