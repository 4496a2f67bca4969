import type { LightState } from '@orvik/design';
import { isActive, type LiveRun } from '../../runs';
import type { RunStatus } from '../../runs';

export interface RunLight {
  state: LightState;
  text: string;
}

const LOCAL: Record<RunStatus, RunLight> = {
  idle: { state: 'idle', text: 'idle' },
  running: { state: 'busy', text: 'running' },
  gate_blocked: { state: 'warn', text: 'gate blocked' },
  finished: { state: 'ok', text: 'finished' },
  stopped: { state: 'idle', text: 'stopped' },
  failed: { state: 'failed', text: 'failed' },
};

const WAITING: RunLight = { state: 'warn', text: 'waiting for a permission answer' };

/**
 * A project's light on the dashboard. The server's newest run says what the
 * agent does; what this page saw itself fills in what the server does not
 * list (a gate that refused), and stands alone when the server lists no run
 * of the project. `guessWaiting`: without a run list, a running project is
 * shown waiting when any prompt waits.
 */
export function projectRunLight(latest: LiveRun | undefined, local: RunStatus, guessWaiting: boolean): RunLight {
  if (latest && isActive(latest)) {
    if (latest.state === 'waiting') return WAITING;
    return { state: 'busy', text: latest.kind === 'chat' ? 'replying' : 'running' };
  }
  if (!latest) return local === 'running' && guessWaiting ? WAITING : LOCAL[local];
  // A page that left a project while its run went on still says "running".
  if (local === 'gate_blocked') return LOCAL.gate_blocked;
  switch (latest.state) {
    case 'finished':
      return LOCAL.finished;
    case 'cancelled':
      return LOCAL.stopped;
    default:
      return LOCAL.failed;
  }
}
