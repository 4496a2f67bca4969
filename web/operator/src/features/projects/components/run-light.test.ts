// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { type LiveRun, type RunStatus } from '../../runs';
import { projectRunLight } from './run-light';

const run = (state: LiveRun['state'], kind: LiveRun['kind'] = 'stage'): LiveRun => ({
  slug: 'acme',
  stage_id: '01-draft',
  kind,
  state,
  started_at: '2026-03-01T10:00:00Z',
  ended_at: null,
  prompt_ids: [],
});

describe("a project's run light", () => {
  it.each([
    { why: 'nothing known', latest: undefined, local: 'idle', text: 'idle' },
    { why: 'a server run going', latest: run('running'), local: 'idle', text: 'running' },
    { why: 'a chat reply going', latest: run('running', 'chat'), local: 'idle', text: 'replying' },
    { why: 'a run waiting for a permission', latest: run('waiting'), local: 'running', text: 'waiting for a permission answer' },
    { why: 'the server run outranks what this page saw last', latest: run('running'), local: 'gate_blocked', text: 'running' },
    { why: 'a gate refused after the run ended', latest: run('finished'), local: 'gate_blocked', text: 'gate blocked' },
    { why: 'a run this page left while it went on, finished since', latest: run('finished'), local: 'running', text: 'finished' },
    { why: 'a stopped run is not a failure', latest: run('cancelled'), local: 'idle', text: 'stopped' },
    { why: 'a failed run', latest: run('failed'), local: 'idle', text: 'failed' },
    { why: 'a finished run', latest: run('finished'), local: 'idle', text: 'finished' },
    { why: 'only what this page saw', latest: undefined, local: 'failed', text: 'failed' },
  ] as Array<{ why: string; latest: LiveRun | undefined; local: RunStatus; text: string }>)('$why', ({ latest, local, text }) => {
    expect(projectRunLight(latest, local, false).text).toBe(text);
  });

  it('without a run list, guesses waiting for a running project while a prompt waits', () => {
    expect(projectRunLight(undefined, 'running', true).text).toBe('waiting for a permission answer');
    expect(projectRunLight(run('running'), 'running', true).text).toBe('running');
  });
});
