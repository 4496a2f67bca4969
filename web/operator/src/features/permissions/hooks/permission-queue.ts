import type { PermissionPrompt } from '../api/permissions';

/**
 * Prompts waiting for an answer, oldest first; the first is the one shown.
 * `answering` is the id whose answer is being posted, so a second key press
 * cannot answer it twice.
 */
export interface PermissionQueue {
  prompts: PermissionPrompt[];
  answering: string | null;
  error: string | null;
}

export type QueueAction =
  | { type: 'received'; prompt: PermissionPrompt }
  | { type: 'answering'; promptId: string }
  | { type: 'answered'; promptId: string }
  /** The run that asked has ended (stopped): its prompt can no longer be answered. */
  | { type: 'withdrawn'; promptId: string }
  | { type: 'failed'; promptId: string; message: string; gone: boolean };

export const emptyQueue: PermissionQueue = { prompts: [], answering: null, error: null };

export function permissionQueueReducer(queue: PermissionQueue, action: QueueAction): PermissionQueue {
  switch (action.type) {
    case 'received':
      // A stream that reconnects never replays, but guard against a repeat anyway.
      if (queue.prompts.some((prompt) => prompt.prompt_id === action.prompt.prompt_id)) return queue;
      return { ...queue, prompts: [...queue.prompts, action.prompt] };
    case 'answering':
      if (queue.answering !== null) return queue;
      return { ...queue, answering: action.promptId, error: null };
    case 'answered':
      if (!queue.prompts.some((prompt) => prompt.prompt_id === action.promptId)) {
        // Withdrawn while its answer was on the way: nothing left to show.
        return queue.answering === action.promptId ? { ...queue, answering: null } : queue;
      }
      return {
        prompts: queue.prompts.filter((prompt) => prompt.prompt_id !== action.promptId),
        answering: null,
        error: null,
      };
    case 'withdrawn':
      if (!queue.prompts.some((prompt) => prompt.prompt_id === action.promptId)) return queue;
      return {
        prompts: queue.prompts.filter((prompt) => prompt.prompt_id !== action.promptId),
        answering: queue.answering === action.promptId ? null : queue.answering,
        error: null,
      };
    case 'failed':
      // An answer to a withdrawn prompt fails as unknown; it is already gone.
      if (!queue.prompts.some((prompt) => prompt.prompt_id === action.promptId)) {
        return queue.answering === action.promptId ? { ...queue, answering: null } : queue;
      }
      // A prompt the server no longer knows (answered elsewhere) cannot be
      // answered again: drop it and say so; any other failure keeps it for a retry.
      return {
        prompts: action.gone ? queue.prompts.filter((prompt) => prompt.prompt_id !== action.promptId) : queue.prompts,
        answering: null,
        error: action.message,
      };
  }
}

/** Parses one frame of the permission stream; null for anything that is not a prompt. */
export function toPermissionPrompt(value: unknown): PermissionPrompt | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  if (typeof record.prompt_id !== 'string' || typeof record.tool !== 'string') return null;
  const input = record.tool_input;
  return {
    prompt_id: record.prompt_id,
    tool: record.tool,
    tool_input: typeof input === 'object' && input !== null && !Array.isArray(input) ? (input as Record<string, unknown>) : null,
    reason: typeof record.reason === 'string' ? record.reason : null,
  };
}

/** The prompt id of a `prompt_withdrawn` frame; null for anything else. */
export function withdrawnPromptId(name: string, value: unknown): string | null {
  if (name !== 'prompt_withdrawn' || typeof value !== 'object' || value === null) return null;
  const id = (value as Record<string, unknown>).prompt_id;
  return typeof id === 'string' ? id : null;
}
