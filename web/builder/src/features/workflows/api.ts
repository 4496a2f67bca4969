// The workflow endpoints: drafts, publishing, versions and playbook ingest.
import { api, apiRequest } from '../../lib/api-client';
import { saveCondition, type VersionRow, type Workflow, type WorkflowSummary } from '../editor/model';

const path = (id: string) => `/workflows/${encodeURIComponent(id)}`;

export const workflowsApi = {
  list: (signal?: AbortSignal) => api.get<WorkflowSummary[]>('/workflows', signal),
  get: (id: string, signal?: AbortSignal) => api.get<Workflow>(path(id), signal),
  create: (draft: Workflow) => api.post<Workflow>('/workflows', draft),
  /** Refused with 409 when the stored draft's `updated` is no longer `loadedUpdated`. */
  save: (draft: Workflow, loadedUpdated: string) =>
    apiRequest<Workflow>(path(draft.id), {
      method: 'PUT',
      body: draft,
      headers: { 'If-Match': saveCondition(loadedUpdated) },
    }),
  /** Saves over whatever is stored: only on the author's explicit choice after a conflict. */
  saveOver: (draft: Workflow) =>
    apiRequest<Workflow>(path(draft.id), { method: 'PUT', body: draft, headers: { 'If-Match': '*' } }),
  remove: (id: string) => api.delete<void>(path(id)),
  publish: (id: string) => api.post<{ version: string }>(`${path(id)}/publish`),
  versions: (id: string, signal?: AbortSignal) =>
    api.get<{ versions: VersionRow[] }>(`${path(id)}/versions`, signal).then((answer) => answer.versions),
  overwriteVersion: (id: string, version: string, force: boolean) =>
    api.put<{ overwritten: boolean; pinned_projects: string[] }>(
      `${path(id)}/versions/${encodeURIComponent(version)}`,
      { force },
    ),
  deleteVersion: (id: string, version: string) =>
    api.delete<void>(`${path(id)}/versions/${encodeURIComponent(version)}`),
  playbooks: (signal?: AbortSignal) =>
    api.get<{ playbooks: string[] }>('/workflows/available-playbooks', signal).then((answer) => answer.playbooks),
  ingest: (playbookName: string, publishV1: boolean) =>
    api.post<{ workflow_id: string; version: string | null }>('/workflows/ingest-from-playbook', {
      playbook_name: playbookName,
      publish_v1: publishV1,
    }),
};
