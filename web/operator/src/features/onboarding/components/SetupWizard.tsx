import { Banner, Button, StatusLight, TextField } from '@orvik/design';
import { useState, type FormEvent } from 'react';
import { hasNativePickers, pickFile, pickFolder } from '../../../lib/native';
import { StartNewVault, TryDemo } from '../../demo';
import {
  initialChoices,
  saveOnboarding,
  type CheckKey,
  type OnboardingChoices,
  type OnboardingStatus,
  type SetupCheck,
} from '../api/onboarding';

type ChoiceKey = keyof OnboardingChoices;

interface Step {
  check: CheckKey;
  title: string;
  field?: ChoiceKey;
  label?: string;
  picker?: 'folder' | 'file';
  hint?: string;
}

const STEPS: Step[] = [
  {
    check: 'claude',
    title: 'Agent CLI',
    field: 'claude_binary',
    label: 'Path of the claude program',
    picker: 'file',
  },
  { check: 'vault', title: 'Vault folder', field: 'vault_root', label: 'Vault folder', picker: 'folder' },
  { check: 'display_name', title: 'Your name', field: 'display_name', label: 'Display name', hint: 'Shown as the approver of stages.' },
  {
    check: 'knowledge_repo',
    title: 'Knowledge repository',
    field: 'knowledge_repo',
    label: 'Knowledge repository folder',
    picker: 'folder',
    hint: 'Leave empty to use the copy inside the vault.',
  },
  { check: 'obsidian', title: 'Obsidian registration' },
];

function CheckLight({ status, check, checking }: { status: OnboardingStatus; check: CheckKey; checking: boolean }) {
  const result = status.checks[check];
  if (checking) return <StatusLight state="busy">checking</StatusLight>;
  if (!result) return <StatusLight state="idle">not reported</StatusLight>;
  return <StatusLight state={result.ok ? 'ok' : 'failed'}>{result.ok ? 'passed' : 'failed'}</StatusLight>;
}

/**
 * What a check found, or for a failing one what it tried and then why that
 * failed. A failing knowledge-repository check with nothing saved carries a
 * folder the server suggests, which nobody has tried yet.
 */
export function CheckOutcome({
  check,
  result,
  status,
}: {
  check: CheckKey;
  result: SetupCheck | undefined;
  status: OnboardingStatus;
}) {
  if (!result) return null;
  const value = result.resolved_value;
  if (result.ok) {
    return value ? (
      <p className="wizard-found">
        Found: <code>{value}</code>
      </p>
    ) : null;
  }
  const suggested = check === 'knowledge_repo' && value !== null && !status.saved?.knowledge_repo;
  return (
    <>
      {value && suggested ? (
        <p className="wizard-found">
          Suggested, not checked yet: <code>{value}</code>. Save to check it.
        </p>
      ) : null}
      {value && !suggested ? (
        <p className="wizard-error">
          Tried <code>{value}</code>, which could not be used{result.error ? `: ${result.error}` : '.'}
        </p>
      ) : null}
      {(!value || suggested) && result.error ? <p className="wizard-error">{result.error}</p> : null}
    </>
  );
}

/**
 * One step per check, each with its light, what was found, the error and the
 * hint; fields start from the saved or found values. Save sends the choices,
 * then the status is asked again to show what still fails.
 */
export function SetupWizard({
  status,
  checking,
  onSaved,
  onContinue,
}: {
  status: OnboardingStatus;
  checking: boolean;
  onSaved: () => void;
  onContinue?: () => void;
}) {
  const [choices, setChoices] = useState<OnboardingChoices>(() => initialChoices(status));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const native = hasNativePickers();

  const change = (key: ChoiceKey, value: string) => {
    setSaved(false);
    setChoices((previous) => ({ ...previous, [key]: value }));
  };

  const browse = async (step: Step) => {
    if (!step.field) return;
    const path = step.picker === 'folder' ? await pickFolder() : await pickFile();
    if (path) change(step.field, path);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setSaving(true);
    setError(null);
    try {
      const knowledge = choices.knowledge_repo?.trim() ?? '';
      await saveOnboarding({ ...choices, knowledge_repo: knowledge === '' ? null : knowledge });
      setSaved(true);
      onSaved();
    } catch (caught) {
      setError(caught instanceof Error ? caught.message : String(caught));
    } finally {
      setSaving(false);
    }
  };

  const stillFailing = Object.values(status.checks).filter((check) => check && !check.ok).length;

  return (
    <form onSubmit={submit} aria-label="Setup wizard" className="wizard">
      <ol className="wizard-steps">
        {STEPS.map((step, index) => {
          const result = status.checks[step.check];
          return (
            <li key={step.check} className="o-panel wizard-step" aria-labelledby={`step-${step.check}`}>
              <div className="wizard-step-head">
                <h3 id={`step-${step.check}`}>
                  {index + 1}. {step.title}
                </h3>
                <CheckLight status={status} check={step.check} checking={checking} />
              </div>
              <CheckOutcome check={step.check} result={result} status={status} />
              {result && !result.ok && result.recovery_hint ? (
                <p className="wizard-hint">{result.recovery_hint}</p>
              ) : null}
              {step.check === 'claude' && result && !result.ok ? <TryDemo /> : null}
              {step.field ? (
                <div className="wizard-field">
                  <TextField
                    label={step.label}
                    hint={step.hint}
                    value={choices[step.field] ?? ''}
                    onChange={(event) => change(step.field!, event.target.value)}
                    spellCheck={false}
                  />
                  {native && step.picker ? (
                    <Button onClick={() => void browse(step)} aria-label={`Choose ${step.label}`}>
                      Choose…
                    </Button>
                  ) : null}
                </div>
              ) : null}
              {step.check === 'vault' && result && !result.ok ? (
                <StartNewVault
                  folder={choices.vault_root}
                  onCreated={(vault) => {
                    change('vault_root', vault.vault_root);
                    // The new vault's own repository, found at its usual place.
                    change('knowledge_repo', '');
                  }}
                />
              ) : null}
            </li>
          );
        })}
      </ol>
      {error ? (
        <Banner tone="danger" role="alert" title="Could not save the settings">
          <p>{error}</p>
        </Banner>
      ) : null}
      {saved && !checking && status.configured ? (
        <Banner tone={stillFailing > 0 ? 'warn' : 'ok'} role="status" title="Settings saved">
          <p>
            {stillFailing > 0
              ? `${stillFailing} check${stillFailing === 1 ? '' : 's'} still fail${stillFailing === 1 ? 's' : ''}; see the steps above.`
              : 'Every check passes.'}
          </p>
        </Banner>
      ) : null}
      <div className="o-dialog-actions">
        <Button type="submit" tone="primary" disabled={saving || checking}>
          {saving ? 'Saving…' : 'Save settings'}
        </Button>
        {status.configured && onContinue ? (
          <Button onClick={onContinue} disabled={saving}>
            Continue to projects
          </Button>
        ) : null}
      </div>
    </form>
  );
}
