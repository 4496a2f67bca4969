import { api } from '../../../lib/api-client';

/** One output file of the current stage: its text before the latest run and now (null: absent). */
export interface OutputChange {
  file: string;
  before: string | null;
  now: string | null;
}

export interface StageOutputDiff {
  stage_id: string;
  files: OutputChange[];
}

export const getStageDiff = (slug: string, signal?: AbortSignal) =>
  api.get<StageOutputDiff>(`/projects/${encodeURIComponent(slug)}/stage/diff`, signal);
