// The demo as a newcomer sees it, against the real operator and its demo
// agent (no fake): the dashboard, a streamed run with a permission answered,
// chat, approval, the QA gate blocked and then passed after a re-run, the
// demo started afresh and left; then "Try the demo" and "Start a new vault"
// from the first-run wizard of an operator started without --demo.
// Screens are saved in light and dark for someone to look at.
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startNewcomerOperator, type RunningDemo } from './support/demo-server';
import { missingPrerequisite, paths } from './support/operator-server';
import { checkScreen } from './support/accessibility';
import { DashboardPage, PermissionDialogModel, ProjectPage, SetupPage } from './support/pages';

const LEAFLET = 'lindqvist-aftercare-leaflet';
const skip = process.env.ORVIK_TESTS_WITHOUT_BROWSER !== undefined;
const output = path.join(paths.output, 'demo');

let browser: Browser;
let page: Page;

// Each screen is checked with axe-core in light and dark as its pictures are taken.
const problems: string[] = [];
const shot = async (name: string, fullPage = true) => {
  problems.push(...(await checkScreen(page, output, name, fullPage)));
};

function demoBanner() {
  return page.getByRole('status', { name: 'Demo' });
}

describe.skipIf(skip)('the demo, started with --demo', () => {
  let operator: RunningDemo;

  beforeAll(async () => {
    const missing = missingPrerequisite();
    if (missing) {
      throw new Error(`${missing} (or set ORVIK_TESTS_WITHOUT_BROWSER=1 to leave the browser flow untested)`);
    }
    operator = await startNewcomerOperator(['--demo']);
    browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: ['--no-sandbox'] });
    page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
    page.setDefaultTimeout(20_000);
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await operator?.stop();
  });

  it('opens on the dashboard with its two sample projects and the banner', async () => {
    await page.goto(operator.pageUrl);
    await page.getByRole('heading', { name: 'Projects', level: 2 }).waitFor();
    await demoBanner().waitFor();
    expect(await demoBanner().textContent()).toContain(operator.demoFolder);
    const dashboard = new DashboardPage(page);
    await dashboard.row(LEAFLET).waitFor();
    await dashboard.row('nordlys-trail-jacket').waitFor();
    expect(await dashboard.row(LEAFLET).textContent()).toContain('Translation');
    expect(await dashboard.row('nordlys-trail-jacket').textContent()).toContain('Brief');
    await shot('demo-1-dashboard');
  });

  it('a run streams the draft, asks for its shell command and writes the file', async () => {
    const project = new ProjectPage(page);
    await project.open(LEAFLET);
    await demoBanner().waitFor();
    await project.run();
    const permission = new PermissionDialogModel(page);
    await permission.dialog.waitFor();
    expect(await permission.dialog.getByLabel('Command').textContent()).toBe('wc -w source.md');
    await shot('demo-2-permission', false);
    await permission.answer('Allow once');

    await project.waitForTurnEnd();
    const text = await project.transcript.textContent();
    expect(text).toContain('The source has');
    expect(text).toContain('Pflege Ihrer Zähne nach einer Füllung');
    const written = await readFile(path.join(operator.demoFolder, 'vault', 'projects', LEAFLET, 'translation.md'), 'utf8');
    expect(written).toContain('Füllung');
    await shot('demo-3-run');
  });

  it('answers a chat reply in the same conversation', async () => {
    const project = new ProjectPage(page);
    await project.chat('Could you make it shorter?');
    await project.waitForTurnEnd(2);
    expect(await project.transcript.textContent()).toContain('I will tighten it');
  });

  it('the QA gate blocks after the first review and passes after a re-run', async () => {
    const project = new ProjectPage(page);
    await project.approve('Translation done.');
    await expect.poll(() => project.currentStage().textContent()).toContain('QA review');
    await project.run();
    await project.waitForTurnEnd();
    await project.approve('Review done.');
    const gate = project.gateBlocked();
    await gate.waitFor();
    expect(await gate.getByLabel('Verdict excerpt').textContent()).toContain('1.450 ppm');
    await shot('demo-4-gate-blocked');

    await gate.getByRole('button', { name: 'Re-run the gate stage' }).click();
    await expect.poll(() => project.transcript.getByText(/Turn complete/).count(), { timeout: 20_000 }).toBeGreaterThan(0);
    await project.transcript.getByText('The review passes').waitFor();
    await project.approve('Ready for the client.');
    await page.getByText('This project is closed').waitFor();
    await shot('demo-5-closed');
  });

  it('starts afresh from the settings with its sample projects as they were', async () => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Setup' }).click();
    await page.getByRole('button', { name: 'Start the demo afresh' }).click();
    await shot('demo-6-start-afresh', false);
    await page.getByRole('dialog').getByRole('button', { name: 'Start afresh' }).click();
    const dashboard = new DashboardPage(page);
    await dashboard.row(LEAFLET).waitFor();
    await expect.poll(() => dashboard.row(LEAFLET).textContent()).toContain('Translation');
    expect(existsSync(path.join(operator.demoFolder, 'vault', 'projects', LEAFLET, 'translation.md'))).toBe(false);
  });

  it('leaves for the first-run wizard without creating the user configuration', async () => {
    await demoBanner().getByRole('button', { name: 'Leave the demo' }).click();
    await page.getByText('Not set up yet').waitFor();
    expect(await demoBanner().count()).toBe(0);
    expect(existsSync(operator.userConfig)).toBe(false);
  });
});

describe.skipIf(skip)('the first-run wizard of a newcomer', () => {
  let operator: RunningDemo;

  beforeAll(async () => {
    operator = await startNewcomerOperator([]);
    browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: ['--no-sandbox'] });
    page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
    page.setDefaultTimeout(20_000);
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await operator?.stop();
  });

  it('makes a new vault in an empty folder and refuses one that holds files', async () => {
    await page.goto(operator.pageUrl);
    const setup = new SetupPage(page);
    await expect.poll(() => setup.step('Vault folder').textContent()).toContain('failed');
    const busy = path.join(operator.home, 'busy');
    await mkdir(busy);
    await writeFile(path.join(busy, 'letter.md'), 'Dear client');
    await setup.fill('Vault folder', busy);
    await setup.step('Vault folder').getByRole('button', { name: 'Start a new vault' }).click();
    await setup.step('Vault folder').getByRole('alert').filter({ hasText: 'already holds files' }).waitFor();

    const newVault = path.join(operator.home, 'team-vault');
    await setup.fill('Vault folder', newVault);
    await setup.step('Vault folder').getByRole('button', { name: 'Start a new vault' }).click();
    await setup.step('Vault folder').getByText('New vault ready').waitFor();
    await shot('demo-7-new-vault');
    expect(existsSync(path.join(newVault, 'workflows', 'translation-job', 'versions', 'v1'))).toBe(true);
  });

  it('offers the demo when the agent check fails, and enters it in the same window', async () => {
    const setup = new SetupPage(page);
    await expect.poll(() => setup.step('Agent CLI').textContent()).toContain('failed');
    await setup.step('Agent CLI').getByRole('button', { name: 'Try the demo' }).click();
    await page.getByRole('heading', { name: 'Projects', level: 2 }).waitFor();
    await demoBanner().waitFor();
    await new DashboardPage(page).row(LEAFLET).waitFor();
    expect(existsSync(operator.demoFolder)).toBe(true);
    expect(existsSync(operator.userConfig)).toBe(false);
  });
});

describe.skipIf(skip)('the demo screens', () => {
  it('have no serious accessibility violation', () => {
    expect(problems).toEqual([]);
  });
});
