// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { toUsageEvent, type UsageEvent } from '../api/usage';
import { createLimiter, describeUsage, formatCost, formatDuration, sumUsage } from './usage-totals';

const usage = (members: Partial<UsageEvent>): UsageEvent => toUsageEvent({ type: 'usage', ...members })!;

describe('usage', () => {
  it('sums only what was reported: an unreported member stays unknown, not zero', () => {
    const totals = sumUsage([
      usage({ total_cost_usd: 0.5, input_tokens: 100, output_tokens: 20, num_turns: 2 }),
      usage({ input_tokens: 50, duration_ms: 1500 }),
      usage({ total_cost_usd: 0.25, cache_read_input_tokens: 1000 }),
    ]);
    expect(totals).toEqual({
      runs: 3,
      costUsd: 0.75,
      inputTokens: 150,
      outputTokens: 20,
      cacheReadTokens: 1000,
      cacheWriteTokens: null,
      durationMs: 1500,
      agentTurns: 2,
    });
    expect(describeUsage(totals)).toEqual([
      '$0.75',
      '150 tokens in, 20 out',
      'cache 1K read, 0 written',
      '1.5 s',
      '2 agent turns',
    ]);
    expect(describeUsage(sumUsage([]))).toEqual([]);
  });

  it.each([
    [0, '$0.00'],
    [0.0042, '$0.0042'],
    [0.01, '$0.01'],
    [12.345, '$12.35'],
  ])('writes %s dollars as %s', (usd, text) => {
    expect(formatCost(usd)).toBe(text);
  });

  it.each([
    [1500, '1.5 s'],
    [42_000, '42 s'],
    [125_000, '2 min 5 s'],
    [3_720_000, '1 h 2 min'],
  ])('writes %s ms as %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it('runs at most the limit of tasks at once, all of them in the end', async () => {
    const limit = createLimiter(2);
    let going = 0;
    let most = 0;
    const releases: Array<() => void> = [];
    const task = () =>
      new Promise<void>((resolve) => {
        going += 1;
        most = Math.max(most, going);
        releases.push(() => {
          going -= 1;
          resolve();
        });
      });
    const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
    const tasks = [limit(task), limit(task), limit(task)];
    await tick();
    // A task ends as a new caller arrives: one of the two waiting starts.
    releases[0]!();
    tasks.push(limit(task));
    await tick();
    expect(most).toBe(2);
    for (let next = 1; next < 4; next++) {
      releases[next]!();
      await tick();
    }
    await Promise.all(tasks);
    expect(releases).toHaveLength(4);
    expect(most).toBe(2);
  });
});
