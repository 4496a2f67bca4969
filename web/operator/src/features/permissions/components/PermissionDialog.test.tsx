import { act, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type LiveRun, LiveRunsContext } from '../../runs';
import type { PermissionPrompts } from '../hooks/use-permission-prompts';
import { PermissionDialog, describeToolInput, shortcutDecision, type ShortcutKey } from './PermissionDialog';

function permissions(overrides: Partial<PermissionPrompts> = {}): PermissionPrompts {
  return {
    prompts: [
      { prompt_id: 'a', tool: 'Bash', tool_input: { command: 'rm -rf build', description: 'clean' }, reason: null },
      { prompt_id: 'b', tool: 'Write', tool_input: { file_path: '/p/x.md' }, reason: null },
    ],
    answering: null,
    error: null,
    health: 'connected',
    answer: vi.fn(),
    ...overrides,
  };
}

describe('describeToolInput', () => {
  it.each([
    { input: null, expected: { command: null, path: null, rest: null } },
    { input: { command: 'ls -la' }, expected: { command: 'ls -la', path: null, rest: null } },
    { input: { file_path: '/a/b.md', content: 'x' }, expected: { command: null, path: '/a/b.md', rest: '{\n  "content": "x"\n}' } },
    { input: { path: '/a' }, expected: { command: null, path: '/a', rest: null } },
    // A command that is not text is shown as JSON rather than lost.
    { input: { command: ['ls'] }, expected: { command: null, path: null, rest: '{\n  "command": [\n    "ls"\n  ]\n}' } },
    { input: { url: 'https://x' }, expected: { command: null, path: null, rest: '{\n  "url": "https://x"\n}' } },
  ])('shows $input readably', ({ input, expected }) => {
    expect(describeToolInput(input)).toEqual(expected);
  });
});

describe('the answer shortcuts', () => {
  const key = (code: string, more: Partial<ShortcutKey> = {}): ShortcutKey => ({
    code,
    altKey: true,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    repeat: false,
    ...more,
  });
  it.each([
    { why: 'Alt+A allows once', press: key('KeyA'), decision: 'allow-once' },
    { why: 'Alt+S allows for the session', press: key('KeyS'), decision: 'allow-session' },
    { why: 'Alt+D denies', press: key('KeyD'), decision: 'deny' },
    { why: 'a plain letter typed elsewhere answers nothing', press: key('KeyA', { altKey: false }), decision: null },
    { why: 'a held key answers nothing', press: key('KeyA', { repeat: true }), decision: null },
    { why: 'a chord with another modifier answers nothing', press: key('KeyD', { ctrlKey: true }), decision: null },
    { why: 'Alt+Shift answers nothing', press: key('KeyS', { shiftKey: true }), decision: null },
    { why: 'another key answers nothing', press: key('KeyQ'), decision: null },
  ])('$why', ({ press, decision }) => {
    expect(shortcutDecision(press)).toBe(decision);
  });
});

describe('the permission dialog', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shows the first prompt with the number waiting, and answers only once armed', () => {
    const state = permissions();
    render(<PermissionDialog permissions={state} />);

    const dialog = screen.getByRole('dialog', { name: 'The agent asks for permission' });
    expect(within(dialog).getByLabelText('Command').textContent).toBe('rm -rf build');
    expect(within(dialog).getByText('1 more request waiting after this one.')).toBeTruthy();
    const allow = within(dialog).getByRole('button', { name: 'Allow once' });
    // A click that lands as the dialog opens does nothing.
    allow.click();
    expect(state.answer).not.toHaveBeenCalled();

    act(() => {
      vi.advanceTimersByTime(1000);
    });
    within(dialog).getByRole('button', { name: 'Allow for this session' }).click();
    expect(state.answer).toHaveBeenCalledWith('allow-session');
  });

  it('cannot be dismissed with Escape', () => {
    const state = permissions();
    render(<PermissionDialog permissions={state} />);
    act(() => {
      screen.getByRole('dialog').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(state.answer).not.toHaveBeenCalled();
  });

  it('keeps its buttons disabled while an answer is being posted', () => {
    render(<PermissionDialog permissions={permissions({ answering: 'a' })} />);
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    for (const name of ['Allow once', 'Allow for this session', 'Deny']) {
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
  });

  it('is absent when nothing waits', () => {
    render(<PermissionDialog permissions={permissions({ prompts: [] })} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    { why: 'the run listing the prompt names its project', promptIds: ['x', 'a'], kind: 'stage', says: 'The agent working on acme-brief (stage run) asks to use Bash.' },
    { why: 'a chat reply says so', promptIds: ['a'], kind: 'chat', says: 'The agent working on acme-brief (chat reply) asks to use Bash.' },
    { why: 'a prompt no run lists still shows', promptIds: ['b'], kind: 'stage', says: 'The agent asks to use Bash.' },
  ] as Array<{ why: string; promptIds: string[]; kind: LiveRun['kind']; says: string }>)('$why', ({ promptIds, kind, says }) => {
    const runs: LiveRun[] = [
      { slug: 'other', stage_id: 's', kind: 'stage', state: 'running', started_at: '2026-01-02T10:00:00Z', ended_at: null, prompt_ids: [] },
      { slug: 'acme-brief', stage_id: '01-draft', kind, state: 'waiting', started_at: '2026-01-01T10:00:00Z', ended_at: null, prompt_ids: promptIds },
    ];
    render(
      <LiveRunsContext.Provider value={{ runs, health: 'connected' }}>
        <PermissionDialog permissions={permissions()} />
      </LiveRunsContext.Provider>,
    );
    expect(within(screen.getByRole('dialog')).getByText(/asks to use/).textContent).toBe(says);
  });

  it('answers by its shortcut only once armed, and names the shortcut in each button', () => {
    const state = permissions();
    render(<PermissionDialog permissions={state} />);
    const press = () =>
      act(() => {
        document.body.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyD', key: 'd', altKey: true, bubbles: true }));
      });
    press();
    expect(state.answer).not.toHaveBeenCalled();

    act(() => {
      vi.advanceTimersByTime(1000);
    });
    press();
    expect(state.answer).toHaveBeenCalledWith('deny');
    expect(screen.getByRole('button', { name: 'Deny' }).getAttribute('title')).toBe('Deny (Alt+D)');
    expect(screen.getByRole('button', { name: 'Allow once' }).getAttribute('aria-keyshortcuts')).toBe('Alt+A');
  });
});
