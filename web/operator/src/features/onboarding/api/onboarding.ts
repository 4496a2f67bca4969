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
