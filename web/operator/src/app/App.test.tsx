import { describe, expect, it, vi } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import { App } from './App';

const notConfigured = {
  configured: false,
  saved: null,
  checks: {
    claude: { name: 'claude', ok: true, resolved_value: '/usr/local/bin/claude (2.1.0)', error: null, recovery_hint: null },
    vault: {
      name: 'vault',
      ok: false,
      resolved_value: null,
      error: 'Vault path not set',
      recovery_hint: 'Choose the <orvik-vault> folder',
    },
  },
};

describe('App', () => {
  it('shows the application name and the setup status from the server', async () => {
    const fetchMock = vi.fn(async (_url: string) => new Response(JSON.stringify(notConfigured), { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);

    render(<App />);

    expect(screen.getByRole('heading', { level: 1, name: 'Orvik-Workflow' })).toBeTruthy();
    const checks = await screen.findByRole('list', { name: 'Setup checks' });
    const items = within(checks).getAllByRole('listitem');
    expect(items.map((item) => item.textContent)).toEqual([
      '✓ claude passed — /usr/local/bin/claude (2.1.0)',
      '✗ vault failed — Vault path not setChoose the <orvik-vault> folder',
    ]);
    expect(screen.getByText(/not set up yet/i)).toBeTruthy();
    expect(fetchMock).toHaveBeenCalledWith('/api/onboarding/status', expect.anything());
  });

  it('says clearly when the server cannot be reached, and can ask again', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
    );

    render(<App />);

    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/could not read the setup status: cannot reach the Orvik-Workflow server/i);

    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(notConfigured), { status: 200 })));
    within(alert).getByRole('button', { name: 'Try again' }).click();

    expect(await screen.findByRole('list', { name: 'Setup checks' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
