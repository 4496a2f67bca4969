import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render as renderTree, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConflictCopies } from './ConflictCopies';
import { ProjectTimeline } from './ProjectTimeline';
import { VaultSync } from './VaultSync';

const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });

function serve(routes: Record<string, (init?: RequestInit) => Response>) {
  const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
    const route = routes[`${init?.method ?? 'GET'} ${url}`];
    return route ? route(init) : json({ detail: 'Not Found' }, 404);
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

function render(tree: ReactElement) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  renderTree(<QueryClientProvider client={client}>{tree}</QueryClientProvider>);
  return client;
}

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('the vault screens', () => {
  it('the timeline lists commits and shows a chosen one as a line diff, flagging what it cannot show', async () => {
    serve({
      'GET /api/projects/acme/timeline': () =>
        json([{ commit: 'abc1234def', author: 'Ana', time: '2026-12-18T10:15:00Z', message: 'acme: approve a → b\n\nok', files: ['index.md'] }]),
      'GET /api/projects/acme/timeline/abc1234def': () =>
        json({
          commit: 'abc1234def', author: 'Ana', time: '2026-12-18T10:15:00Z', message: 'acme: approve a → b\n\nok',
          files: [
            { path: 'index.md', status: 'modified', before: 'title: x\nphase: a\n', after: 'title: x\nphase: b\n', binary: false, too_large: false },
            { path: 'logo.png', status: 'added', before: null, after: null, binary: true, too_large: false },
            { path: 'big.md', status: 'modified', before: null, after: null, binary: false, too_large: true },
          ],
        }),
    });
    render(<ProjectTimeline slug="acme" />);
    fireEvent.click(await screen.findByRole('button', { name: 'acme: approve a → b' }));
    const index = await screen.findByRole('region', { name: 'Changes in index.md' });
    expect(within(index).getByText(/1 added, 1 removed/)).toBeTruthy();
    const rows = within(index).getAllByRole('row');
    expect(rows.map((row) => [row.className, row.lastElementChild?.textContent])).toEqual([
      ['', 'title: x'],
      ['changes-removed', 'phase: a'],
      ['changes-added', 'phase: b'],
    ]);
    for (const [file, flag] of [['logo.png', /not text, not shown/], ['big.md', /too large to show/]] as const) {
      const region = screen.getByRole('region', { name: `Changes in ${file}` });
      expect(within(region).getByText(flag)).toBeTruthy();
      expect(region.querySelector('table')).toBeNull();
    }

    // Side by side, as on the run's comparison: the choice is the same one.
    fireEvent.click(screen.getByRole('button', { name: 'Side by side' }));
    expect(within(index).getByRole('columnheader', { name: 'After' })).toBeTruthy();
    expect(localStorage.getItem('orvik.diff-layout')).toBe('side-by-side');
  });

  it('sync shows ahead and behind and tells of a conflict', async () => {
    const status = { repository: true, branch: 'main', upstream: 'origin/main', ahead: 1, behind: 2, syncing: false, history: true, sync_after_approval: false, notice: null };
    serve({
      'GET /api/vault/status': () => json(status),
      'POST /api/vault/sync': () => json({ error: 'sync_conflict', detail: 'Your changes and the team\'s touch the same lines', conflicts: ['projects/acme/brief.md'] }, 409),
    });
    render(<VaultSync />);
    expect(await screen.findByText('main ↑1 ↓2')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sync' }));
    await waitFor(() => expect(screen.getByRole('status').textContent).toContain('touch the same lines'));
  });

  it('the status is asked again when a project changes, and a failed background commit stays told', async () => {
    const statuses = [
      { ahead: 0, notice: null },
      { ahead: 1, notice: 'Could not record "acme: approve a → b" in git: no commits today' },
      { ahead: 1, notice: null },
    ];
    let asked = 0;
    serve({
      'GET /api/vault/status': () => {
        const next = statuses[Math.min(asked, statuses.length - 1)]!;
        asked += 1;
        return json({ repository: true, branch: 'main', upstream: 'origin/main', behind: 0, syncing: false, history: true, sync_after_approval: false, ...next });
      },
    });
    const client = render(<VaultSync />);
    expect(await screen.findByText('main ↑0 ↓0')).toBeTruthy();
    // An approval refreshes the project's data; its commit is then counted.
    client.setQueryData(['projects', 'acme'], {});
    await client.invalidateQueries({ queryKey: ['projects'] });
    expect(await screen.findByText('main ↑1 ↓0')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toContain('no commits today');
    client.setQueryData(['projects', 'acme'], {});
    await client.invalidateQueries({ queryKey: ['projects'] });
    await waitFor(() => expect(asked).toBe(3));
    expect(screen.getByRole('status').textContent).toContain('no commits today');
  });

  it('a conflict copy is compared and the chosen version kept', async () => {
    const fetchMock = serve({
      'GET /api/projects/acme/conflict-copies': () => json([{ name: 'brief (x conflicted copy).md', original: 'brief.md', tool: 'conflicted-copy', original_exists: true }]),
      'GET /api/projects/acme/conflict-copies/brief%20(x%20conflicted%20copy).md': () =>
        json({ name: 'brief (x conflicted copy).md', original: 'brief.md', tool: 'conflicted-copy', original_exists: true, copy_text: 'theirs', original_text: 'mine' }),
      'POST /api/projects/acme/conflict-copies/brief%20(x%20conflicted%20copy).md/resolve': () => json({ original_replaced: true, copy_removed: false }),
    });
    render(<ConflictCopies slug="acme" />);
    fireEvent.click(await screen.findByRole('button', { name: 'brief (x conflicted copy).md' }));
    // Both are text: the lines where they differ, the original's taken out and the copy's put in.
    const lines = await screen.findByLabelText('Lines of brief.md against the copy');
    expect(lines.querySelector('.changes-removed')?.textContent).toContain('mine');
    expect(lines.querySelector('.changes-added')?.textContent).toContain('theirs');
    fireEvent.click(screen.getByRole('button', { name: 'Keep the copy' }));
    await waitFor(() =>
      expect(fetchMock).toHaveBeenCalledWith(
        '/api/projects/acme/conflict-copies/brief%20(x%20conflicted%20copy).md/resolve',
        expect.objectContaining({ method: 'POST', body: JSON.stringify({ keep: 'copy', remove_other: false }) }),
      ),
    );
  });
});
