import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { CommentsPanel } from './CommentsPanel';

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

function renderPanel(answer: (url: string, init?: RequestInit) => Response | Promise<Response>) {
  vi.stubGlobal('fetch', vi.fn(async (url: string, init?: RequestInit) => answer(url, init)));
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <MemoryRouter>
        <CommentsPanel slug="acme" files={['draft.md']} stages={[{ id: 'stg::01-draft', name: 'Draft' }]} />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

describe('the comments screen', () => {
  it("shows a new thread at once and, when the server refuses it, takes it back and keeps the text beside the server's reason", async () => {
    let refuse: (response: Response) => void = () => undefined;
    renderPanel((_url, init) => {
      if (init?.method === 'POST') return new Promise<Response>((resolve) => (refuse = resolve));
      return json(200, []);
    });
    await screen.findByText('No threads here yet.');
    const box = screen.getByLabelText('New comment') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'Check the dates.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start thread' }));

    const shown = await screen.findByRole('article');
    expect(within(shown).getByText('Check the dates.')).toBeTruthy();
    expect(box.value).toBe('');

    refuse(json(500, { detail: 'Disk full' }));
    await waitFor(() => expect(screen.queryByRole('article')).toBeNull());
    expect(box.value).toBe('Check the dates.');
    expect(screen.getByText('Disk full')).toBeTruthy();
  });

  it('sends the file and stage the thread is about', async () => {
    const posted: unknown[] = [];
    renderPanel((_url, init) => {
      if (init?.method === 'POST') {
        posted.push(JSON.parse(String(init.body)));
        return json(201, { id: 'c1', status: 'open', stage: 'stg::01-draft', file: 'draft.md', author: 'Ana', created: '2026-01-02T10:00:00Z', body: 'Tone?', resolved_at: null, resolved_by: null, replies: [] });
      }
      return json(200, []);
    });
    await screen.findByText('No threads here yet.');
    fireEvent.change(screen.getByLabelText('New comment'), { target: { value: 'Tone?' } });
    fireEvent.change(screen.getByLabelText('About the file'), { target: { value: 'draft.md' } });
    fireEvent.change(screen.getByLabelText('At the stage'), { target: { value: 'stg::01-draft' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start thread' }));
    await waitFor(() => expect(posted).toEqual([{ body: 'Tone?', file: 'draft.md', stage: 'stg::01-draft' }]));
    expect(await screen.findByText('Ana')).toBeTruthy();
  });
});
