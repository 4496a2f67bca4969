import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { LiveRun } from './live-runs';
import { useLiveRunsConnection } from './use-live-runs';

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

/** A run stream the test writes frames into; it stays open. */
function controllableStream() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c;
    },
  });
  return {
    response: new Response(body, { headers: { 'Content-Type': 'text/event-stream' } }),
    send: (value: unknown, event?: string) =>
      controller.enqueue(new TextEncoder().encode(`${event ? `event: ${event}\n` : ''}data: ${JSON.stringify(value)}\n\n`)),
  };
}

describe('useLiveRunsConnection', () => {
  it('opens the stream before reading the list, and keeps a change streamed meanwhile', async () => {
    const stream = controllableStream();
    let answerList!: (response: Response) => void;
    const calls: string[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string) => {
        calls.push(url);
        if (url === '/api/runs/stream') return stream.response;
        if (url === '/api/runs') return new Promise<Response>((resolve) => (answerList = resolve));
        throw new Error(`unexpected ${url}`);
      }),
    );
    const onChange = vi.fn();
    const { result } = renderHook(() => useLiveRunsConnection(onChange));
    await waitFor(() => expect(calls).toEqual(['/api/runs/stream', '/api/runs']));

    // The list was read before this change reached the server's answer.
    act(() => stream.send(run({ state: 'waiting', prompt_ids: ['p1'] })));
    await waitFor(() => expect(onChange).toHaveBeenCalledTimes(1));
    await act(async () =>
      answerList(new Response(JSON.stringify([run(), run({ slug: 'globex', state: 'finished', started_at: '2026-03-01T09:00:00Z' }), { junk: 1 }]))),
    );
    await waitFor(() => expect(result.current.health).toBe('connected'));
    expect(result.current.runs.map((entry) => [entry.slug, entry.state])).toEqual([
      ['acme', 'waiting'],
      ['globex', 'finished'],
    ]);

    // Named frames are not runs; a later change says what came before it.
    act(() => {
      stream.send({ prompt_id: 'p1' }, 'prompt_withdrawn');
      stream.send(run({ state: 'cancelled', ended_at: '2026-03-01T10:05:00Z' }));
    });
    await waitFor(() => expect(onChange).toHaveBeenCalledTimes(2));
    expect(onChange.mock.calls[1]![0]).toMatchObject({ state: 'waiting' });
    expect(onChange.mock.calls[1]![1]).toMatchObject({ state: 'cancelled' });
    expect(result.current.runs[0]!.state).toBe('cancelled');
  });

  it('says when the server has no run list', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ detail: 'Not Found' }), { status: 404 })));
    const { result } = renderHook(() => useLiveRunsConnection());
    await waitFor(() => expect(result.current.health).toBe('unavailable'));
    expect(result.current.runs).toEqual([]);
  });
});
