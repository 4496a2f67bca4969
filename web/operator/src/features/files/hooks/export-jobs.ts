// Word exports outlive the screen that started them (the first one can take
// minutes while the export script fetches what it needs): their state lives
// here, per project file, so the file view shows it again when the
// translator comes back.
import { useSyncExternalStore } from 'react';
import { errorText } from '../../../lib/api-client';
import { exportToWord } from '../api/files';

export type ExportJob =
  | { state: 'running'; startedAt: number }
  | { state: 'done'; filename: string; seconds: number }
  | { state: 'failed'; message: string };

const jobs = new Map<string, ExportJob>();
const listeners = new Set<() => void>();

const keyOf = (slug: string, name: string) => `${slug}\u0000${name}`;

function set(key: string, job: ExportJob | undefined) {
  if (job) jobs.set(key, job);
  else jobs.delete(key);
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Starts an export unless one of the same file is running; resolves when it ends. */
export async function startExport(slug: string, name: string, onDone?: (filename: string) => void): Promise<void> {
  const key = keyOf(slug, name);
  if (jobs.get(key)?.state === 'running') return;
  const startedAt = Date.now();
  set(key, { state: 'running', startedAt });
  try {
    const answer = await exportToWord(slug, name);
    set(key, { state: 'done', filename: answer.filename, seconds: Math.round((Date.now() - startedAt) / 1000) });
    onDone?.(answer.filename);
  } catch (error) {
    set(key, { state: 'failed', message: errorText(error) });
  }
}

export function dismissExport(slug: string, name: string) {
  set(keyOf(slug, name), undefined);
}

export function useExportJob(slug: string, name: string): ExportJob | undefined {
  return useSyncExternalStore(subscribe, () => jobs.get(keyOf(slug, name)));
}
