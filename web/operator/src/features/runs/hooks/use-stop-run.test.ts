import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useStopRun } from './use-stop-run';

describe('useStopRun', () => {
  it('posts the stop and stays "stopping" until the turn has ended', async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ slug: 'a b', stage_id: '01-draft' }), { status: 202 }));
    vi.stubGlobal('fetch', fetchMock);
    const { result, rerender } = renderHook(({ active }) => useStopRun('a b', active), { initialProps: { active: true } });

    await act(() => result.current.request());
    expect(fetchMock).toHaveBeenCalledWith('/api/projects/a%20b/stage/stop', expect.objectContaining({ method: 'POST' }));
    expect(result.current.stop.state).toBe('stopping');

    rerender({ active: false });
    await waitFor(() => expect(result.current.stop.state).toBe('idle'));
  });

  it.each([
    {
      why: 'nothing was running',
      response: () => new Response(JSON.stringify({ detail: "No stage run in progress for 'acme'" }), { status: 409 }),
      message: "Nothing to stop: No stage run in progress for 'acme'",
    },
    {
      why: 'the server cannot be reached',
      response: () => Promise.reject(new TypeError('Failed to fetch')),
      message: 'Cannot reach the Orvik-Workflow server. Is it running?',
    },
  ])('says why when $why', async ({ response, message }) => {
    vi.stubGlobal('fetch', vi.fn(response));
    const { result } = renderHook(() => useStopRun('acme', true));
    await act(() => result.current.request());
    expect(result.current.stop).toEqual({ state: 'failed', message });
    act(() => result.current.dismiss());
    expect(result.current.stop.state).toBe('idle');
  });
});
