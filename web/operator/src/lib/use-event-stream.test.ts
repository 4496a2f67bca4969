import { describe, expect, it, vi } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import { useEventStream } from './use-event-stream';

type RunEvent = { type: string; text?: string };

function streamResponse(frames: string): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(new TextEncoder().encode(frames));
      // Left open: the hook must stop on the terminal event, not on the end.
    },
  });
  return new Response(body, { headers: { 'Content-Type': 'text/event-stream' } });
}

describe('useEventStream', () => {
  it('posts the body and collects events up to the terminal one', async () => {
    const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) =>
      streamResponse(
        'data: {"type": "token_delta", "text": "Hi"}\n\n' +
          'data: {"type": "turn_complete"}\n\n' +
          'data: {"type": "token_delta", "text": "after"}\n\n',
      ),
    );
    vi.stubGlobal('fetch', fetchMock);
    const { result } = renderHook(() =>
      useEventStream<RunEvent>({ isTerminal: (event) => event.type === 'turn_complete' }),
    );

    await act(() => result.current.start('/projects/acme/stage/run', { method: 'POST', body: { inputs: {} } }));

    await waitFor(() => expect(result.current.state).toBe('done'));
    expect(result.current.events).toEqual([{ type: 'token_delta', text: 'Hi' }, { type: 'turn_complete' }]);
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('/api/projects/acme/stage/run');
    expect(init?.method).toBe('POST');
    expect(init?.body).toBe('{"inputs":{}}');
  });

  it('reports an error answer as a readable error', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () =>
        new Response(JSON.stringify({ detail: 'A stage run or chat reply is already in flight for this project' }), {
          status: 409,
        }),
      ),
    );
    const { result } = renderHook(() => useEventStream<RunEvent>());

    await act(() => result.current.start('/projects/acme/stage/run', { method: 'POST', body: {} }));

    expect(result.current.state).toBe('error');
    expect(result.current.error?.message).toBe('A stage run or chat reply is already in flight for this project');
  });
});
