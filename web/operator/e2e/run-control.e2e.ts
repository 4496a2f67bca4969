// Run control against the real operator in headless Chromium: two projects
// running at once show live on the dashboard and in the navigation, a
// finished run's cost shows, Stop (button and shortcut) ends a turn as
// "stopped", and a stop withdraws the permission request that waited.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { missingPrerequisite, paths, startOperator, type RunningOperator } from './support/operator-server';
import { DashboardPage, PermissionDialogModel, ProjectPage } from './support/pages';
import { checkScreen } from './support/accessibility';

const FIRST = 'acme-brief';
const SECOND = 'globex-manual';
const skip = process.env.ORVIK_TESTS_WITHOUT_BROWSER !== undefined;

let operator: RunningOperator;
let browser: Browser;
let page: Page;

/** The steps the fake agent plays on its next start in the project's folder. */
async function scenario(slug: string, steps: unknown[]) {
  await writeFile(path.join(operator.projectFolder(slug), 'fake-scenario.json'), JSON.stringify(steps));
}

async function goOn(slug: string) {
  await writeFile(path.join(operator.projectFolder(slug), 'go-on.txt'), 'go');
}

/** A turn that writes a line, then waits until the test lets it go on (or stops it). */
const waitingTurn = (text: string, result: Record<string, unknown> = { result: 'success' }) => [
  { init: true },
  { text },
  { wait_for_file: 'go-on.txt' },
  { text: ' Done.' },
  result,
];

/** Waits for what the server changes in its own time; a loaded machine may be slow. */
const poll = <T>(read: () => Promise<T>) => expect.poll(read, { timeout: 20_000 });

// Each screen is checked with axe-core in light and dark as its pictures are taken.
const problems: string[] = [];
const shot = async (name: string, fullPage = true) => {
  problems.push(...(await checkScreen(page, path.join(paths.output, 'run-control'), name, fullPage)));
};

describe.skipIf(skip)('run control in the operator', () => {
  beforeAll(async () => {
    const missing = missingPrerequisite();
    if (missing) {
      throw new Error(`${missing} (or set ORVIK_TESTS_WITHOUT_BROWSER=1 to leave the browser flow untested)`);
    }
    operator = await startOperator({ configured: true });
    browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: ['--no-sandbox'] });
    page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
    page.setDefaultTimeout(20_000);
    await page.goto(operator.pageUrl);
    const dashboard = new DashboardPage(page);
    await page.getByText('No projects yet').waitFor();
    for (const [slug, client] of [
      [FIRST, 'Acme Corp'],
      [SECOND, 'Globex'],
    ] as const) {
      await dashboard.open();
      await dashboard.createProject(slug, client, /Client brief/);
      await page.getByRole('heading', { name: slug, level: 2 }).waitFor();
      await new ProjectPage(page).fillInput('Audience', 'procurement leads');
    }
  }, 90_000);

  afterAll(async () => {
    await browser?.close();
    await operator?.stop();
  });

  it("the dashboard and the navigation show every project's run live, and a finished run's cost", async () => {
    const project = new ProjectPage(page);
    const dashboard = new DashboardPage(page);
    for (const slug of [FIRST, SECOND]) {
      await scenario(
        slug,
        waitingTurn(`Working on ${slug}.`, {
          result: 'success',
          total_cost_usd: 0.0421,
          usage: { input_tokens: 1200, output_tokens: 340, cache_read_input_tokens: 5000, cache_creation_input_tokens: 0 },
          duration_ms: 8200,
          num_turns: 3,
        }),
      );
      await project.open(slug);
      await project.run();
      await project.transcript.getByText(`Working on ${slug}.`).waitFor();
    }

    await dashboard.open();
    for (const slug of [FIRST, SECOND]) {
      await poll(() => dashboard.row(slug).textContent()).toContain('running');
      await poll(() => dashboard.activeRuns().textContent()).toContain(slug);
    }
    await shot('1-dashboard-two-running');

    // Only the run stream can tell this page: it opened no stream of its own here.
    await goOn(FIRST);
    await poll(() => dashboard.row(FIRST).textContent()).toContain('finished');
    await poll(() => dashboard.row(FIRST).textContent()).toContain('$0.04');
    expect(await dashboard.row(SECOND).textContent()).toContain('running');
    await poll(() => dashboard.activeRuns().textContent()).not.toContain(FIRST);
    await shot('2-dashboard-one-finished');

    await project.open(FIRST);
    const usage = page.getByRole('table', { name: 'Usage per stage' });
    await poll(() => usage.textContent()).toContain('Draft');
    expect(await usage.textContent()).toContain('$0.04');
    await poll(() => project.transcript.textContent()).toContain('Usage: $0.04');
    await shot('3-project-usage');
  });

  it('Stop ends the running turn, shown as stopped, and the project runs again afterwards', async () => {
    const project = new ProjectPage(page);
    await project.open(SECOND);
    await project.transcript.getByText(`Working on ${SECOND}.`).waitFor();
    expect(await project.stopButton().getAttribute('title')).toContain('Ctrl+.');
    await project.stopButton().click();
    await project.waitForStopped();
    expect(await project.transcript.getByRole('alert').count()).toBe(0);
    expect(await project.stopButton().isDisabled()).toBe(true);
    await poll(() => page.getByRole('log', { name: 'Earlier turns' }).textContent()).toContain('Stopped');
    await shot('4-project-stopped');

    const dashboard = new DashboardPage(page);
    await dashboard.open();
    await poll(() => dashboard.row(SECOND).textContent()).toContain('stopped');

    // The shortcut does the same, from anywhere on the page.
    await scenario(SECOND, waitingTurn('Second try.'));
    await project.open(SECOND);
    await project.run();
    await project.transcript.getByText('Second try.').waitFor();
    await page.keyboard.press('Control+Period');
    await project.waitForStopped();
  });

  it('a stop while a permission request waits withdraws the request', async () => {
    const project = new ProjectPage(page);
    await scenario(SECOND, [
      { init: true },
      { text: 'Counting words.' },
      { permission: { tool_use_id: 'toolu_wc', tool_name: 'Bash', input: { command: 'wc -w draft.md' } } },
      { text: 'Counted.' },
      { result: 'success' },
    ]);
    await project.run();
    const permission = new PermissionDialogModel(page);
    await permission.dialog.waitFor();
    await poll(() => permission.dialog.textContent()).toContain(`The agent working on ${SECOND}`);
    await shot('5-permission-names-project', false);

    // The dialog covers the page; the shortcut still reaches the stop.
    await page.keyboard.press('Control+Period');
    await permission.dialog.waitFor({ state: 'detached' });
    await project.waitForStopped();
    expect(await project.transcript.textContent()).not.toContain('Counted.');
  });

  it('no screen has a serious or critical accessibility violation, in light or dark', () => {
    expect(problems).toEqual([]);
  });
});
