import { api } from '../../../lib/api-client';

/** One commit that touched a project, newest first in a timeline. */
export interface TimelineEntry {
  commit: string;
  author: string;
  /** ISO 8601 in UTC. */
  time: string;
  message: string;
  /** Relative to the project folder. */
  files: string[];
}

export interface FileChange {
  path: string;
  status: 'added' | 'modified' | 'deleted';
  /** Null where the file did not exist, is not text, or is too large to show. */
  before: string | null;
  after: string | null;
  binary: boolean;
  too_large: boolean;
}


export interface CommitDetail extends Omit<TimelineEntry, 'files'> {
  files: FileChange[];
}

export interface VaultStatus {
  repository: boolean;
  branch: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  syncing: boolean;
  history: boolean;
  sync_after_approval: boolean;
  /** A failed background commit or sync, given once. */
  notice: string | null;
}

export type SyncResult = 'up_to_date' | 'pushed' | 'pulled' | 'pulled_and_pushed';

export interface ConflictCopy {
  name: string;
  original: string;
  tool: 'syncthing' | 'conflicted-copy';
  original_exists: boolean;
}

export interface ConflictComparison extends ConflictCopy {
  copy_text: string | null;
  original_text: string | null;
}

const project = (slug: string) => `/projects/${encodeURIComponent(slug)}`;

export const fetchTimeline = (slug: string, signal?: AbortSignal) =>
  api.get<TimelineEntry[]>(`${project(slug)}/timeline`, signal);

export const fetchCommit = (slug: string, commit: string, signal?: AbortSignal) =>
  api.get<CommitDetail>(`${project(slug)}/timeline/${encodeURIComponent(commit)}`, signal);

export const fetchVaultStatus = (signal?: AbortSignal) => api.get<VaultStatus>('/vault/status', signal);

/** A conflict answers 409 with the conflicting files; the ApiError carries them. */
export const syncVault = () =>
  api.post<{ result: SyncResult; status: Pick<VaultStatus, 'repository' | 'branch' | 'upstream' | 'ahead' | 'behind'> }>(
    '/vault/sync',
  );

export const fetchConflictCopies = (slug: string, signal?: AbortSignal) =>
  api.get<ConflictCopy[]>(`${project(slug)}/conflict-copies`, signal);

export const compareConflictCopy = (slug: string, name: string, signal?: AbortSignal) =>
  api.get<ConflictComparison>(`${project(slug)}/conflict-copies/${encodeURIComponent(name)}`, signal);

export const resolveConflictCopy = (slug: string, name: string, keep: 'original' | 'copy', removeOther: boolean) =>
  api.post<{ original_replaced: boolean; copy_removed: boolean }>(
    `${project(slug)}/conflict-copies/${encodeURIComponent(name)}/resolve`,
    { keep, remove_other: removeOther },
  );
