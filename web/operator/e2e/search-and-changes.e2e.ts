// Finding and comparing against the real operator in headless Chromium: the
// search box of the navigation finds a phrase and opens the file at its line;
// after a run, the project shows what the run added and removed in its output
// before the translator approves.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { checkScreen } from './support/accessibility';
import { missingPrerequisite, paths, startOperator, type RunningOperator } from './support/operator-server';
import { DashboardPage, ProjectPage } from './support/pages';

const SLUG = 'initech-brief';
const skip = process.env.ORVIK_TESTS_WITHOUT_BROWSER !== undefined;
const output = path.join(paths.output, 'search-and-changes');

let operator: RunningOperator;
let browser: Browser;
let page: Page;
const problems: string[] = [];
const shot = async (name: string) => {
  problems.push(...(await checkScreen(page, output, name)));
};

describe.skipIf(skip)('search and the changes of a run', () => {
  beforeAll(async () => {
    const missing = missingPrerequisite();
    if (missing) throw new Error(`${missing} (or set ORVIK_TESTS_WITHOUT_BROWSER=1 to leave the browser flow untested)`);
    operator = await startOperator({ configured: true });
    browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: ['--no-sandbox'] });
    page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
    page.setDefaultTimeout(20_000);
    await page.goto(operator.pageUrl);
    await page.getByRole('heading', { name: 'Projects', level: 2 }).waitFor();
    await new DashboardPage(page).createProject(SLUG, 'Initech', /Client brief/);
    await page.getByRole('heading', { name: SLUG, level: 2 }).waitFor();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await operator?.stop();
  });

  it('the project shows the lines a run added and removed in its output', async () => {
    const folder = operator.projectFolder(SLUG);
    await writeFile(path.join(folder, 'draft.md'), 'Dear reader,\nthe old opening line\nkind regards\n');
    await writeFile(
      path.join(folder, 'fake-scenario.json'),
      JSON.stringify([
        { init: true },
        { write: 'draft.md', content: 'Dear reader,\nkind regards\nthe Übergabeprotokoll follows\n' },
        { text: 'Rewrote the draft.' },
        { result: 'success' },
      ]),
    );
    const project = new ProjectPage(page);
    await project.fillInput('Audience', 'procurement leads');
    await project.run();
    await project.waitForTurnEnd();
    const changes = page.getByRole('region', { name: 'Changes in draft.md' });
    await changes.getByText('1 added, 1 removed').waitFor();
    expect(await changes.getByRole('row').filter({ hasText: 'the Übergabeprotokoll follows' }).getAttribute('class')).toBe(
      'changes-added',
    );
    expect(await changes.getByRole('row').filter({ hasText: 'the old opening line' }).getAttribute('class')).toBe(
      'changes-removed',
    );
    await shot('1-changes-inline');
    // The layout chosen is kept for the next comparison.
    await page.getByRole('button', { name: 'Side by side' }).click();
    await changes.getByRole('columnheader', { name: 'Before the run' }).waitFor();
    await shot('2-changes-side-by-side');
    await page.reload();
    await page.getByRole('button', { name: 'Side by side', pressed: true }).waitFor();
  });

  it('the search box finds a phrase in any case and opens the file at its line', async () => {
    await page.keyboard.press('Escape');
    await page.locator('body').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('/');
    const box = page.getByRole('searchbox', { name: 'Search every project' });
    await expect.poll(() => box.evaluate((element) => element === document.activeElement)).toBe(true);
    await box.fill('ÜBERGABEPROTOKOLL');
    await box.press('Enter');
    const group = page.getByRole('region', { name: `Initech (${SLUG})` });
    await group.getByText('draft.md, line 3').waitFor();
    expect(await group.locator('mark').first().textContent()).toBe('Übergabeprotokoll');
    await shot('3-search-results');
    await group.getByRole('link', { name: 'draft.md, line 3' }).click();
    await page.getByText('Found at line 3').waitFor();
    expect(await page.locator('.found-line').textContent()).toBe('the Übergabeprotokoll follows');
    // An output of the current stage offers its comparison on its own page too.
    await page.getByRole('button', { name: 'Compare with before the latest run' }).click();
    await page.getByRole('region', { name: 'Changes in draft.md' }).getByText('1 added, 1 removed').waitFor();
    await shot('4-file-at-line');
  });

  it('no screen has a serious accessibility violation', () => {
    expect(problems).toEqual([]);
  });
});
