import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { runStatusOf } from './run-status';
import { useStageStream } from './use-stage-stream';

const frames = (...events: unknown[]) => events.map((event) => `data: ${JSON.stringify(event)}\n\n`).join('');

/** A finished body: the frames, then the end of the stream. */
function sse(text: string): Response {
  return new Response(text, { headers: { 'Content-Type': 'text/event-stream' } });
}

function serve(handler: (url: string, init?: RequestInit) => Response) {
  const fetchMock = vi.fn(async (url: string, init?: RequestInit) => handler(url, init));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

describe('the stage stream of a project', () => {
  it('resumes on open, and a 204 shows nothing', async () => {
    const fetchMock = serve(() => new Response(null, { status: 204 }));
    const { result } = renderHook(() => useStageStream('quiet'));

    await waitFor(() => expect(result.current.streaming).toBe(false));
    expect(fetchMock.mock.calls[0]![0]).toBe('/api/projects/quiet/stage/stream');
    expect(result.current.items).toEqual([]);
    expect(result.current.outcome).toBe('none');
  });

  it('asks again when the connection drops mid-run, and shows the replay once', async () => {
    let resumes = 0;
    serve((url) => {
      if (!url.endsWith('/stage/stream')) throw new Error(`unexpected ${url}`);
      resumes += 1;
      // First answer: the connection ends before the run does.
      if (resumes === 1) return sse(frames({ type: 'token', text: 'Hel' }));
      return sse(
        frames({ type: 'token', text: 'Hel' }, { type: 'token', text: 'lo' }, { type: 'turn_complete', stop_reason: 'end_turn' }),
      );
    });
    const { result } = renderHook(() => useStageStream('lossy'));

    await waitFor(() => expect(result.current.reconnecting).toBe(true));
    expect(runStatusOf('lossy')).toBe('running');
    await waitFor(() => expect(result.current.outcome).toBe('complete'), { timeout: 5000 });

    expect(result.current.items).toEqual([
      { kind: 'text', text: 'Hello' },
      { kind: 'complete', stopReason: 'end_turn' },
    ]);
    expect(resumes).toBe(2);
    await waitFor(() => expect(runStatusOf('lossy')).toBe('finished'));
  });

  it('keeps the conversation when a chat reply streams after a run', async () => {
    const fetchMock = serve((url) => {
      if (url.endsWith('/stage/stream')) {
        return sse(frames({ type: 'token', text: 'Draft done.' }, { type: 'turn_complete', stop_reason: 'end_turn' }));
      }
      return sse(frames({ type: 'token', text: 'Shorter now.' }, { type: 'turn_complete', stop_reason: 'end_turn' }));
    });
    const { result } = renderHook(() => useStageStream('chatty'));
    await waitFor(() => expect(result.current.outcome).toBe('complete'));

    act(() => result.current.chat('Make it shorter'));
    await waitFor(() => expect(result.current.items).toHaveLength(5));

    expect(result.current.items.map((item) => item.kind)).toEqual(['text', 'complete', 'user', 'text', 'complete']);
    const [url, init] = fetchMock.mock.calls[1]!;
    expect(url).toBe('/api/projects/chatty/chat/reply');
    expect(JSON.parse(String(init?.body))).toEqual({ message: 'Make it shorter' });
  });

  it('shows a refused run with the server reason and does not retry it', async () => {
    const fetchMock = serve((url) => {
      if (url.endsWith('/stage/stream')) return new Response(null, { status: 204 });
      return new Response(
        JSON.stringify({ detail: 'A stage run or chat reply is already in flight for this project' }),
        { status: 409 },
      );
    });
    const { result } = renderHook(() => useStageStream('busy'));
    await waitFor(() => expect(result.current.streaming).toBe(false));

    act(() => result.current.run('  '));
    await waitFor(() => expect(result.current.error?.message).toBe(
      'A stage run or chat reply is already in flight for this project',
    ));
    expect(result.current.reconnecting).toBe(false);
    // Blank feedback is sent as none.
    expect(JSON.parse(String(fetchMock.mock.calls[1]![1]?.body))).toEqual({ feedback: null });
  });
});
