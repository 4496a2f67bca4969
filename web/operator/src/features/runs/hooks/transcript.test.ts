// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { RunEvent } from '../api/runs';
import { appendRunEvents, outcomeOf, toRunEvent, type TranscriptItem } from './transcript';

const token = (text: string): RunEvent => ({ type: 'token', text });

describe('transcript assembly', () => {
  it('merges a stretch of tokens into one text block, however the events are batched', () => {
    const events: RunEvent[] = [
      token('Hel'),
      token('lo'),
      { type: 'tool_use', tool: 'Read', tool_input: { file_path: 'a.md' } },
      token('Done'),
      token('.'),
      { type: 'turn_complete', stop_reason: 'end_turn' },
    ];
    const expected: TranscriptItem[] = [
      { kind: 'text', text: 'Hello' },
      { kind: 'tool', tool: 'Read', input: { file_path: 'a.md' }, result: null },
      { kind: 'text', text: 'Done.' },
      { kind: 'complete', stopReason: 'end_turn' },
    ];
    for (let size = 1; size <= events.length; size++) {
      let items: TranscriptItem[] = [];
      for (let start = 0; start < events.length; start += size) {
        items = appendRunEvents(items, events.slice(start, start + size));
      }
      expect(items, `batches of ${size}`).toEqual(expected);
    }
  });

  it('cuts a long stretch of text into blocks that join back to the whole text', () => {
    const tokens = Array.from({ length: 3000 }, (_, index) => token(index % 50 === 49 ? `w${index}\n` : `w${index} `));
    const items = appendRunEvents([], tokens);

    expect(items.length).toBeGreaterThan(1);
    expect(items.every((item) => item.kind === 'text')).toBe(true);
    expect(items.map((item) => (item.kind === 'text' ? item.text : '')).join('')).toBe(
      tokens.map((event) => (event.type === 'token' ? event.text : '')).join(''),
    );
    expect(items.slice(1).every((item) => item.kind === 'text' && item.continues)).toBe(true);
    expect(items[0]).not.toHaveProperty('continues');
    // Blocks end at a line break, not inside a word.
    expect(items.slice(0, -1).every((item) => item.kind === 'text' && item.text.endsWith('\n'))).toBe(true);
  });

  it('cuts a stretch without line breaks after white space, the same however the events are batched', () => {
    // Words without line breaks, some tokens empty: blocks end after a space.
    const tokens = Array.from({ length: 12_000 }, (_, index) => token(index % 7 === 3 ? '' : `w${index}${index % 5 ? '' : ' '}`));
    const whole = appendRunEvents([], tokens);
    expect(whole.length).toBeGreaterThan(1);
    expect(whole.slice(0, -1).every((item) => item.kind === 'text' && item.text.endsWith(' '))).toBe(true);
    for (const size of [1, 7, 500]) {
      let items: TranscriptItem[] = [];
      for (let start = 0; start < tokens.length; start += size) items = appendRunEvents(items, tokens.slice(start, start + size));
      expect(items, `batches of ${size}`).toEqual(whole);
    }
  });

  it('leaves the items it was given untouched', () => {
    const before: TranscriptItem[] = [{ kind: 'text', text: 'a' }];
    appendRunEvents(before, [token('b')]);
    expect(before).toEqual([{ kind: 'text', text: 'a' }]);
  });

  it.each([
    {
      why: 'a result answers the oldest call still waiting',
      events: [
        { type: 'tool_use', tool: 'Read', tool_input: {} },
        { type: 'tool_use', tool: 'Bash', tool_input: { command: 'ls' } },
        { type: 'tool_result', tool: 'toolu_1', ok: true, output: 'file' },
      ],
      results: [{ ok: true, output: 'file' }, null],
    },
    {
      why: 'a failed result is kept as failed',
      events: [
        { type: 'tool_use', tool: 'Bash', tool_input: { command: 'rm x' } },
        { type: 'tool_result', tool: 'toolu_9', ok: false, output: 'denied' },
      ],
      results: [{ ok: false, output: 'denied' }],
    },
    {
      why: 'a result without a waiting call still shows',
      events: [{ type: 'tool_result', tool: 'toolu_3', ok: true, output: 'late' }],
      results: [{ ok: true, output: 'late' }],
    },
  ] as Array<{ why: string; events: RunEvent[]; results: unknown[] }>)('$why', ({ events, results }) => {
    const items = appendRunEvents([], events);
    expect(items.filter((item) => item.kind === 'tool').map((item) => (item.kind === 'tool' ? item.result : 'x'))).toEqual(
      results,
    );
  });

  it.each([
    { why: 'nothing yet', items: [], outcome: 'none' },
    { why: 'text without an end', items: [{ kind: 'text', text: 'a' }], outcome: 'running' },
    {
      why: 'a completed turn',
      items: [{ kind: 'text', text: 'a' }, { kind: 'complete', stopReason: 'end_turn' }],
      outcome: 'complete',
    },
    {
      // The runner's own end can be followed by the run's -1 failure.
      why: 'a failure after a completion',
      items: [
        { kind: 'complete', stopReason: 'end_turn' },
        { kind: 'failed', exitCode: -1, stderrTail: 'read error' },
      ],
      outcome: 'failed',
    },
    {
      why: 'a stopped turn, with its usage before the end',
      items: [
        { kind: 'text', text: 'a' },
        { kind: 'usage', usage: { type: 'usage', total_cost_usd: 0.01, input_tokens: null, output_tokens: null, cache_read_input_tokens: null, cache_creation_input_tokens: null, duration_ms: 5, num_turns: 1 } },
        { kind: 'complete', stopReason: 'cancelled' },
      ],
      outcome: 'stopped',
    },
    {
      why: 'a chat message sent after a finished turn',
      items: [{ kind: 'complete', stopReason: 'end_turn' }, { kind: 'user', text: 'more' }],
      outcome: 'running',
    },
  ] as Array<{ why: string; items: TranscriptItem[]; outcome: string }>)('outcome: $why', ({ items, outcome }) => {
    expect(outcomeOf(items)).toBe(outcome);
  });

  it.each([
    { value: { type: 'token', text: 'x' }, event: { type: 'token', text: 'x' } },
    { value: { type: 'token' }, event: null },
    { value: { type: 'tool_use', tool: 'Bash', tool_input: 'ls' }, event: { type: 'tool_use', tool: 'Bash', tool_input: {} } },
    { value: { type: 'turn_failed', exit_code: 2 }, event: { type: 'turn_failed', exit_code: 2, stderr_tail: '' } },
    {
      value: { type: 'usage', total_cost_usd: 0.25, input_tokens: 10, output_tokens: '20', duration_ms: -1, num_turns: 2 },
      event: {
        type: 'usage',
        total_cost_usd: 0.25,
        input_tokens: 10,
        output_tokens: null,
        cache_read_input_tokens: null,
        cache_creation_input_tokens: null,
        duration_ms: null,
        num_turns: 2,
      },
    },
    { value: { type: 'something_new' }, event: null },
    { value: 'token', event: null },
    { value: null, event: null },
  ])('reads $value from the stream as $event', ({ value, event }) => {
    expect(toRunEvent(value)).toEqual(event);
  });

  it('keeps a usage event in its place in the transcript', () => {
    const usage = toRunEvent({ type: 'usage', total_cost_usd: 0.5 })!;
    const items = appendRunEvents([], [{ type: 'token', text: 'Done.' }, usage, { type: 'turn_complete', stop_reason: 'end_turn' }]);
    expect(items.map((item) => item.kind)).toEqual(['text', 'usage', 'complete']);
  });
});
