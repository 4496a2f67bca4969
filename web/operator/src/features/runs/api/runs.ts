import { ApiError, api } from '../../../lib/api-client';
import type { UsageEvent } from '../../usage';

/** One event of a stage run or chat reply, as streamed and as kept in history. */
export type RunEvent =
  | { type: 'token'; text: string }
  | { type: 'tool_use'; tool: string; tool_input: Record<string, unknown> }
  | { type: 'tool_result'; tool: string; ok: boolean; output: string }
  | UsageEvent
  | { type: 'turn_complete'; stop_reason: string }
  | { type: 'turn_failed'; exit_code: number; stderr_tail: string };

/** The stop reason of a turn ended by a stop request. */
export const STOPPED_REASON = 'cancelled';

/** The answer to an approve that a gate's verdict refused. */
export interface GateBlocked {
  error: 'gate_blocked';
  stage_id: string;
  verdict: string;
  token: string | null;
  reasoning_excerpt: string | null;
  actions: string[];
}

export interface PromptView {
  stage_id: string;
  rendered: string;
  original: string;
}

/** The longest override reason the server accepts. */
export const OVERRIDE_REASON_MAX = 600;
/** The longest revert reason the server accepts. */
export const REVERT_REASON_MAX = 400;

const base = (slug: string) => `/projects/${encodeURIComponent(slug)}`;

export const runPaths = {
  run: (slug: string) => `${base(slug)}/stage/run`,
  chat: (slug: string) => `${base(slug)}/chat/reply`,
  resume: (slug: string) => `${base(slug)}/stage/stream`,
};

/** Ends the project's running turn; the run's own stream then ends with the cancelled event. */
export const stopRun = (slug: string) => api.post<{ slug: string; stage_id: string }>(`${base(slug)}/stage/stop`);

export const approveStage = (slug: string, summary: string) =>
  api.post<{ advanced_to: string }>(`${base(slug)}/approve`, { summary });

export const overrideGate = (slug: string, summary: string, overrideReason: string) =>
  api.post<{ advanced_to: string }>(`${base(slug)}/approve/override`, {
    summary,
    override_reason: overrideReason,
  });

export const revertToStage = (slug: string, stageId: string, reason: string) =>
  api.post<{ reverted_to: string }>(`${base(slug)}/revert`, { stage_id: stageId, reason });

export const getStageHistory = (slug: string, stageId: string, signal?: AbortSignal) =>
  api.get<RunEvent[]>(`${base(slug)}/history/${encodeURIComponent(stageId)}`, signal);

export const getPrompt = (slug: string, signal?: AbortSignal) => api.get<PromptView>(`${base(slug)}/prompt`, signal);

export const savePromptDraft = (slug: string, stageId: string, draft: string) =>
  api.post<void>(`${base(slug)}/prompt/override`, { stage_id: stageId, draft });

/** Every value is sent as a string, whatever the input's type. */
export const saveStageInputs = (slug: string, stageId: string, values: Record<string, string>) =>
  api.put<void>(`${base(slug)}/stage_inputs/${encodeURIComponent(stageId)}`, { values });

/** The gate refusal inside an approve's error, or null when it failed otherwise. */
export function gateBlockedOf(error: unknown): GateBlocked | null {
  if (!(error instanceof ApiError) || error.status !== 409) return null;
  const body = error.body as Partial<GateBlocked> | undefined;
  if (!body || body.error !== 'gate_blocked') return null;
  return {
    error: 'gate_blocked',
    stage_id: String(body.stage_id ?? ''),
    verdict: String(body.verdict ?? 'blocked'),
    token: typeof body.token === 'string' ? body.token : null,
    reasoning_excerpt: typeof body.reasoning_excerpt === 'string' ? body.reasoning_excerpt : null,
    actions: Array.isArray(body.actions) ? body.actions.filter((a): a is string => typeof a === 'string') : [],
  };
}
