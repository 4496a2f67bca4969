// A translator's day against the real operator in headless Chromium: set up,
// create a project, run a stage with a permission prompt, chat, approve to a
// gate, override it, revert, and come back to a run that is still going.
// Screens are saved in light and dark for someone to look at.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { missingPrerequisite, paths, startOperator, type RunningOperator } from './support/operator-server';
import { DashboardPage, PermissionDialogModel, ProjectPage, SetupPage } from './support/pages';
import { checkScreen } from './support/accessibility';

const SLUG = 'acme-brief';
const skip = process.env.ORVIK_TESTS_WITHOUT_BROWSER !== undefined;

let operator: RunningOperator;
let browser: Browser;
let page: Page;

/** The steps the fake agent plays on its next start in the project folder. */
async function scenario(steps: unknown[]) {
  await writeFile(path.join(operator.projectFolder(SLUG), 'fake-scenario.json'), JSON.stringify(steps));
}

async function writeProjectFile(name: string, content: string) {
  await writeFile(path.join(operator.projectFolder(SLUG), name), content);
}

// A modal dialog covers the viewport only, so its screen is taken without scrolling.
// Each screen is checked with axe-core in light and dark as its pictures are taken.
const problems: string[] = [];
const shot = async (name: string, fullPage = true) => {
  problems.push(...(await checkScreen(page, paths.output, name, fullPage)));
};

describe.skipIf(skip)("a translator's day in the operator", () => {
  beforeAll(async () => {
    const missing = missingPrerequisite();
    if (missing) {
      throw new Error(`${missing} (or set ORVIK_TESTS_WITHOUT_BROWSER=1 to leave the browser flow untested)`);
    }
    operator = await startOperator();
    browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: ['--no-sandbox'] });
    page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
    page.setDefaultTimeout(20_000);
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await operator?.stop();
  });

  it('the wizard takes a fresh machine to a configured operator', async () => {
    await page.goto(operator.pageUrl);
    const setup = new SetupPage(page);
    await page.getByText('Not set up yet').waitFor();
    // The agent check's "<path> (<version>)" is cut to the path.
    expect(await setup.field('Path of the claude program').inputValue()).toBe(operator.agentPath);
    expect(await setup.field('Knowledge repository folder').inputValue()).toBe(operator.knowledgeRepo);
    await expect.poll(() => setup.step('Vault folder').textContent()).toContain('failed');
    await shot('1-setup-fresh');

    await setup.fill('Vault folder', operator.vault);
    await setup.fill('Display name', 'Ana Translator');
    await setup.save();

    await expect.poll(() => setup.step('Vault folder').textContent()).toContain('passed');
    await expect.poll(() => page.getByText('Set up for Ana Translator').count()).toBe(1);
    await shot('2-setup-saved');
    await setup.continueToProjects();
    await page.getByRole('heading', { name: 'Projects', level: 2 }).waitFor();
  });

  it('a new project is created from the catalogue and opens', async () => {
    const dashboard = new DashboardPage(page);
    await page.getByText('No projects yet').waitFor();
    await dashboard.createProject(SLUG, 'Acme Corp', /Client brief/);
    await page.getByRole('heading', { name: SLUG, level: 2 }).waitFor();
    expect(await new ProjectPage(page).currentStage().textContent()).toContain('Draft');
  });

  it('a run streams text and tool calls, and the permission answer reaches the agent', async () => {
    const project = new ProjectPage(page);
    await project.fillInput('Audience', 'procurement leads');
    await scenario([
      { init: true },
      { text: 'Reading the brief. ' },
      { tool_use: { id: 'toolu_read', name: 'Read', input: { file_path: 'brief.md' } } },
      { tool_result: { tool_use_id: 'toolu_read', content: 'the brief text' } },
      { permission: { tool_use_id: 'toolu_wc', tool_name: 'Bash', input: { command: 'wc -w draft.md' } } },
      { text: 'The draft is written to draft.md.' },
      { result: 'success' },
    ]);
    await project.run();

    const permission = new PermissionDialogModel(page);
    await permission.dialog.waitFor();
    expect(await permission.dialog.getByLabel('Command').textContent()).toBe('wc -w draft.md');
    await shot('3-permission', false);
    await permission.answer('Allow once');

    await project.waitForTurnEnd();
    const text = await project.transcript.textContent();
    expect(text).toContain('Reading the brief.');
    expect(text).toContain('The draft is written to draft.md.');
    const bash = project.transcript.locator('details').filter({ hasText: 'Bash' });
    await bash.locator('summary').click();
    // The agent's tool result carries the relay's decision.
    expect(await bash.textContent()).toMatch(/"behavior"\s*:\s*"allow"/);
    expect(await project.transcript.locator('details').filter({ hasText: 'Read' }).textContent()).toContain('brief.md');
    await shot('4-project-run');
  });

  it('a chat reply continues the conversation', async () => {
    const project = new ProjectPage(page);
    await scenario([{ init: true }, { text: 'Shortened the second section.' }, { result: 'success' }]);
    await project.chat('Please shorten the second section.');
    // The reply joins the conversation: its end is the second one shown.
    await project.waitForTurnEnd(2);
    const text = await project.transcript.textContent();
    expect(text).toContain('Please shorten the second section.');
    expect(text).toContain('Shortened the second section.');
  });

  it('a prompt draft is saved for the next run', async () => {
    const editor = page.getByLabel(/Prompt for the next run/);
    const rendered = await editor.inputValue();
    expect(rendered).toContain('procurement leads');
    await editor.fill(rendered + '\nKeep it under one page.');
    await page.getByRole('button', { name: 'Save prompt draft' }).click();
    await page.getByText('Draft saved').waitFor();
    await expect.poll(() => editor.inputValue()).toContain('Keep it under one page.');
  });

  it('approving reaches the gate; a blocked gate is overridden with a reason', async () => {
    const project = new ProjectPage(page);
    await project.approve('First draft done.');
    await expect.poll(() => project.currentStage().textContent()).toContain('Review');

    await writeProjectFile('review.md', '# Review\n\nThe glossary is missing.\n\nVerdict: BLOCKED\n');
    await project.approve('Review finished.');
    const gate = project.gateBlocked();
    await gate.waitFor();
    expect(await gate.textContent()).toContain('BLOCKED');
    expect(await gate.getByLabel('Verdict excerpt').textContent()).toContain('The glossary is missing.');
    await gate.getByLabel(/Reason for the override/).fill('Client accepts the missing glossary.');
    expect(await gate.textContent()).toContain('36 / 600');
    await shot('5-gate-blocked');

    await project.override('Client accepts the missing glossary.');
    await expect.poll(() => project.currentStage().textContent()).toContain('Hand-off');
  });

  it('reverting goes back to an earlier stage', async () => {
    const project = new ProjectPage(page);
    await project.revertTo('Draft', 'The client changed the audience.');
    await expect.poll(() => project.currentStage().textContent()).toContain('Draft');
  });

  it('leaving a running stage and coming back resumes its stream', async () => {
    const project = new ProjectPage(page);
    await scenario([
      { init: true },
      { text: 'Working on the new audience. ' },
      { wait_for_file: 'go-on.txt' },
      { text: 'Finished the rewrite.' },
      { result: 'success' },
    ]);
    await project.run();
    await project.transcript.getByText('Working on the new audience.').waitFor();

    const dashboard = new DashboardPage(page);
    await dashboard.open();
    await expect.poll(() => dashboard.row(SLUG).textContent()).toContain('running');
    await shot('6-dashboard');

    await dashboard.row(SLUG).getByRole('link', { name: SLUG }).click();
    await project.transcript.getByText('Working on the new audience.').waitFor();
    await writeProjectFile('go-on.txt', 'go');
    await project.waitForTurnEnd();
    expect(await project.transcript.textContent()).toContain('Finished the rewrite.');
    // Exactly one copy: the replay does not double what was shown.
    expect(await project.transcript.getByText('Working on the new audience.').count()).toBe(1);
    await shot('7-project-resumed');
  });

  it('no screen has a serious or critical accessibility violation, in light or dark', () => {
    expect(problems).toEqual([]);
  });
});
