import { api } from '../../../lib/api-client';

export interface OperatorInput {
  id: string;
  key: string;
  label: string;
  type: string;
  required: boolean;
  options: string[];
}

export interface Stage {
  id: string;
  name: string;
  goal: string;
  operator_inputs: OperatorInput[];
  artifact_inputs: string[];
  artifact_outputs: string[];
  gate: boolean;
}

export interface Project {
  slug: string;
  client: string;
  phase: string;
  phase_entered: string;
  open_gaps: number;
  open_cycles: number;
  last_event: string | null;
  spec_link: string | null;
  bit_us_tags: string[];
  workflow_ref: string | null;
  stage_inputs: Record<string, Record<string, string>>;
}

export interface ProjectListItem extends Project {
  /** Null when the project's workflow cannot be loaded. */
  stages: Stage[] | null;
}

export type StageState = 'done' | 'current' | 'pending';

export interface ProjectDetail extends Project {
  workflow_stages: Array<{ stage: Stage; state: StageState }>;
  current_stage_id: string;
  workflow_name: string;
}

export interface NewProject {
  slug: string;
  client: string;
  workflow_ref: string;
}

const path = (slug: string) => `/projects/${encodeURIComponent(slug)}`;

export const listProjects = (signal?: AbortSignal) => api.get<ProjectListItem[]>('/projects', signal);
export const getProject = (slug: string, signal?: AbortSignal) => api.get<ProjectDetail>(path(slug), signal);
export const createProject = (project: NewProject) => api.post<Project>('/projects', project);
export const deleteProject = (slug: string) => api.delete<void>(path(slug));

/** Slugs the server accepts: ASCII letters, digits, ".", "_" and "-", not starting with ".". */
export function slugProblem(slug: string): string | null {
  if (slug === '') return 'Give the project a slug.';
  if (slug.length > 120) return 'At most 120 characters.';
  if (slug.startsWith('.')) return 'A slug cannot begin with ".".';
  if (!/^[A-Za-z0-9._-]+$/.test(slug)) return 'Use only letters, digits, ".", "_" and "-".';
  return null;
}
