import { api } from '../../../lib/api-client';

export interface Settings {
  /** Null is the agent CLI's own default model. */
  model: string | null;
}

export const getSettings = (signal?: AbortSignal) => api.get<Settings>('/settings', signal);
export const saveSettings = (settings: Settings) => api.put<void>('/settings', settings);
