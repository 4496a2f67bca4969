import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OnboardingStatus } from '../api/onboarding';
import { SetupWizard } from './SetupWizard';

const check = (name: string, ok: boolean, resolved_value: string | null, error: string | null = null) => ({
  name,
  ok,
  resolved_value,
  error,
  recovery_hint: null,
});

function newcomer(agentFound: boolean, vaultFound: boolean): OnboardingStatus {
  return {
    configured: false,
    saved: null,
    checks: {
      claude: agentFound
        ? check('claude binary', true, '/usr/bin/claude (2.1.0)')
        : check('claude binary', false, null, '`claude` not found'),
      vault: vaultFound ? check('orvik-vault', true, '/v') : check('orvik-vault', false, null, 'Vault path not set'),
      display_name: check('display name', true, 'Ana'),
      obsidian: check('Obsidian vault', false, null, 'Vault root not configured yet'),
      knowledge_repo: check('knowledge repo', false, '/home/ana/old/lorebank', 'Could not locate lorebank'),
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("a newcomer's wizard", () => {
  it.each([
    { agentFound: false, vaultFound: false, demo: true, newVault: true },
    { agentFound: true, vaultFound: false, demo: false, newVault: true },
    { agentFound: false, vaultFound: true, demo: true, newVault: false },
    { agentFound: true, vaultFound: true, demo: false, newVault: false },
  ])(
    'with the agent found $agentFound and the vault found $vaultFound offers the demo: $demo, a new vault: $newVault',
    ({ agentFound, vaultFound, demo, newVault }) => {
      render(<SetupWizard status={newcomer(agentFound, vaultFound)} checking={false} onSaved={() => {}} />);
      const agent = screen.getByRole('listitem', { name: '1. Agent CLI' });
      expect(within(agent).queryByRole('button', { name: 'Try the demo' }) !== null).toBe(demo);
      const vault = screen.getByRole('listitem', { name: '2. Vault folder' });
      expect(within(vault).queryByRole('button', { name: 'Start a new vault' }) !== null).toBe(newVault);
    },
  );

  it('a new vault fills the vault field and leaves the knowledge repository to the vault', async () => {
    const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
      if (url === '/api/onboarding/new-vault') {
        const { folder } = JSON.parse(String(init?.body)) as { folder: string };
        return new Response(
          JSON.stringify({
            vault_root: folder,
            knowledge_repo: `${folder}/_system/repos/lorebank`,
            workflow_ref: 'translation-job@v1',
            git_repository: true,
          }),
          { status: 201 },
        );
      }
      return new Response(null, { status: 204 });
    });
    vi.stubGlobal('fetch', fetchMock);
    render(<SetupWizard status={newcomer(true, false)} checking={false} onSaved={() => {}} />);
    fireEvent.change(screen.getByLabelText('Vault folder'), { target: { value: ' /home/ana/team-vault ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start a new vault' }));
    expect((await screen.findByRole('status')).textContent).toContain('translation-job@v1');
    expect((screen.getByLabelText('Vault folder') as HTMLInputElement).value).toBe('/home/ana/team-vault');
    expect((screen.getByLabelText('Knowledge repository folder') as HTMLInputElement).value).toBe('');

    fireEvent.click(screen.getByRole('button', { name: 'Save settings' }));
    await waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(2));
    expect(JSON.parse(String(fetchMock.mock.calls[1]![1]?.body))).toMatchObject({
      vault_root: '/home/ana/team-vault',
      knowledge_repo: null,
    });
  }, 15_000);

  it("shows the server's reason when the folder already holds files", async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(JSON.stringify({ detail: "'/home/ana' already holds files" }), { status: 400 })),
    );
    render(<SetupWizard status={newcomer(true, false)} checking={false} onSaved={() => {}} />);
    fireEvent.change(screen.getByLabelText('Vault folder'), { target: { value: '/home/ana' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start a new vault' }));
    expect((await screen.findByRole('alert')).textContent).toContain('already holds files');
    expect((screen.getByLabelText('Vault folder') as HTMLInputElement).value).toBe('/home/ana');
  }, 15_000);
});
