import { api } from '../../../lib/api-client';

/** A tool request from some agent run, waiting for the translator's answer. */
export interface PermissionPrompt {
  prompt_id: string;
  tool: string;
  tool_input: Record<string, unknown> | null;
  reason: string | null;
}

export type PermissionDecision = 'allow-once' | 'allow-session' | 'deny';

export const PERMISSION_STREAM_PATH = '/permissions/stream';

export function respondToPermission(promptId: string, decision: PermissionDecision): Promise<void> {
  return api.post<void>('/permissions/respond', { prompt_id: promptId, decision });
}
