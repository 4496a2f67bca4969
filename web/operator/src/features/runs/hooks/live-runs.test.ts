// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { mergeList, mergeRun, noteworthyChange, toLiveRun, type LiveRun } from './live-runs';

const run = (overrides: Partial<LiveRun> = {}): LiveRun => ({
  slug: 'acme',
  stage_id: '01-draft',
  kind: 'stage',
  state: 'running',
  started_at: '2026-03-01T10:00:00Z',
  ended_at: null,
  prompt_ids: [],
  ...overrides,
});

describe('the run list', () => {
  it.each([
    { why: 'a whole run', value: { ...run(), prompt_ids: ['p1'] }, expected: run({ prompt_ids: ['p1'] }) },
    {
      why: 'missing lists and times read as empty',
      value: { slug: 'acme', stage_id: '01-draft', kind: 'chat', state: 'finished', started_at: '2026-03-01T10:00:00Z' },
      expected: run({ kind: 'chat', state: 'finished' }),
    },
    { why: 'prompt ids that are not text are dropped', value: { ...run(), prompt_ids: ['p1', 7, null] }, expected: run({ prompt_ids: ['p1'] }) },
    { why: 'an unknown state is refused', value: { ...run(), state: 'paused' }, expected: null },
    { why: 'an unknown kind is refused', value: { ...run(), kind: 'export' }, expected: null },
    { why: 'a run without a slug is refused', value: { ...run(), slug: '' }, expected: null },
    { why: 'a run without a start is refused', value: { ...run(), started_at: null }, expected: null },
    { why: 'a list is not a run', value: [run()], expected: null },
  ])('reads $why', ({ value, expected }) => {
    expect(toLiveRun(value)).toEqual(expected);
  });

  it('keeps one entry per run, newest first', () => {
    const older = run({ slug: 'a', started_at: '2026-03-01T09:00:00Z' });
    const newer = run({ slug: 'b', started_at: '2026-03-01T11:00:00Z' });
    let runs = mergeRun(mergeRun([], older), newer);
    runs = mergeRun(runs, { ...older, state: 'finished', ended_at: '2026-03-01T09:30:00Z' });
    expect(runs.map((entry) => [entry.slug, entry.state])).toEqual([
      ['b', 'running'],
      ['a', 'finished'],
    ]);
  });

  it('lays the changes streamed while the list was read over the list', () => {
    const listed = [run({ slug: 'a' }), run({ slug: 'b', started_at: '2026-03-01T12:00:00Z' })];
    const streamed = [run({ slug: 'a', state: 'waiting', prompt_ids: ['p1'] }), run({ slug: 'c', started_at: '2026-03-01T13:00:00Z' })];
    expect(mergeList(listed, streamed).map((entry) => [entry.slug, entry.state])).toEqual([
      ['c', 'running'],
      ['b', 'running'],
      ['a', 'waiting'],
    ]);
  });

  it.each([
    { why: 'a new run', previous: undefined, next: run(), change: null },
    { why: 'a run that ends', previous: run(), next: run({ state: 'finished' }), change: 'finished' },
    { why: 'a run that fails', previous: run(), next: run({ state: 'failed' }), change: 'failed' },
    { why: 'a run that is stopped', previous: run(), next: run({ state: 'cancelled' }), change: 'cancelled' },
    { why: 'an end heard twice', previous: run({ state: 'finished' }), next: run({ state: 'finished' }), change: null },
    { why: 'a run that starts to wait', previous: run(), next: run({ state: 'waiting', prompt_ids: ['p1'] }), change: 'waiting' },
    {
      why: 'a second prompt while waiting',
      previous: run({ state: 'waiting', prompt_ids: ['p1'] }),
      next: run({ state: 'waiting', prompt_ids: ['p1', 'p2'] }),
      change: 'waiting',
    },
    {
      why: 'one of two prompts answered',
      previous: run({ state: 'waiting', prompt_ids: ['p1', 'p2'] }),
      next: run({ state: 'waiting', prompt_ids: ['p2'] }),
      change: null,
    },
    { why: 'an answered prompt, running again', previous: run({ state: 'waiting', prompt_ids: ['p1'] }), next: run(), change: null },
  ])('a change worth a notification: $why', ({ previous, next, change }) => {
    expect(noteworthyChange(previous, next)).toBe(change);
  });
});
