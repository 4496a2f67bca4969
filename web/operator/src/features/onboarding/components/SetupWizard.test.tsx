import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { agentExecutablePath, initialChoices, type CheckKey, type OnboardingStatus, type SetupCheck } from '../api/onboarding';
import { CheckOutcome, SetupWizard } from './SetupWizard';

const check = (name: string, ok: boolean, resolved_value: string | null, error: string | null = null) => ({
  name,
  ok,
  resolved_value,
  error,
  recovery_hint: null,
});

const fresh: OnboardingStatus = {
  configured: false,
  saved: null,
  checks: {
    claude: check('claude binary', true, '/opt/claude code/bin/claude (2.1.0 (build 7))'),
    vault: check('orvik-vault', false, null, 'Vault path not set'),
    display_name: check('display name', true, 'Ana'),
    obsidian: check('Obsidian vault', false, null, 'Vault root not configured yet'),
    knowledge_repo: check('knowledge repo', false, '/home/ana/code/lorebank', 'Could not locate lorebank'),
  },
};

describe("the agent check's value", () => {
  it.each([
    ['/usr/local/bin/claude (2.1.0 (build 7))', '/usr/local/bin/claude'],
    ['/usr/local/bin/claude', '/usr/local/bin/claude'],
    ['/opt/claude code/bin/claude (2.1.0)', '/opt/claude code/bin/claude'],
    ['/opt/a(b)/claude (1.0)', '/opt/a(b)/claude'],
    ['', ''],
  ])('%s is saved as %s', (value, path) => {
    expect(agentExecutablePath(value)).toBe(path);
  });
});

describe('the wizard', () => {
  it('starts from what the checks found, the agent cut to its path', () => {
    expect(initialChoices(fresh)).toEqual({
      claude_binary: '/opt/claude code/bin/claude',
      vault_root: '',
      display_name: 'Ana',
      knowledge_repo: '/home/ana/code/lorebank',
    });
  });

  it('prefers the saved configuration to what the checks found', () => {
    const saved = {
      ...fresh,
      configured: true,
      saved: { claude_binary: '/saved/claude', vault_root: '/v', display_name: 'Bo', knowledge_repo: null },
    };
    expect(initialChoices(saved)).toEqual({
      claude_binary: '/saved/claude',
      vault_root: '/v',
      display_name: 'Bo',
      knowledge_repo: '/home/ana/code/lorebank',
    });
  });

  it('saves the choices, an empty knowledge repository as null, then asks the status again', async () => {
    const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => new Response(null, { status: 204 }));
    vi.stubGlobal('fetch', fetchMock);
    const onSaved = vi.fn();
    render(<SetupWizard status={fresh} checking={false} onSaved={onSaved} />);

    fireEvent.change(screen.getByLabelText('Vault folder'), { target: { value: '/home/ana/orvik-vault' } });
    fireEvent.change(screen.getByLabelText('Knowledge repository folder'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save settings' }));

    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('/api/onboarding/save');
    expect(JSON.parse(String(init?.body))).toEqual({
      claude_binary: '/opt/claude code/bin/claude',
      vault_root: '/home/ana/orvik-vault',
      display_name: 'Ana',
      knowledge_repo: null,
    });
  });

  it("shows the server's reason when saving fails, and stays on the form", async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(JSON.stringify({ detail: 'Permission denied' }), { status: 500 })),
    );
    const onSaved = vi.fn();
    render(<SetupWizard status={fresh} checking={false} onSaved={onSaved} />);

    fireEvent.click(screen.getByRole('button', { name: 'Save settings' }));

    expect((await screen.findByRole('alert')).textContent).toContain('Permission denied');
    expect(onSaved).not.toHaveBeenCalled();
  });

  it("shows each step's light, error and what was found", () => {
    render(<SetupWizard status={fresh} checking={false} onSaved={() => {}} />);
    const vault = screen.getByRole('listitem', { name: '2. Vault folder' });
    expect(vault.textContent).toContain('failed');
    expect(vault.textContent).toContain('Vault path not set');
    const agent = screen.getByRole('listitem', { name: '1. Agent CLI' });
    expect(agent.textContent).toContain('passed');
    expect(agent.textContent).toContain('/opt/claude code/bin/claude (2.1.0 (build 7))');
  });
});

describe('what a check says it found or tried', () => {
  const statusWith = (savedRepo: string | null): OnboardingStatus => ({
    configured: savedRepo !== null,
    saved: savedRepo === null ? null : { claude_binary: '/c', vault_root: '/v', display_name: 'Ana', knowledge_repo: savedRepo },
    checks: {},
  });
  const result = (ok: boolean, value: string | null, error: string | null): SetupCheck => ({
    name: 'knowledge repo',
    ok,
    resolved_value: value,
    error,
    recovery_hint: null,
  });

  it.each([
    { why: 'a passing check names what it found', check: 'vault', ok: true, value: '/v', error: null, saved: '/k', says: 'Found: /v' },
    {
      why: 'a failing check says what it tried, then why it failed',
      check: 'knowledge_repo',
      ok: false,
      value: '/k',
      error: 'prompts.md missing',
      saved: '/k',
      says: 'Tried /k, which could not be used: prompts.md missing',
    },
    {
      why: 'a folder suggested while nothing is saved is not called found',
      check: 'knowledge_repo',
      ok: false,
      value: '/home/ana/code/lorebank',
      error: 'Could not locate lorebank',
      saved: null,
      says: 'Suggested, not checked yet: /home/ana/code/lorebank. Save to check it.Could not locate lorebank',
    },
    { why: 'a failure with nothing tried says only why', check: 'vault', ok: false, value: null, error: 'Vault path not set', saved: null, says: 'Vault path not set' },
  ] as Array<{ why: string; check: CheckKey; ok: boolean; value: string | null; error: string | null; saved: string | null; says: string }>)(
    '$why',
    ({ check, ok, value, error, saved, says }) => {
      const { container } = render(<CheckOutcome check={check} result={result(ok, value, error)} status={statusWith(saved)} />);
      expect(container.textContent).toBe(says);
      expect(container.textContent).not.toMatch(ok ? /Tried/ : /Found/);
    },
  );
});
