import { api } from '../../../lib/api-client';

/**
 * What one turn cost, sent just before its end and kept in history. A member
 * the agent CLI did not report is null.
 */
export interface UsageEvent {
  type: 'usage';
  total_cost_usd: number | null;
  input_tokens: number | null;
  output_tokens: number | null;
  cache_read_input_tokens: number | null;
  cache_creation_input_tokens: number | null;
  duration_ms: number | null;
  num_turns: number | null;
}

export const USAGE_MEMBERS = [
  'total_cost_usd',
  'input_tokens',
  'output_tokens',
  'cache_read_input_tokens',
  'cache_creation_input_tokens',
  'duration_ms',
  'num_turns',
] as const;

function count(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

/** Checks a usage event from a stream or history; null for anything else. */
export function toUsageEvent(value: unknown): UsageEvent | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (record.type !== 'usage') return null;
  const event = { type: 'usage' } as UsageEvent;
  for (const member of USAGE_MEMBERS) event[member] = count(record[member]);
  return event;
}

/**
 * The usage events of every stage that has any, oldest first, gathered by the
 * server from the stages' histories in one request.
 */
export async function fetchProjectUsage(slug: string, signal?: AbortSignal): Promise<Map<string, UsageEvent[]>> {
  const answer = await api.get<unknown>(`/projects/${encodeURIComponent(slug)}/usage`, signal);
  const stages = new Map<string, UsageEvent[]>();
  const listed =
    typeof answer === 'object' && answer !== null ? (answer as { stages?: unknown }).stages : undefined;
  if (typeof listed !== 'object' || listed === null || Array.isArray(listed)) return stages;
  for (const [stageId, events] of Object.entries(listed as Record<string, unknown>)) {
    if (!Array.isArray(events)) continue;
    stages.set(stageId, events.map(toUsageEvent).filter((event): event is UsageEvent => event !== null));
  }
  return stages;
}
