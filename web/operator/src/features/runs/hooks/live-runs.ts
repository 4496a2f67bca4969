// Every project's runs as the server lists them (GET /runs) and then streams
// their changes (GET /runs/stream): the one source of "what is the agent doing
// where" for the dashboard, the navigation, the permission dialog and the
// desktop notifications.

export type RunKind = 'stage' | 'chat';
export type LiveRunState = 'running' | 'waiting' | 'finished' | 'failed' | 'cancelled';

export interface LiveRun {
  slug: string;
  stage_id: string;
  kind: RunKind;
  state: LiveRunState;
  /** ISO 8601 UTC. */
  started_at: string;
  /** Null while the run goes on. */
  ended_at: string | null;
  /** Permission prompts of this run still waiting for an answer. */
  prompt_ids: string[];
}

const KINDS: readonly string[] = ['stage', 'chat'];
const STATES: readonly string[] = ['running', 'waiting', 'finished', 'failed', 'cancelled'];

/** Checks one run object from the list or the stream; null when it is not one. */
export function toLiveRun(value: unknown): LiveRun | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const { slug, stage_id: stageId, kind, state, started_at: startedAt, ended_at: endedAt, prompt_ids: promptIds } = record;
  if (typeof slug !== 'string' || slug === '' || typeof startedAt !== 'string') return null;
  if (typeof kind !== 'string' || !KINDS.includes(kind)) return null;
  if (typeof state !== 'string' || !STATES.includes(state)) return null;
  return {
    slug,
    stage_id: typeof stageId === 'string' ? stageId : '',
    kind: kind as RunKind,
    state: state as LiveRunState,
    started_at: startedAt,
    ended_at: typeof endedAt === 'string' ? endedAt : null,
    prompt_ids: Array.isArray(promptIds) ? promptIds.filter((id): id is string => typeof id === 'string') : [],
  };
}

/** A project runs one turn at a time, so its slug and start name a run. */
export function runKey(run: Pick<LiveRun, 'slug' | 'kind' | 'started_at'>): string {
  return `${run.slug}\u0000${run.kind}\u0000${run.started_at}`;
}

/** Newest first; ISO 8601 UTC times of one form sort as text. */
function newestFirst(a: LiveRun, b: LiveRun): number {
  return a.started_at < b.started_at ? 1 : a.started_at > b.started_at ? -1 : 0;
}

/** The runs with `update` in place of its earlier state, or added. */
export function mergeRun(runs: readonly LiveRun[], update: LiveRun): LiveRun[] {
  const key = runKey(update);
  const next = runs.filter((run) => runKey(run) !== key);
  next.push(update);
  return next.sort(newestFirst);
}

/**
 * A fresh list from the server, with the changes streamed since the stream
 * opened laid over it: the list may have been read just before one of them.
 */
export function mergeList(list: readonly LiveRun[], streamedSince: readonly LiveRun[]): LiveRun[] {
  return streamedSince.reduce(mergeRun, [...list].sort(newestFirst));
}

/** The project's newest run. */
export function latestRunOf(runs: readonly LiveRun[], slug: string): LiveRun | undefined {
  return runs.find((run) => run.slug === slug);
}

/** The run a permission prompt belongs to. */
export function runAskingFor(runs: readonly LiveRun[], promptId: string): LiveRun | undefined {
  return runs.find((run) => run.prompt_ids.includes(promptId));
}

export function isActive(run: LiveRun): boolean {
  return run.state === 'running' || run.state === 'waiting';
}

export type RunChange = 'finished' | 'failed' | 'cancelled' | 'waiting';

/**
 * What a streamed change means for someone not looking: the run ended (one
 * way or another), or it has started waiting for a permission answer (also a
 * new prompt while it already waited). Null for nothing worth a word.
 */
export function noteworthyChange(previous: LiveRun | undefined, next: LiveRun): RunChange | null {
  if (next.state === 'waiting') {
    const before = previous?.state === 'waiting' ? previous.prompt_ids : [];
    return next.prompt_ids.some((id) => !before.includes(id)) || previous?.state !== 'waiting' ? 'waiting' : null;
  }
  if (next.state === 'running' || previous?.state === next.state) return null;
  return next.state;
}
