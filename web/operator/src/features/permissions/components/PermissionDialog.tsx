import { Banner, Button, Dialog } from '@orvik/design';
import { useEffect, useState } from 'react';
import { runAskingFor, type LiveRun, useLiveRuns } from '../../runs';
import type { PermissionDecision, PermissionPrompt } from '../api/permissions';
import type { PermissionPrompts } from '../hooks/use-permission-prompts';

// The buttons stay disabled this long after a prompt appears, so a click or
// key meant for the page underneath cannot answer it.
const ARMING_DELAY_MS = 600;

// Each answer has a chord with Alt, which no typing or page shortcut produces
// on its own; held keys (repeats) never answer, and the chords work only once
// the dialog is armed.
export const ANSWER_SHORTCUTS: ReadonlyArray<{ code: string; decision: PermissionDecision; aria: string; text: string }> = [
  { code: 'KeyA', decision: 'allow-once', aria: 'Alt+A', text: 'Alt+A' },
  { code: 'KeyS', decision: 'allow-session', aria: 'Alt+S', text: 'Alt+S' },
  { code: 'KeyD', decision: 'deny', aria: 'Alt+D', text: 'Alt+D' },
];

export interface ShortcutKey {
  code: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

/** The answer a key press gives, or null; by physical key, so every layout has the same chords. */
export function shortcutDecision(key: ShortcutKey): PermissionDecision | null {
  if (!key.altKey || key.ctrlKey || key.metaKey || key.shiftKey || key.repeat) return null;
  return ANSWER_SHORTCUTS.find((shortcut) => shortcut.code === key.code)?.decision ?? null;
}

function shortcutOf(decision: PermissionDecision) {
  return ANSWER_SHORTCUTS.find((shortcut) => shortcut.decision === decision)!;
}

/** The tool input as a reader expects it: a command as a command, a path as a path, the rest as JSON. */
export function describeToolInput(input: Record<string, unknown> | null): {
  command: string | null;
  path: string | null;
  rest: string | null;
} {
  if (!input) return { command: null, path: null, rest: null };
  const { command, file_path: filePath, path, ...others } = input;
  const restKeys = { ...others } as Record<string, unknown>;
  const commandText = typeof command === 'string' ? command : null;
  if (command !== undefined && commandText === null) restKeys.command = command;
  const pathText = typeof filePath === 'string' ? filePath : typeof path === 'string' ? path : null;
  if (filePath !== undefined && typeof filePath !== 'string') restKeys.file_path = filePath;
  if (path !== undefined && (typeof path !== 'string' || pathText !== path)) restKeys.path = path;
  return {
    command: commandText,
    path: pathText,
    rest: Object.keys(restKeys).length > 0 ? JSON.stringify(restKeys, null, 2) : null,
  };
}

/** Which project's agent asks, from the run that lists the prompt. */
function Asker({ run }: { run: LiveRun | undefined }) {
  if (!run) return <>The agent</>;
  return (
    <>
      The agent working on <strong className="permission-project">{run.slug}</strong>{' '}
      <span className="muted">({run.kind === 'chat' ? 'chat reply' : 'stage run'})</span>
    </>
  );
}

function PromptBody({ prompt }: { prompt: PermissionPrompt }) {
  const input = describeToolInput(prompt.tool_input);
  const run = runAskingFor(useLiveRuns().runs, prompt.prompt_id);
  return (
    <div className="permission-body">
      <p>
        <Asker run={run} /> asks to use <strong className="permission-tool">{prompt.tool}</strong>.
      </p>
      {prompt.reason ? <p className="muted">{prompt.reason}</p> : null}
      {input.command !== null ? (
        <>
          <p className="permission-label">Command</p>
          <pre className="permission-command" aria-label="Command">
            <code>{input.command}</code>
          </pre>
        </>
      ) : null}
      {input.path !== null ? (
        <p>
          <span className="permission-label">File </span>
          <code aria-label="Path">{input.path}</code>
        </p>
      ) : null}
      {input.rest !== null ? (
        <pre className="permission-json" aria-label="Tool input">
          {input.rest}
        </pre>
      ) : null}
    </div>
  );
}

/** The global, modal permission dialog: one prompt at a time, with the number waiting behind it. */
export function PermissionDialog({ permissions }: { permissions: PermissionPrompts }) {
  const prompt = permissions.prompts[0];
  const [armedFor, setArmedFor] = useState<string | null>(null);
  const promptId = prompt?.prompt_id ?? null;

  useEffect(() => {
    if (promptId === null) return;
    const timer = setTimeout(() => setArmedFor(promptId), ARMING_DELAY_MS);
    return () => clearTimeout(timer);
  }, [promptId]);

  const disabled = !prompt || armedFor !== prompt.prompt_id || permissions.answering !== null;
  const { answer } = permissions;
  useEffect(() => {
    if (disabled) return;
    const onKey = (event: KeyboardEvent) => {
      const decision = shortcutDecision(event);
      if (decision === null) return;
      event.preventDefault();
      event.stopPropagation();
      answer(decision);
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [disabled, answer]);

  if (!prompt) return null;
  const waiting = permissions.prompts.length - 1;
  const keys = (decision: PermissionDecision, label: string) => ({
    'aria-keyshortcuts': shortcutOf(decision).aria,
    title: `${label} (${shortcutOf(decision).text})`,
  });
  return (
    <Dialog
      open
      title="The agent asks for permission"
      description={waiting > 0 ? `${waiting} more request${waiting === 1 ? '' : 's'} waiting after this one.` : undefined}
      initialFocus="content"
      className="permission-dialog"
      actions={
        <>
          <Button tone="danger" disabled={disabled} onClick={() => permissions.answer('deny')} {...keys('deny', 'Deny')}>
            Deny
          </Button>
          <Button
            disabled={disabled}
            onClick={() => permissions.answer('allow-session')}
            {...keys('allow-session', 'Allow for this session')}
          >
            Allow for this session
          </Button>
          <Button
            tone="primary"
            disabled={disabled}
            onClick={() => permissions.answer('allow-once')}
            {...keys('allow-once', 'Allow once')}
          >
            Allow once
          </Button>
        </>
      }
    >
      <PromptBody prompt={prompt} />
      {permissions.error ? (
        <Banner tone="danger" role="alert">
          <p>{permissions.error}</p>
        </Banner>
      ) : null}
    </Dialog>
  );
}
