import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { accessDenied } from '../lib/api-client';
import { App } from './App';

const notConfigured = {
  configured: false,
  saved: null,
  checks: {
    claude: { name: 'claude', ok: true, resolved_value: '/usr/local/bin/claude (2.1.0)', error: null, recovery_hint: null },
    vault: {
      name: 'vault',
      ok: false,
      resolved_value: '/home/ana/orvik-vault',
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
    const wizard = await screen.findByRole('form', { name: 'Setup wizard' });
    const agent = within(wizard).getByRole('listitem', { name: '1. Agent CLI' });
    expect(agent.textContent).toContain('passed');
    expect(agent.textContent).toContain('Found: /usr/local/bin/claude (2.1.0)');
    const vault = within(wizard).getByRole('listitem', { name: '2. Vault folder' });
    expect(vault.textContent).toContain('failed');
    expect(vault.textContent).toContain('Vault path not set');
    // The candidate a failing check tried is not presented as found.
    expect(vault.textContent).toContain('Tried /home/ana/orvik-vault, which could not be used: Vault path not set');
    expect(vault.textContent).not.toContain('Found:');
    expect(vault.textContent).toContain('Choose the <orvik-vault> folder');
    // Each check shows once, in its step: no second list of the same checks.
    expect(screen.getAllByText(/Vault path not set/)).toHaveLength(1);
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

    expect(await screen.findByRole('form', { name: 'Setup wizard' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('tells a page without the launch token to open the printed address or start again', async () => {
    accessDenied.reset();
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(JSON.stringify({ detail: 'Missing or wrong access token' }), { status: 401 })),
    );

    render(<App />);

    const notice = (await screen.findByText('No access to Orvik-Workflow')).closest('[role="alert"]');
    expect(notice?.textContent).toMatch(/open the address that Orvik-Workflow printed/i);
    expect(notice?.textContent).toMatch(/start it again/i);
    // The notice stands alone: no screen repeats the refusal beside it.
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    accessDenied.reset();
  });

  describe('after the first run', () => {
    const configured = {
      ...notConfigured,
      configured: true,
      saved: { claude_binary: '/usr/local/bin/claude', vault_root: '/v', display_name: 'Ana', knowledge_repo: null },
    };

    function serve(statuses: unknown[]) {
      const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
        if (url === '/api/onboarding/status') return new Response(JSON.stringify(statuses.shift() ?? configured));
        if (url === '/api/onboarding/save') return new Response(null, { status: 204 });
        if (url === '/api/projects') return new Response('[]');
        if (url === '/api/permissions/stream' || url === '/api/runs/stream') return new Promise<Response>(() => {});
        throw new Error(`unexpected ${init?.method ?? 'GET'} ${url}`);
      });
      vi.stubGlobal('fetch', fetchMock);
      return fetchMock;
    }

    it('a configured operator opens on the projects', async () => {
      localStorage.clear();
      serve([configured]);
      render(<App />);
      expect(await screen.findByRole('heading', { name: 'Projects', level: 2 })).toBeTruthy();
      expect(screen.getByRole('navigation', { name: 'Main' }).textContent).toContain('Setup');
    });

    it('the wizard stays after its save, showing the new status, until the user goes on', async () => {
      localStorage.clear();
      serve([notConfigured, configured]);
      render(<App />);
      fireEvent.change(await screen.findByLabelText('Vault folder'), { target: { value: '/v' } });
      fireEvent.change(screen.getByLabelText('Display name'), { target: { value: 'Ana' } });
      fireEvent.click(screen.getByRole('button', { name: 'Save settings' }));

      await waitFor(() => expect(screen.getByText(/Set up for Ana/)).toBeTruthy());
      expect(screen.queryByRole('heading', { name: 'Projects', level: 2 })).toBeNull();
      // No way around the wizard but its own button while it runs.
      expect(within(screen.getByRole('navigation', { name: 'Main' })).queryByRole('link')).toBeNull();

      fireEvent.click(screen.getByRole('button', { name: 'Continue to projects' }));
      expect(await screen.findByRole('heading', { name: 'Projects', level: 2 })).toBeTruthy();
    });

    it("the navigation lists the projects whose agent is at work, live", async () => {
      localStorage.clear();
      let controller!: ReadableStreamDefaultController<Uint8Array>;
      const runStream = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
      const run = (slug: string, state: string, promptIds: string[] = []) => ({
        slug,
        stage_id: '01-draft',
        kind: 'stage',
        state,
        started_at: `2026-03-01T10:00:0${slug.length % 10}Z`,
        ended_at: state === 'running' || state === 'waiting' ? null : '2026-03-01T11:00:00Z',
        prompt_ids: promptIds,
      });
      vi.stubGlobal(
        'fetch',
        vi.fn(async (url: string) => {
          if (url === '/api/onboarding/status') return new Response(JSON.stringify(configured));
          if (url === '/api/projects') return new Response('[]');
          if (url === '/api/permissions/stream') return new Promise<Response>(() => {});
          if (url === '/api/runs/stream') return new Response(runStream);
          if (url === '/api/runs') return new Response(JSON.stringify([run('acme', 'running'), run('initech', 'finished')]));
          throw new Error(`unexpected ${url}`);
        }),
      );
      render(<App />);
      const atWork = await screen.findByRole('list', { name: 'Agent at work' });
      expect(within(atWork).getAllByRole('link').map((link) => link.textContent)).toEqual(['acme running']);

      controller.enqueue(new TextEncoder().encode(`data: ${JSON.stringify(run('acme', 'waiting', ['p1']))}\n\n`));
      await waitFor(() => expect(within(atWork).getByRole('link').textContent).toBe('acme waits for you'));
      controller.enqueue(new TextEncoder().encode(`data: ${JSON.stringify(run('acme', 'finished'))}\n\n`));
      await waitFor(() => expect(screen.queryByRole('list', { name: 'Agent at work' })).toBeNull());
    });
  });
});
