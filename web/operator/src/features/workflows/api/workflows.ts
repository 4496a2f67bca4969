import { api } from '../../../lib/api-client';

/** One entry of the catalogue: what a new project can be pinned to. */
export interface WorkflowSummary {
  ref: string;
  workflow_id: string;
  name: string;
  description: string;
  stage_count: number;
  pinned_version: string | null;
}

export interface VersionPins {
  version: string;
  pin_count: number;
  pinned_projects: string[];
}

export interface StageDifference {
  stage_id: string;
  change: 'added' | 'removed' | 'modified';
  field_changes: Array<'prompt' | 'operator_inputs' | 'goal' | 'artifacts'>;
}

export interface UpgradePreview {
  from_version: string;
  to_version: string;
  stages_changed: StageDifference[];
  overlay_conflicts: string[];
}

export interface OverrideList {
  override_version: string | null;
  stage_ids: string[];
}

const workflow = (id: string) => `/workflows/${encodeURIComponent(id)}`;
const project = (slug: string) => `/projects/${encodeURIComponent(slug)}/workflow`;

export function listWorkflows(signal?: AbortSignal): Promise<WorkflowSummary[]> {
  return api.get<WorkflowSummary[]>('/workflows', signal);
}
export const listVersions = (id: string, signal?: AbortSignal) =>
  api.get<{ versions: VersionPins[] }>(`${workflow(id)}/versions`, signal).then((answer) => answer.versions);
export const publishDraft = (id: string) => api.post<{ version: string }>(`${workflow(id)}/publish`);
export const overwriteVersion = (id: string, version: string, force: boolean) =>
  api.put<{ overwritten: boolean; pinned_projects: string[] }>(`${workflow(id)}/versions/${encodeURIComponent(version)}`, {
    force,
  });
export const deleteVersion = (id: string, version: string) =>
  api.delete<void>(`${workflow(id)}/versions/${encodeURIComponent(version)}`);
export const listAvailablePlaybooks = (signal?: AbortSignal) =>
  api.get<{ playbooks: string[] }>('/workflows/available-playbooks', signal).then((answer) => answer.playbooks);
export const ingestPlaybook = (playbookName: string, publishV1: boolean) =>
  api.post<{ workflow_id: string; version: string | null }>('/workflows/ingest-from-playbook', {
    playbook_name: playbookName,
    publish_v1: publishV1,
  });

export const listOverrides = (slug: string, signal?: AbortSignal) => api.get<OverrideList>(`${project(slug)}/overrides`, signal);
export const saveOverride = (slug: string, stageId: string, fields: Record<string, unknown>) =>
  api.put<{ override_version: string; stage_id: string }>(`${project(slug)}/overrides/${encodeURIComponent(stageId)}`, {
    fields,
  });
export const clearOverride = (slug: string, stageId: string) =>
  api.delete<void>(`${project(slug)}/overrides/${encodeURIComponent(stageId)}`);
export const previewUpgrade = (slug: string, to: string, signal?: AbortSignal) =>
  api.get<UpgradePreview>(`${project(slug)}/upgrade-preview?to=${encodeURIComponent(to)}`, signal);
export const upgradeProject = (slug: string, to: string) =>
  api.post<{ workflow_ref: string }>(`${project(slug)}/upgrade`, { to });

/** The pinned projects a refusal names (409 with a detail object), or none. */
export function pinnedProjectsOf(detail: unknown): string[] {
  if (typeof detail !== 'object' || detail === null) return [];
  const pins = (detail as { pinned_projects?: unknown }).pinned_projects;
  return Array.isArray(pins) ? pins.filter((pin): pin is string => typeof pin === 'string') : [];
}
