import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { runStatusOf } from './run-status';
import { useStageActions } from './use-stage-actions';

const blocked = {
  error: 'gate_blocked',
  stage_id: 'stg::02-review',
  verdict: 'blocked',
  token: 'BLOCKED',
  reasoning_excerpt: 'Glossary missing.\nVerdict: BLOCKED',
  actions: ['rerun', 'override'],
};

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

function answers(...responses: Response[]) {
  const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => responses.shift()!);
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

describe('stage actions', () => {
  it('turns a blocked gate into its own state with the offered actions', async () => {
    answers(json(409, blocked));
    const onMoved = vi.fn();
    const { result } = renderHook(() => useStageActions('acme', onMoved));

    await act(() => result.current.approve('Reviewed'));

    expect(result.current.action.state).toBe('gate_blocked');
    expect(result.current.gate).toEqual(blocked);
    expect(runStatusOf('acme')).toBe('gate_blocked');
    expect(onMoved).not.toHaveBeenCalled();
  });

  it('overrides with the summary and reason, then reports where the project went', async () => {
    const fetchMock = answers(json(409, blocked), json(200, { advanced_to: 'stg::03-handoff' }));
    const onMoved = vi.fn();
    const { result } = renderHook(() => useStageActions('acme', onMoved));

    await act(() => result.current.approve('Reviewed'));
    await act(() => result.current.override('Reviewed', 'Client accepts'));

    const [url, init] = fetchMock.mock.calls[1]!;
    expect(url).toBe('/api/projects/acme/approve/override');
    expect(JSON.parse(String(init?.body))).toEqual({ summary: 'Reviewed', override_reason: 'Client accepts' });
    expect(result.current.action).toEqual({ state: 'moved', to: 'stg::03-handoff', how: 'advanced' });
    expect(onMoved).toHaveBeenCalledTimes(1);
  });

  it('keeps the gate on screen when the override is refused', async () => {
    answers(json(409, blocked), json(400, { detail: 'override_reason must be a non-blank explanation' }));
    const { result } = renderHook(() => useStageActions('acme', () => {}));

    await act(() => result.current.approve('Reviewed'));
    await act(() => result.current.override('Reviewed', ' '));

    expect(result.current.action).toMatchObject({
      state: 'failed',
      message: 'override_reason must be a non-blank explanation',
    });
    expect(result.current.gate).toEqual(blocked);
  });

  it.each([
    { why: 'a closed project', response: json(409, { detail: 'project is already closed' }), message: 'project is already closed' },
    { why: 'a server failure', response: new Response('', { status: 500 }), message: 'The server answered 500' },
  ])('reports $why as a failure, not a gate', async ({ response, message }) => {
    answers(response);
    const { result } = renderHook(() => useStageActions('acme', () => {}));

    await act(() => result.current.approve('Done'));

    expect(result.current.action).toEqual({ state: 'failed', message, gate: null });
  });

  it('reverts with the stage id and reason', async () => {
    const fetchMock = answers(json(200, { reverted_to: 'stg::01-draft' }));
    const { result } = renderHook(() => useStageActions('acme', () => {}));

    await act(() => result.current.revert('stg::01-draft', 'New audience'));

    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('/api/projects/acme/revert');
    expect(JSON.parse(String(init?.body))).toEqual({ stage_id: 'stg::01-draft', reason: 'New audience' });
    expect(result.current.action).toEqual({ state: 'moved', to: 'stg::01-draft', how: 'reverted' });
  });
});
