import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SetupScreen } from './SetupScreen';
import type { SetupStatus } from './api';

const status = (sharedOk: boolean, saved: SetupStatus['saved']): SetupStatus => ({
  configured: sharedOk,
  shared_folder_env: false,
  saved,
  checks: {
    shared_folder: sharedOk
      ? { name: 'shared folder', ok: true, resolved_value: '/v', error: null, recovery_hint: null }
      : {
          name: 'shared folder',
          ok: false,
          resolved_value: '/nowhere',
          error: '/nowhere does not exist',
          recovery_hint: 'Point this at an existing folder.',
        },
    knowledge_repo: { name: 'knowledge repo', ok: true, resolved_value: '/k', error: null, recovery_hint: null },
  },
});

describe('the setup', () => {
  it('saves both folders, then asks the status again and shows what still fails', async () => {
    const answers = [
      status(false, null),
      status(false, { shared_folder: '/nowhere', knowledge_repo: null }),
      status(false, { shared_folder: '/nowhere', knowledge_repo: null }),
    ];
    const calls: Array<{ method: string; url: string; body: unknown }> = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init: RequestInit = {}) => {
        calls.push({ method: init.method ?? 'GET', url, body: init.body ? JSON.parse(init.body as string) : undefined });
        return new Response(JSON.stringify(answers.shift()), { status: 200 });
      }),
    );
    render(<SetupScreen onConfigured={() => {}} onStatus={() => {}} />);

    // The fields start from what the checks found.
    const shared = (await screen.findByRole('textbox', { name: 'Shared folder' })) as HTMLInputElement;
    expect(shared.value).toBe('/nowhere');
    expect((screen.getByRole('textbox', { name: 'Knowledge repository folder' }) as HTMLInputElement).value).toBe('/k');
    fireEvent.change(screen.getByRole('textbox', { name: 'Knowledge repository folder' }), { target: { value: '' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save and check' })));

    expect(calls.map((call) => `${call.method} ${call.url}`)).toEqual([
      'GET /api/setup/status',
      'POST /api/setup',
      'GET /api/setup/status',
    ]);
    expect(calls[1]!.body).toEqual({ shared_folder: '/nowhere', knowledge_repo: '' });
    const check = within(screen.getByRole('list', { name: 'Setup checks' })).getByRole('listitem', { name: 'Shared folder' });
    expect(check.textContent).toContain('/nowhere does not exist');
    expect(check.textContent).toContain('Point this at an existing folder.');
    expect(screen.getByText('Saved. The shared folder still fails: see above.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Go to the workflows' })).toBeNull();
  });
});
