// The real operator, started headless for one test file: a temporary HOME
// with a vault holding one workflow, a knowledge repository where the setup
// checks look for one, and our fake agent CLI as `claude` on PATH.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = fileURLToPath(new URL('../../../../', import.meta.url));
const BUILD = process.env.ORVIK_BUILD_DIR ?? path.join(REPO, 'build', 'debug');

export const paths = {
  operator: process.env.ORVIK_OPERATOR_EXECUTABLE ?? path.join(BUILD, 'src', 'operator', 'workflow-operator'),
  fakeAgent: process.env.ORVIK_FAKE_CLAUDE ?? path.join(BUILD, 'tests', 'agent', 'fake_claude'),
  frontEnd: fileURLToPath(new URL('../../dist', import.meta.url)),
  chromium: process.env.ORVIK_CHROMIUM ?? '/usr/bin/chromium',
  output: process.env.ORVIK_TEST_OUTPUT ?? path.join(BUILD, 'test-output', 'operator-browser'),
};

/** What is missing to run the browser tests, as a sentence, or null. */
export function missingPrerequisite(): string | null {
  const needed: Array<[string, string, string]> = [
    [paths.operator, 'the operator executable', 'run ./scripts/setup.sh debug'],
    [paths.fakeAgent, 'the fake agent CLI', 'run ./scripts/setup.sh debug'],
    [path.join(paths.frontEnd, 'index.html'), 'the built front end', 'run npm run build'],
    [paths.chromium, 'Chromium', 'install the chromium package (./scripts/setup.sh does)'],
  ];
  for (const [file, what, fix] of needed) {
    if (!existsSync(file)) return `${what} is missing at ${file}: ${fix}`;
  }
  return null;
}

const WORKFLOW = `---
id: demo
name: Client brief
description: Draft, QA review and hand-off
schema_version: 1
capability_pack: documents
created: 2024-01-02
updated: 2024-01-03T09:30:00
stages:
- 01-draft.md
- 02-review.md
- 03-handoff.md
---
`;

const STAGES: Record<string, string> = {
  '01-draft.md': `---
name: Draft
goal: Write the first draft of the brief for the client.
operator_inputs:
- key: audience
  label: Audience
  type: short_text
  required: true
  options: []
- key: tone
  label: Tone
  type: select
  required: false
  options:
  - formal
  - friendly
artifact_inputs: []
artifact_outputs:
- draft.md
gate: false
capability_pack_override: null
---

Write a brief for {{ inputs.audience }} in a {{ inputs.tone }} tone.
`,
  '02-review.md': `---
name: Review
goal: Check the draft for gaps and contradictions.
operator_inputs: []
artifact_inputs:
- draft.md
artifact_outputs:
- review.md
gate: true
capability_pack_override: null
---

Review the draft and end with a verdict.
`,
  '03-handoff.md': `---
name: Hand-off
goal: Prepare the hand-off note.
operator_inputs: []
artifact_inputs:
- review.md
artifact_outputs:
- handoff.md
gate: false
capability_pack_override: null
---

Write the hand-off note.
`,
};

export interface RunningOperator {
  url: string;
  /** The root with the launch token: the address the window would open. */
  pageUrl: string;
  home: string;
  vault: string;
  knowledgeRepo: string;
  agentPath: string;
  projectFolder: (slug: string) => string;
  stop: () => Promise<void>;
}

async function writeTree(root: string, files: Record<string, string>) {
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(root, name);
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, content);
  }
}

// What a sanitizer prints when the instrumented operator the tests run finds a
// fault (a leak report comes at exit).
const SANITIZER_REPORT = /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:/;

// The address the operator prints: its root with the launch token, which the
// page trades for a cookie on its first request; its standard error all along.
export function waitForServing(child: ChildProcess): Promise<{ url: string; pageUrl: string; errors: () => string }> {
  return new Promise((resolve, reject) => {
    let output = '';
    let errors = '';
    const fail = (why: string) => reject(new Error(`${why}\nstdout: ${output}\nstderr: ${errors}`));
    child.stdout?.on('data', (chunk: Buffer) => {
      output += chunk.toString();
      const match = /serving on ((http:\/\/127\.0\.0\.1:\d+)\/\?token=[0-9a-f]{64})\n/.exec(output);
      if (match) resolve({ url: match[2]!, pageUrl: match[1]!, errors: () => errors });
    });
    child.stderr?.on('data', (chunk: Buffer) => {
      errors += chunk.toString();
    });
    child.on('exit', (code) => fail(`the operator exited (${code}) before serving`));
    child.on('error', (error) => fail(`the operator could not start: ${error.message}`));
  });
}

export function sanitizerOptions(): Record<string, string> {
  const options: Record<string, string> = {};
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
    const value = process.env[name];
    if (value) options[name] = value;
  }
  return options;
}

export interface StartOptions {
  /** Writes the configuration first, so the page opens on the dashboard. */
  configured?: boolean;
  /** More files under the temporary home, by path relative to it (playbooks, the export script). */
  homeFiles?: Record<string, string>;
  /** Executable scripts put on the operator's search path, by program name (launchers, `uv`). */
  programs?: Record<string, string>;
  /** Runs once the home and vault are written, before the operator starts (to put the vault under git). */
  beforeStart?: (home: string, vault: string) => Promise<void>;
}

export async function startOperator(options: StartOptions = {}): Promise<RunningOperator> {
  const home = await mkdtemp(path.join(tmpdir(), 'orvik-browser-'));
  const vault = path.join(home, 'orvik-vault');
  const knowledgeRepo = path.join(home, 'code', 'lorebank');
  await writeTree(path.join(vault, 'workflows', 'demo'), {
    'workflow.md': WORKFLOW,
    ...Object.fromEntries(Object.entries(STAGES).map(([name, text]) => [`stages/${name}`, text])),
  });
  await mkdir(path.join(vault, 'projects'), { recursive: true });
  await writeTree(knowledgeRepo, {
    'claude-ai/prompts.md': '# Prompts\n',
    'skills/playbook-brief/SKILL.md': '# Brief\n',
  });
  const bin = path.join(home, 'bin');
  await mkdir(bin);
  const agentPath = path.join(bin, 'claude');
  await symlink(paths.fakeAgent, agentPath);
  await chmod(agentPath, 0o755);
  await writeTree(home, options.homeFiles ?? {});
  for (const [name, script] of Object.entries(options.programs ?? {})) {
    const program = path.join(bin, name);
    await writeFile(program, script);
    await chmod(program, 0o755);
  }

  if (options.configured) {
    await writeTree(path.join(home, '.config', 'workflow-operator'), {
      'config.json': JSON.stringify({
        claude_binary: agentPath,
        vault_root: vault,
        display_name: 'Ana Translator',
        knowledge_repo: knowledgeRepo,
      }),
    });
  }

  await options.beforeStart?.(home, vault);

  const child = spawn(paths.operator, [], {
    env: {
      HOME: home,
      PATH: `${bin}:/usr/local/bin:/usr/bin:/bin`,
      WORKFLOW_OPERATOR_HEADLESS: '1',
      WORKFLOW_OPERATOR_FRONTEND_DIST: paths.frontEnd,
      GIT_CONFIG_NOSYSTEM: '1',
      LANG: 'C.UTF-8',
      ...sanitizerOptions(),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const { url, pageUrl, errors } = await waitForServing(child);
  return {
    url,
    pageUrl,
    home,
    vault,
    knowledgeRepo,
    agentPath,
    projectFolder: (slug) => path.join(vault, 'projects', slug),
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      await rm(home, { recursive: true, force: true });
      if (SANITIZER_REPORT.test(errors())) {
        throw new Error(`the operator's sanitizers reported a fault:\n${errors()}`);
      }
    },
  };
}
