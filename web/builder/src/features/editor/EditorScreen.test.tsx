import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { NavigationProvider } from '../../app/navigation';
import { EditorScreen } from './EditorScreen';
import type { Workflow } from './model';

const stage = (name: string, file: string) => ({
  id: `stg::${file}`,
  name,
  goal: '',
  prompt: '',
  operator_inputs: [],
  artifact_inputs: [],
  artifact_outputs: [],
  gate: false,
  capability_pack_override: null,
});

const stored: Workflow = {
  id: 'brief',
  name: 'Brief',
  description: '',
  schema_version: 1,
  capability_pack: 'documents',
  created: '2024-01-02',
  updated: '2024-01-03T09:30:00',
  stages: [stage('Intake', '01-intake'), stage('Draft', '02-draft'), stage('Review', '03-review')],
};

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

interface Call {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

/** A server answering GET with `current` and PUT with `onSave`; versions are empty. */
function serve(onSave: (body: Workflow) => Response, current: () => Workflow = () => stored) {
  const calls: Call[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const method = init.method ?? 'GET';
      const body = init.body ? JSON.parse(init.body as string) : undefined;
      calls.push({ method, url, headers: (init.headers ?? {}) as Record<string, string>, body });
      if (url.endsWith('/versions')) return json({ versions: [] });
      if (method === 'PUT') return onSave(body as Workflow);
      return json(current());
    }),
  );
  return calls;
}

function renderEditor() {
  return render(
    <NavigationProvider>
      <EditorScreen workflowId="brief" />
    </NavigationProvider>,
  );
}

const stageOrder = () =>
  within(screen.getByRole('list', { name: 'Stage order' }))
    .getAllByRole('listitem')
    .map((item) => item.querySelector('.stage-name')?.textContent);

describe('the workflow editor', () => {
  it('moves a stage by keyboard from its handle, and the preview follows', async () => {
    serve(() => json(stored));
    renderEditor();
    const handle = await screen.findByRole('button', { name: /^Move Review, stage 3 of 3/ });
    fireEvent.keyDown(handle, { key: 'ArrowUp' });
    expect(stageOrder()).toEqual(['1. Intake', '2. Review', '3. Draft']);
    fireEvent.keyDown(screen.getByRole('button', { name: /^Move Intake, stage 1 of 3/ }), { key: 'End' });
    expect(stageOrder()).toEqual(['1. Review', '2. Draft', '3. Intake']);
    // Keys that do not move, and moves past the ends, change nothing.
    fireEvent.keyDown(screen.getByRole('button', { name: /^Move Review, stage 1 of 3/ }), { key: 'ArrowUp' });
    fireEvent.keyDown(screen.getByRole('button', { name: /^Move Review, stage 1 of 3/ }), { key: 'a' });
    expect(stageOrder()).toEqual(['1. Review', '2. Draft', '3. Intake']);
    // The last move is announced for those who cannot see the list change.
    expect(screen.getByText('Intake moved to position 3 of 3.')).toBeTruthy();
    const files = within(screen.getByRole('table', { name: 'Stage files and ids' }))
      .getAllByRole('row')
      .slice(1)
      .map((row) => row.textContent);
    expect(files).toEqual([
      'Reviewstages/01-review.mdstg::01-review',
      'Draftstages/02-draft.mdstg::02-draft',
      'Intakestages/03-intake.mdstg::03-intake',
    ]);
    expect(screen.getByText('Unsaved changes')).toBeTruthy();
  });

  it('sends the loaded `updated` with a save and, refused, offers the choice instead of overwriting', async () => {
    const calls = serve(() => json({ detail: "Workflow 'brief' was changed elsewhere; reload it before saving" }, 409));
    renderEditor();
    fireEvent.change(await screen.findByLabelText('Description'), { target: { value: 'Mine' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save draft' })));

    const put = calls.find((call) => call.method === 'PUT')!;
    expect(put.headers['If-Match']).toBe('"2024-01-03T09:30:00"');
    expect((put.body as Workflow).stages.map((s) => s.id)).toEqual(['stg::01-intake', 'stg::02-draft', 'stg::03-review']);
    const dialog = await screen.findByRole('dialog', { name: 'This workflow changed since you opened it' });
    expect(dialog.textContent).toContain('was changed elsewhere');

    fireEvent.click(within(dialog).getByRole('button', { name: 'Keep my edits to copy from' }));
    expect((screen.getByLabelText('Description') as HTMLTextAreaElement).value).toBe('Mine');
    expect(screen.getByRole('alert').textContent).toContain('Someone else saved this workflow meanwhile');
    // Saving now is the author's explicit choice, and says what it does.
    expect(screen.getByRole('button', { name: 'Save mine over the other change' })).toBeTruthy();
    expect(calls.filter((call) => call.method === 'PUT')).toHaveLength(1);
  });

  it('reloading after a conflict shows the stored draft and drops the edits', async () => {
    let current = stored;
    serve(() => json({ detail: 'changed elsewhere' }, 409), () => current);
    renderEditor();
    fireEvent.change(await screen.findByLabelText('Description'), { target: { value: 'Mine' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save draft' })));
    current = { ...stored, description: 'Theirs', updated: '2024-01-04T10:00:00' };
    const dialog = await screen.findByRole('dialog');
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Reload the stored draft' })));
    expect(((await screen.findByLabelText('Description')) as HTMLTextAreaElement).value).toBe('Theirs');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('No changes')).toBeTruthy();
  });

  it('shows each refused rule beside the field it names and marks the stage', async () => {
    serve(() =>
      json(
        {
          detail: [
            { loc: ['body', 'name'], msg: 'Name is too long', type: 'value_error' },
            { loc: ['body', 'stages', 0, 'goal'], msg: 'Goal is odd', type: 'value_error' },
          ],
        },
        422,
      ),
    );
    renderEditor();
    fireEvent.change(await screen.findByLabelText('Workflow name'), { target: { value: 'Brief!' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save draft' })));
    const name = screen.getByLabelText('Workflow name');
    expect(name.getAttribute('aria-invalid')).toBe('true');
    expect(document.getElementById(name.getAttribute('aria-describedby')!.split(' ').at(-1)!)?.textContent).toBe(
      'Name is too long',
    );
    expect(screen.getByLabelText('Goal').getAttribute('aria-invalid')).toBe('true');
    expect(stageOrder()[0]).toBe('1. Intake (needs attention)');
  });

  it('saves with Control+S only when there is something to save', async () => {
    const calls = serve((body) => json({ ...body, updated: '2024-01-05T08:00:00' }));
    renderEditor();
    await screen.findByLabelText('Description');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(calls.filter((call) => call.method === 'PUT')).toHaveLength(0);
    fireEvent.change(screen.getByLabelText('Description'), { target: { value: 'Mine' } });
    await act(async () => fireEvent.keyDown(window, { key: 's', ctrlKey: true }));
    expect(calls.filter((call) => call.method === 'PUT')).toHaveLength(1);
    expect(await screen.findByText('All changes saved')).toBeTruthy();
  });

  it('keeps unsaved edits of one stage while another is open', async () => {
    serve(() => json(stored));
    renderEditor();
    fireEvent.change(await screen.findByLabelText('Goal'), { target: { value: 'Know the client' } });
    fireEvent.click(screen.getByRole('button', { name: /^2\. Draft/ }));
    expect((screen.getByLabelText('Goal') as HTMLTextAreaElement).value).toBe('');
    fireEvent.click(screen.getByRole('button', { name: /^1\. Intake/ }));
    expect((screen.getByLabelText('Goal') as HTMLTextAreaElement).value).toBe('Know the client');
  });
});
