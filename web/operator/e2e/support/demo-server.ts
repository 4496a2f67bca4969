// The real operator as a newcomer starts it: a temporary HOME with nothing in
// it, no agent CLI on PATH, XDG_DATA_HOME unset; with --demo or without.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { paths, sanitizerOptions, waitForServing } from './operator-server';

export interface RunningDemo {
  url: string;
  pageUrl: string;
  home: string;
  /** Where the demo lands without XDG_DATA_HOME. */
  demoFolder: string;
  userConfig: string;
  stop: () => Promise<void>;
}

const SANITIZER_REPORT = /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:/;

export async function startNewcomerOperator(args: string[]): Promise<RunningDemo> {
  const home = await mkdtemp(path.join(tmpdir(), 'orvik-demo-'));
  const child = spawn(paths.operator, args, {
    env: {
      HOME: home,
      PATH: '/usr/local/bin:/usr/bin:/bin',
      WORKFLOW_OPERATOR_HEADLESS: '1',
      WORKFLOW_OPERATOR_FRONTEND_DIST: paths.frontEnd,
      // Quick enough for the test, still streamed word by word.
      ORVIK_DEMO_AGENT_PACE_MS: '5',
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
    demoFolder: path.join(home, '.local', 'share', 'orvik-workflow', 'demo'),
    userConfig: path.join(home, '.config', 'workflow-operator', 'config.json'),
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
