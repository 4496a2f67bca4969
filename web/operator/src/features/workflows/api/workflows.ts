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

export function listWorkflows(signal?: AbortSignal): Promise<WorkflowSummary[]> {
  return api.get<WorkflowSummary[]>('/workflows', signal);
}
