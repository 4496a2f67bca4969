// The setup endpoints: what the checks found, and saving the two folders.
import { api } from '../../lib/api-client';

export interface Check {
  name: string;
  ok: boolean;
  resolved_value: string | null;
  error: string | null;
  recovery_hint: string | null;
}

export interface SetupStatus {
  configured: boolean;
  shared_folder_env: boolean;
  saved: { shared_folder: string | null; knowledge_repo: string | null } | null;
  checks: { shared_folder: Check; knowledge_repo: Check };
}

export const setupApi = {
  status: (signal?: AbortSignal) => api.get<SetupStatus>('/setup/status', signal),
  save: (sharedFolder: string, knowledgeRepo: string) =>
    api.post<SetupStatus>('/setup', { shared_folder: sharedFolder, knowledge_repo: knowledgeRepo }),
};
