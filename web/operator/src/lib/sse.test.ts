// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createSseParser, readEventStream } from './sse';

const encoder = new TextEncoder();

function parseInChunks(bytes: Uint8Array, cuts: number[]): unknown[] {
  const parser = createSseParser();
  const events: unknown[] = [];
  let start = 0;
  for (const cut of [...cuts, bytes.length]) {
    events.push(...parser.push(bytes.slice(start, cut)));
    start = cut;
  }
  parser.finish();
  return events;
}

/** A body that yields the given chunks and then stays open, noting its cancellation. */
function openBody(chunks: string[]) {
  const state = { cancelled: false };
  let index = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      const chunk = chunks[index++];
      if (chunk !== undefined) controller.enqueue(encoder.encode(chunk));
      // Past the last chunk: never enqueue, never close, like a live run.
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { body, state };
}

describe('event stream frames', () => {
  const stream =
    'data: {"type": "token_delta", "text": "Hel"}\n\n' +
    ': a comment line\n' +
    'data: {"type": "token_delta", "text": "lo"}\r\n\r\n' +
    'data: {"type": "turn_complete", "stop_reason": "end_turn"}\n\n';
  const expected = [
    { type: 'token_delta', text: 'Hel' },
    { type: 'token_delta', text: 'lo' },
    { type: 'turn_complete', stop_reason: 'end_turn' },
  ];

  it('gives the same events however the bytes are split into chunks', () => {
    const bytes = encoder.encode(stream);
    expect(parseInChunks(bytes, [])).toEqual(expected);
    for (let cut = 1; cut < bytes.length; cut++) {
      expect(parseInChunks(bytes, [cut])).toEqual(expected);
    }
    const everyByte = Array.from({ length: bytes.length - 1 }, (_, i) => i + 1);
    expect(parseInChunks(bytes, everyByte)).toEqual(expected);
  });

  it('joins a multi-byte character split between chunks', () => {
    const bytes = encoder.encode('data: {"text": "é — 🙂"}\n\n');
    const eAcute = bytes.indexOf(0xc3);
    const emoji = bytes.indexOf(0xf0);

    const events = parseInChunks(bytes, [eAcute + 1, emoji + 1, emoji + 2, emoji + 3]);

    expect(events).toEqual([{ text: 'é — 🙂' }]);
  });

  it('drops an unfinished frame when the stream ends', () => {
    const events = parseInChunks(encoder.encode('data: {"a": 1}\n\ndata: {"b": 2}\n'), []);
    expect(events).toEqual([{ a: 1 }]);
  });

  it('stops at the terminal event and closes the body', async () => {
    const { body, state } = openBody([
      'data: {"type": "token_delta", "text": "x"}\n\ndata: {"type": "turn_fa',
      'iled", "exit_code": 1}\n\ndata: {"type": "token_delta", "text": "late"}\n\n',
    ]);
    const seen: unknown[] = [];

    const end = await readEventStream<{ type: string }>(body, {
      onEvent: (event) => seen.push(event),
      isTerminal: (event) => event.type === 'turn_complete' || event.type === 'turn_failed',
    });

    expect(end).toBe('terminal');
    expect(seen).toEqual([
      { type: 'token_delta', text: 'x' },
      { type: 'turn_failed', exit_code: 1 },
    ]);
    expect(state.cancelled).toBe(true);
  });

  it('lets the page run between the events of one long read, and still hands every event over in order', async () => {
    const count = 1000;
    const chunk = Array.from({ length: count }, (_, index) => `data: {"n": ${index}}\n\n`).join('');
    const { body } = openBody([chunk, 'data: {"n": -1, "end": true}\n\n']);
    // A clock that moves a millisecond each time it is read: every check finds the budget spent.
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 1));
    const seen: number[] = [];
    let seenWhenThePageRan: number | null = null;
    setTimeout(() => {
      seenWhenThePageRan = seen.length;
    }, 0);

    await readEventStream<{ n: number; end?: boolean }>(body, {
      onEvent: (event) => seen.push(event.n),
      isTerminal: (event) => event.end === true,
    });

    expect(seen).toEqual([...Array.from({ length: count }, (_, index) => index), -1]);
    // The page's own task ran while the read was being handed over, not after it.
    expect(seenWhenThePageRan).not.toBeNull();
    expect(seenWhenThePageRan!).toBeGreaterThan(0);
    expect(seenWhenThePageRan!).toBeLessThan(count);
  });

  it('stops when aborted while waiting for more', async () => {
    const { body, state } = openBody(['data: {"n": 1}\n\n']);
    const controller = new AbortController();
    const seen: unknown[] = [];

    const reading = readEventStream(body, {
      signal: controller.signal,
      onEvent: (event) => {
        seen.push(event);
        setTimeout(() => controller.abort(), 0);
      },
    });

    await expect(reading).resolves.toBe('aborted');
    expect(seen).toEqual([{ n: 1 }]);
    expect(state.cancelled).toBe(true);
  });

  describe('named frames', () => {
    const mixed =
      'data: {"prompt_id": "p1", "tool": "Bash"}\n\n' +
      'event: prompt_withdrawn\ndata: {"prompt_id": "p1"}\n\n' +
      // The name belongs to one frame only; the next is unnamed again.
      'data: {"prompt_id": "p2", "tool": "Read"}\n\n' +
      'event: message\ndata: {"plain": true}\n\n' +
      'event: prompt_withdrawn\n\n';

    it('are left out of what a reader of unnamed frames sees', () => {
      const bytes = encoder.encode(mixed);
      const expected = [{ prompt_id: 'p1', tool: 'Bash' }, { prompt_id: 'p2', tool: 'Read' }, { plain: true }];
      for (let cut = 0; cut < bytes.length; cut++) {
        expect(parseInChunks(bytes, cut === 0 ? [] : [cut])).toEqual(expected);
      }
    });

    it('reach their own handler in stream order', async () => {
      const { body } = openBody([mixed.slice(0, 50), mixed.slice(50)]);
      const controller = new AbortController();
      const seen: unknown[] = [];
      const reading = readEventStream(body, {
        signal: controller.signal,
        onEvent: (event) => {
          seen.push(['unnamed', event]);
          if ((event as { plain?: boolean }).plain) setTimeout(() => controller.abort(), 0);
        },
        onNamedEvent: (name, data) => seen.push([name, data]),
      });
      await expect(reading).resolves.toBe('aborted');
      expect(seen).toEqual([
        ['unnamed', { prompt_id: 'p1', tool: 'Bash' }],
        ['prompt_withdrawn', { prompt_id: 'p1' }],
        ['unnamed', { prompt_id: 'p2', tool: 'Read' }],
        ['unnamed', { plain: true }],
      ]);
    });
  });
});
