// The real builder, started headless for one test file: a temporary HOME with
// an empty vault, a knowledge repository and an installed playbook skill. The
// page gets its launch token from the address the builder prints, as the
// window would.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = fileURLToPath(new URL('../../../../', import.meta.url));
const BUILD = process.env.ORVIK_BUILD_DIR ?? path.join(REPO, 'build', 'debug');

export const paths = {
  builder: process.env.ORVIK_BUILDER_EXECUTABLE ?? path.join(BUILD, 'src', 'builder', 'workflow-builder'),
  frontEnd: fileURLToPath(new URL('../../dist', import.meta.url)),
  chromium: process.env.ORVIK_CHROMIUM ?? '/usr/bin/chromium',
  output: process.env.ORVIK_TEST_OUTPUT ?? path.join(BUILD, 'test-output', 'builder-browser'),
};

/** What is missing to run the browser flow, as a sentence, or null. */
export function missingPrerequisite(): string | null {
  const needed: Array<[string, string, string]> = [
    [paths.builder, 'the builder executable', 'run ./scripts/setup.sh debug'],
    [path.join(paths.frontEnd, 'index.html'), 'the built front end', 'run npm run build'],
    [paths.chromium, 'Chromium', 'install the chromium package (./scripts/setup.sh does)'],
  ];
  for (const [file, what, fix] of needed) {
    if (!existsSync(file)) return `${what} is missing at ${file}: ${fix}`;
  }
  return null;
}

// A playbook skill as the ingest reads it, with its prompts in the knowledge repository.
export const PLAYBOOK = 'playbook-client-intake';
const SKILL = `---
name: ${PLAYBOOK}
description: Intake and QA for a client
workflow_schema_version: 1
workflow:
  stages:
    - id: intake
      title: Intake
      input: ''
      output: intake.md
      prompt_ref: claude-ai/prompts.md#1-intake
    - id: qa
      title: QA review
      input: intake.md
      output: qa.md
      prompt_ref: claude-ai/prompts.md#2-qa-review
      is_gate: true
---
Skill text.
`;
const PROMPTS = '# Prompts\n## 1. Intake\nAsk the client about {{ inputs.client }}.\n## 2. QA Review\nCheck the brief.\n';

export interface RunningBuilder {
  pageUrl: string;
  home: string;
  vault: string;
  knowledgeRepo: string;
  workflowFolder: (id: string) => string;
  /** A project of the vault that pins `ref` ("client-brief@v1"). */
  pinProject: (slug: string, ref: string) => Promise<void>;
  stop: () => Promise<void>;
}

async function writeTree(root: string, files: Record<string, string>) {
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(root, name);
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, content);
  }
}

// What a sanitizer prints when the instrumented builder finds a fault.
const SANITIZER_REPORT = /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:/;

function waitForServing(child: ChildProcess): Promise<{ pageUrl: string; errors: () => string }> {
  return new Promise((resolve, reject) => {
    let output = '';
    let errors = '';
    const fail = (why: string) => reject(new Error(`${why}\nstdout: ${output}\nstderr: ${errors}`));
    child.stdout?.on('data', (chunk: Buffer) => {
      output += chunk.toString();
      const match = /serving on (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})\n/.exec(output);
      if (match) resolve({ pageUrl: match[1]!, errors: () => errors });
    });
    child.stderr?.on('data', (chunk: Buffer) => {
      errors += chunk.toString();
    });
    child.on('exit', (code) => fail(`the builder exited (${code}) before serving`));
    child.on('error', (error) => fail(`the builder could not start: ${error.message}`));
  });
}

function sanitizerOptions(): Record<string, string> {
  const options: Record<string, string> = {};
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
    const value = process.env[name];
    if (value) options[name] = value;
  }
  return options;
}

export async function startBuilder(): Promise<RunningBuilder> {
  const home = await mkdtemp(path.join(tmpdir(), 'orvik-builder-browser-'));
  const vault = path.join(home, 'orvik-vault');
  // Outside the places the setup looks for a clone, so the wizard has to be told.
  const knowledgeRepo = path.join(home, 'elsewhere', 'lorebank');
  await mkdir(path.join(vault, 'projects'), { recursive: true });
  await writeTree(knowledgeRepo, {
    'claude-ai/prompts.md': PROMPTS,
    'skills/playbook-brief/SKILL.md': '# Brief\n',
  });
  await writeTree(path.join(home, '.claude', 'skills', PLAYBOOK), { 'SKILL.md': SKILL });

  const child = spawn(paths.builder, [], {
    env: {
      HOME: home,
      PATH: '/usr/local/bin:/usr/bin:/bin',
      WORKFLOW_BUILDER_HEADLESS: '1',
      WORKFLOW_BUILDER_FRONTEND_DIST: paths.frontEnd,
      GIT_CONFIG_NOSYSTEM: '1',
      LANG: 'C.UTF-8',
      ...sanitizerOptions(),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const { pageUrl, errors } = await waitForServing(child);
  return {
    pageUrl,
    home,
    vault,
    knowledgeRepo,
    workflowFolder: (id) => path.join(vault, 'workflows', id),
    pinProject: (slug, ref) =>
      writeTree(path.join(vault, 'projects', slug), { 'index.md': `---\nclient: C\nworkflow_ref: ${ref}\n---\n` }),
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      await rm(home, { recursive: true, force: true });
      if (SANITIZER_REPORT.test(errors())) {
        throw new Error(`the builder's sanitizers reported a fault:\n${errors()}`);
      }
    },
  };
}
