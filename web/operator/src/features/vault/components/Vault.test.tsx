import { fireEvent, render, screen, waitFor } from '@testing-library/react';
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

afterEach(() => vi.unstubAllGlobals());

describe('the vault screens', () => {
  it('the timeline lists commits and shows a chosen one before and after', async () => {
    serve({
      'GET /api/projects/acme/timeline': () =>
        json([{ commit: 'abc1234def', author: 'Ana', time: '2026-12-18T10:15:00Z', message: 'acme: approve a → b\n\nok', files: ['index.md'] }]),
      'GET /api/projects/acme/timeline/abc1234def': () =>
        json({
          commit: 'abc1234def', author: 'Ana', time: '2026-12-18T10:15:00Z', message: 'acme: approve a → b',
          files: [{ path: 'index.md', status: 'modified', before: 'phase: a', after: 'phase: b', binary: false, too_large: false }],
        }),
    });
    render(<ProjectTimeline slug="acme" />);
    fireEvent.click(await screen.findByRole('button', { name: 'acme: approve a → b' }));
    expect((await screen.findByLabelText('Before')).textContent).toBe('phase: a');
    expect(screen.getByLabelText('After').textContent).toBe('phase: b');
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

  it('a conflict copy is compared and the chosen version kept', async () => {
    const fetchMock = serve({
      'GET /api/projects/acme/conflict-copies': () => json([{ name: 'brief (x conflicted copy).md', original: 'brief.md', tool: 'conflicted-copy', original_exists: true }]),
      'GET /api/projects/acme/conflict-copies/brief%20(x%20conflicted%20copy).md': () =>
        json({ name: 'brief (x conflicted copy).md', original: 'brief.md', tool: 'conflicted-copy', original_exists: true, copy_text: 'theirs', original_text: 'mine' }),
      'POST /api/projects/acme/conflict-copies/brief%20(x%20conflicted%20copy).md/resolve': () => json({ original_replaced: true, copy_removed: false }),
    });
    render(<ConflictCopies slug="acme" />);
    fireEvent.click(await screen.findByRole('button', { name: 'brief (x conflicted copy).md' }));
    expect((await screen.findByLabelText('Copy')).textContent).toBe('theirs');
    fireEvent.click(screen.getByRole('button', { name: 'Keep the copy' }));
    await waitFor(() =>
      expect(fetchMock).toHaveBeenCalledWith(
        '/api/projects/acme/conflict-copies/brief%20(x%20conflicted%20copy).md/resolve',
        expect.objectContaining({ method: 'POST', body: JSON.stringify({ keep: 'copy', remove_other: false }) }),
      ),
    );
  });
});
