import { api } from '../../../lib/api-client';

/** One setup check, as the server reports it. */
export interface SetupCheck {
  name: string;
  ok: boolean;
  resolved_value: string | null;
  error: string | null;
  recovery_hint: string | null;
}

export interface SavedSettings {
  claude_binary: string;
  vault_root: string;
  display_name: string;
  knowledge_repo: string | null;
}

export const CHECK_ORDER = ['claude', 'vault', 'display_name', 'obsidian', 'knowledge_repo'] as const;
export type CheckKey = (typeof CHECK_ORDER)[number];

export interface OnboardingStatus {
  configured: boolean;
  saved: SavedSettings | null;
  checks: Partial<Record<CheckKey, SetupCheck>>;
}

/** The first call the page makes: it works with or without a saved configuration. */
export function getOnboardingStatus(signal?: AbortSignal): Promise<OnboardingStatus> {
  return api.get<OnboardingStatus>('/onboarding/status', signal);
}

export interface OnboardingChoices {
  claude_binary: string;
  vault_root: string;
  display_name: string;
  knowledge_repo: string | null;
}

/** Saves the wizard's choices; the server runs no check on save. */
export function saveOnboarding(choices: OnboardingChoices): Promise<void> {
  return api.post<void>('/onboarding/save', choices);
}

/**
 * The executable path of an agent check's "<path> (<version>)" value: the
 * text before the first " (", the same cut the server makes when it repairs
 * a stale path.
 */
export function agentExecutablePath(resolvedValue: string): string {
  const cut = resolvedValue.indexOf(' (');
  return cut === -1 ? resolvedValue : resolvedValue.slice(0, cut);
}

/**
 * The wizard's starting values: what is saved, else what the checks found.
 * The agent check's value is cut to its path so it can be saved as is.
 */
export function initialChoices(status: OnboardingStatus): OnboardingChoices {
  const found = (key: CheckKey) => status.checks[key]?.resolved_value ?? '';
  const claude = status.checks.claude?.resolved_value;
  return {
    claude_binary: status.saved?.claude_binary ?? (claude ? agentExecutablePath(claude) : ''),
    vault_root: status.saved?.vault_root ?? found('vault'),
    display_name: status.saved?.display_name ?? found('display_name'),
    knowledge_repo: status.saved?.knowledge_repo ?? (found('knowledge_repo') || null),
  };
}
