import { api } from '../../../lib/api-client';

/** Whether the operator runs on the demo's vault, and where that lives. */
export interface DemoState {
  active: boolean;
  folder: string | null;
}

export function getDemo(signal?: AbortSignal): Promise<DemoState> {
  return api.get<DemoState>('/demo', signal);
}

/** Enters the demo, made once and reused as it was left. */
export function startDemo(): Promise<DemoState> {
  return api.post<DemoState>('/demo/start');
}

/** Replaces the demo with a fresh one and enters it. */
export function restartDemo(): Promise<DemoState> {
  return api.post<DemoState>('/demo/restart');
}

/** Back to the translator's own configuration. */
export function leaveDemo(): Promise<DemoState> {
  return api.post<DemoState>('/demo/leave');
}

export interface NewVault {
  vault_root: string;
  knowledge_repo: string;
  workflow_ref: string;
  git_repository: boolean;
}

/** Makes a new team's first vault in an empty or new folder. */
export function createNewVault(folder: string): Promise<NewVault> {
  return api.post<NewVault>('/onboarding/new-vault', { folder });
}
