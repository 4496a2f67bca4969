import type { UsageEvent } from '../api/usage';

/**
 * Usage summed over turns. A sum is null when no turn reported that member,
 * so "not reported" never reads as "free".
 */
export interface UsageTotals {
  /** How many runs reported usage. */
  runs: number;
  costUsd: number | null;
  inputTokens: number | null;
  outputTokens: number | null;
  cacheReadTokens: number | null;
  cacheWriteTokens: number | null;
  durationMs: number | null;
  /** The agent's own model turns. */
  agentTurns: number | null;
}

export const noUsage: UsageTotals = {
  runs: 0,
  costUsd: null,
  inputTokens: null,
  outputTokens: null,
  cacheReadTokens: null,
  cacheWriteTokens: null,
  durationMs: null,
  agentTurns: null,
};

const plus = (a: number | null, b: number | null) => (a === null ? b : b === null ? a : a + b);

export function addTotals(a: UsageTotals, b: UsageTotals): UsageTotals {
  return {
    runs: a.runs + b.runs,
    costUsd: plus(a.costUsd, b.costUsd),
    inputTokens: plus(a.inputTokens, b.inputTokens),
    outputTokens: plus(a.outputTokens, b.outputTokens),
    cacheReadTokens: plus(a.cacheReadTokens, b.cacheReadTokens),
    cacheWriteTokens: plus(a.cacheWriteTokens, b.cacheWriteTokens),
    durationMs: plus(a.durationMs, b.durationMs),
    agentTurns: plus(a.agentTurns, b.agentTurns),
  };
}

export function totalsOf(event: UsageEvent): UsageTotals {
  return {
    runs: 1,
    costUsd: event.total_cost_usd,
    inputTokens: event.input_tokens,
    outputTokens: event.output_tokens,
    cacheReadTokens: event.cache_read_input_tokens,
    cacheWriteTokens: event.cache_creation_input_tokens,
    durationMs: event.duration_ms,
    agentTurns: event.num_turns,
  };
}

export function sumUsage(events: readonly UsageEvent[]): UsageTotals {
  return events.map(totalsOf).reduce(addTotals, noUsage);
}

/** Dollars: cents once there are any, else enough digits to show a small cost. */
export function formatCost(usd: number): string {
  if (usd === 0) return '$0.00';
  if (usd < 0.01) return `$${usd.toFixed(4)}`;
  return `$${usd.toFixed(2)}`;
}

const compact = new Intl.NumberFormat('en', { notation: 'compact', maximumFractionDigits: 1 });

export function formatTokens(tokens: number): string {
  return compact.format(tokens);
}

export function formatDuration(ms: number): string {
  const seconds = ms / 1000;
  if (seconds < 60) return `${seconds < 10 ? seconds.toFixed(1) : Math.round(seconds)} s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min ${Math.round(seconds - minutes * 60)} s`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

/** The parts worth saying, in reading order; unreported members are left out. */
export function describeUsage(totals: UsageTotals): string[] {
  const parts: string[] = [];
  if (totals.costUsd !== null) parts.push(formatCost(totals.costUsd));
  if (totals.inputTokens !== null || totals.outputTokens !== null) {
    parts.push(`${formatTokens(totals.inputTokens ?? 0)} tokens in, ${formatTokens(totals.outputTokens ?? 0)} out`);
  }
  if (totals.cacheReadTokens !== null || totals.cacheWriteTokens !== null) {
    parts.push(
      `cache ${formatTokens(totals.cacheReadTokens ?? 0)} read, ${formatTokens(totals.cacheWriteTokens ?? 0)} written`,
    );
  }
  if (totals.durationMs !== null) parts.push(formatDuration(totals.durationMs));
  if (totals.agentTurns !== null) parts.push(`${totals.agentTurns} agent turn${totals.agentTurns === 1 ? '' : 's'}`);
  return parts;
}

/**
 * Runs tasks with at most `limit` going at once, in the order asked, so a
 * screen that sums many histories leaves connections free for everything else.
 */
export function createLimiter(limit: number) {
  let running = 0;
  const waiting: Array<() => void> = [];
  // A finished task hands its place straight to the next in line.
  const release = () => {
    const next = waiting.shift();
    if (next) next();
    else running -= 1;
  };
  return async function run<T>(task: () => Promise<T>): Promise<T> {
    if (running >= limit) await new Promise<void>((resolve) => waiting.push(resolve));
    else running += 1;
    try {
      return await task();
    } finally {
      release();
    }
  };
}
