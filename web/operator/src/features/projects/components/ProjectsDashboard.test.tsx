import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { setRunStatus } from '../../runs';
import { ProjectsDashboard } from './ProjectsDashboard';

const stage = (id: string, name: string) => ({
  id,
  name,
  goal: '',
  operator_inputs: [],
  artifact_inputs: [],
  artifact_outputs: [],
  gate: false,
});

const project = (slug: string, client: string, phase: string, stages: ReturnType<typeof stage>[] | null) => ({
  slug,
  client,
  phase,
  phase_entered: '2026-12-01',
  open_gaps: 0,
  open_cycles: 0,
  last_event: null,
  spec_link: null,
  bit_us_tags: [],
  workflow_ref: 'brief@v1',
  stage_inputs: {},
  stages,
});

const projects = [
  project('acme-brief', 'Acme Corp', 'stg::02-review', [stage('stg::01-draft', 'Draft'), stage('stg::02-review', 'Review')]),
  project('globex-spec', 'Globex', 'closed', null),
];

function renderDashboard(permissionsWaiting = 0) {
  const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
    if (url === '/api/projects' && (!init?.method || init.method === 'GET')) {
      return new Response(JSON.stringify(projects), { status: 200 });
    }
    return new Response(null, { status: 204 });
  });
  vi.stubGlobal('fetch', fetchMock);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <MemoryRouter>
        <ProjectsDashboard permissionsWaiting={permissionsWaiting} />
      </MemoryRouter>
    </QueryClientProvider>,
  );
  return fetchMock;
}

const rows = () =>
  within(screen.getByRole('table', { name: 'Projects' }))
    .getAllByRole('row')
    .slice(1)
    .map((row) => within(row).getAllByRole('cell').slice(0, 6).map((cell) => cell.textContent));

describe('the projects dashboard', () => {
  it("lists each project's client, workflow, stage name and run state", async () => {
    setRunStatus('acme-brief', 'gate_blocked');
    renderDashboard();
    await screen.findByRole('table', { name: 'Projects' });
    expect(rows()).toEqual([
      ['acme-brief', 'Acme Corp', 'brief@v1', 'Review', '2026-12-01', 'gate blocked'],
      ['globex-spec', 'Globex', 'brief@v1 (cannot be loaded)', 'Closed', '2026-12-01', 'idle'],
    ]);
  });

  it.each([
    { filter: 'GLOBEX', shown: ['globex-spec'] },
    { filter: 'review', shown: ['acme-brief'] },
    { filter: 'brief@v1', shown: ['acme-brief', 'globex-spec'] },
    { filter: 'nothing like it', shown: [] },
  ])('filters by "$filter"', async ({ filter, shown }) => {
    renderDashboard();
    await screen.findByRole('table', { name: 'Projects' });
    fireEvent.change(screen.getByLabelText('Filter projects'), { target: { value: filter } });
    expect(rows().map((row) => row[0])).toEqual(shown);
  });

  it('says a running project waits for a permission answer while one is pending', async () => {
    setRunStatus('acme-brief', 'running');
    renderDashboard(1);
    await screen.findByRole('table', { name: 'Projects' });
    expect(rows()[0]![5]).toBe('waiting for a permission answer');
  });

  it('deletes only after a confirmation that says the project can be recovered', async () => {
    const fetchMock = renderDashboard();
    await screen.findByRole('table', { name: 'Projects' });

    fireEvent.click(screen.getByRole('button', { name: 'Delete globex-spec' }));
    const dialog = screen.getByRole('dialog', { name: 'Delete globex-spec?' });
    expect(dialog.textContent).toMatch(/can be recovered/);
    expect(fetchMock.mock.calls.some(([, init]) => init?.method === 'DELETE')).toBe(false);

    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete project' }));
    await waitFor(() =>
      expect(fetchMock.mock.calls.some(([url, init]) => url === '/api/projects/globex-spec' && init?.method === 'DELETE')).toBe(true),
    );
  });
});
