import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { App } from './App';

const check = (name: string, ok: boolean, resolved: string | null, error: string | null) => ({
  name,
  ok,
  resolved_value: resolved,
  error,
  recovery_hint: null,
});

const notConfigured = {
  configured: false,
  shared_folder_env: false,
  saved: null,
  checks: {
    shared_folder: check('shared folder', false, null, 'Shared folder not set'),
    knowledge_repo: check('knowledge repo', false, '/home/me/code/lorebank', 'Could not locate lorebank.'),
  },
};

describe('App', () => {
  it('shows the name and the setup checks the server reports', async () => {
    const fetchMock = vi.fn(async (_url: string) => new Response(JSON.stringify(notConfigured), { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);

    render(<App />);

    expect(screen.getByRole('heading', { level: 1, name: 'Orvik Workflow Builder' })).toBeTruthy();
    const checks = await screen.findByRole('list', { name: 'Setup checks' });
    expect(within(checks).getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      'Shared folder failedShared folder not set',
      'Knowledge repository failed found /home/me/code/lorebankCould not locate lorebank.',
    ]);
    expect(screen.getByText(/not set up yet: tell the builder/i)).toBeTruthy();
    // What the checks found fills the fields in.
    expect((screen.getByLabelText('Knowledge repository folder') as HTMLInputElement).value).toBe('/home/me/code/lorebank');
    expect(fetchMock).toHaveBeenCalledWith('/api/setup/status', expect.anything());
  });

  it("shows the server's detail when a request fails, and can ask again", async () => {
    const fetchMock = vi
      .fn()
      .mockResolvedValueOnce(new Response(JSON.stringify({ detail: 'Builder not configured: nope' }), { status: 500 }))
      .mockRejectedValueOnce(new TypeError('network down'))
      .mockResolvedValueOnce(new Response(JSON.stringify({ ...notConfigured, configured: true }), { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);

    render(<App />);

    expect((await screen.findByRole('alert')).textContent).toContain('Builder not configured: nope');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect((await screen.findByRole('alert')).textContent).toContain('Cannot reach the builder server.');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('heading', { name: 'Workflows', level: 2 })).toBeTruthy();
  });

  it('tells a page without the launch token to open the printed address or start again', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(JSON.stringify({ detail: 'Missing or wrong access token' }), { status: 401 })),
    );

    render(<App />);

    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/open the address that the builder printed/i);
    expect(alert.textContent).toMatch(/start it again/i);
  });
});
