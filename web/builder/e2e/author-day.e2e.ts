// A workflow author's session against the real builder in headless Chromium:
// set up, create a workflow and shape its stages by keyboard and by drag,
// save, publish, see a pinned version refused deletion, ingest a playbook,
// and meet a save from another page. Every screen is saved in light and dark
// and checked with axe-core.
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { missingPrerequisite, paths, PLAYBOOK, startBuilder, type RunningBuilder } from './support/builder-server';
import { EditorPage, lookAt, SetupPage, WorkflowListPage } from './support/pages';

const skip = process.env.ORVIK_TESTS_WITHOUT_BROWSER !== undefined;
const WORKFLOW = 'client-brief';

let builder: RunningBuilder;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const violations: string[] = [];

const look = async (name: string, fullPage = true) => {
  violations.push(...(await lookAt(page, paths.output, name, fullPage)));
};

describe.skipIf(skip)("a workflow author's session in the builder", () => {
  beforeAll(async () => {
    const missing = missingPrerequisite();
    if (missing) {
      throw new Error(`${missing} (or set ORVIK_TESTS_WITHOUT_BROWSER=1 to leave the browser flow untested)`);
    }
    builder = await startBuilder();
    browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: ['--no-sandbox'] });
    context = await browser.newContext({ viewport: { width: 1360, height: 900 } });
    context.setDefaultTimeout(20_000);
    page = await context.newPage();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await builder?.stop();
  });

  it('the setup takes a fresh machine to a configured builder', async () => {
    await page.goto(builder.pageUrl);
    const setup = new SetupPage(page);
    await page.getByText('Not set up yet: tell the builder').waitFor();
    await expect.poll(() => setup.check('Shared folder').textContent()).toContain('Shared folder not set');
    await look('1-setup-fresh');

    await setup.fill('Shared folder', builder.vault);
    await setup.fill('Knowledge repository folder', builder.knowledgeRepo);
    await setup.save();
    expect(await setup.check('Shared folder').textContent()).toContain('passed');
    expect(await setup.check('Knowledge repository').textContent()).toContain('passed');
    await look('2-setup-done');
    await page.getByRole('button', { name: 'Go to the workflows' }).click();
    await page.getByRole('heading', { name: 'Workflows', level: 2, exact: true }).waitFor();
    await look('3-list-empty');
  });

  it('shapes a new workflow by keyboard and by drag, and the save writes that order and those names', async () => {
    await new WorkflowListPage(page).create('Client brief');
    const editor = new EditorPage(page);
    await page.getByRole('heading', { name: /^Client brief/, level: 2 }).waitFor();
    expect(await editor.stageNames()).toEqual(['Draft']);

    await editor.addStage('Intake');
    await editor.addStage('Review');
    await page.getByLabel('Goal').fill('Check the draft against the brief.');
    expect(await editor.stageNames()).toEqual(['Draft', 'Intake', 'Review']);

    await editor.moveByKeyboard('Intake', 'ArrowUp');
    expect(await editor.stageNames()).toEqual(['Intake', 'Draft', 'Review']);
    // The handle keeps the focus as its stage moves, so the keys go on moving it.
    await page.keyboard.press('ArrowDown');
    expect(await editor.stageNames()).toEqual(['Draft', 'Intake', 'Review']);
    await page.keyboard.press('ArrowUp');
    expect(await editor.stageNames()).toEqual(['Intake', 'Draft', 'Review']);
    await editor.moveByKeyboard('Review', 'Home');
    expect(await editor.stageNames()).toEqual(['Review', 'Intake', 'Draft']);
    await editor.drag('Review', 'Draft');
    await expect.poll(() => editor.stageNames()).toEqual(['Intake', 'Draft', 'Review']);

    await editor.openStage('Review');
    await editor.rename('QA review');
    // The goal typed before the moves is still the stage's own.
    expect(await page.getByLabel('Goal').inputValue()).toBe('Check the draft against the brief.');

    await editor.openStage('Intake');
    await page.getByRole('button', { name: 'Add input' }).click();
    await page.getByLabel('Key').fill('tone');
    await page.getByLabel('Label', { exact: true }).fill('Tone');
    await page.getByLabel('Type').selectOption('select');
    await page.getByLabel('Options, one a line').fill('formal\nfriendly');
    // The prompt's editor loads when a prompt is first shown.
    const prompt = page.getByRole('textbox', { name: 'Prompt of Intake' });
    await prompt.click();
    await page.keyboard.type('Ask the client in a {{ inputs.tone }} tone.');
    expect(await editor.previewFiles()).toEqual(['stages/01-intake.md', 'stages/02-draft.md', 'stages/03-qa-review.md']);
    await look('4-editor-unsaved');

    await editor.save();
    await editor.saved();
    const folder = builder.workflowFolder(WORKFLOW);
    const index = await readFile(path.join(folder, 'workflow.md'), 'utf8');
    expect(index).toContain('stages:\n- 01-intake.md\n- 02-draft.md\n- 03-qa-review.md\n');
    expect((await readdir(path.join(folder, 'stages'))).sort()).toEqual(['01-intake.md', '02-draft.md', '03-qa-review.md']);
    const intake = await readFile(path.join(folder, 'stages', '01-intake.md'), 'utf8');
    expect(intake).toContain('- key: tone\n  label: Tone\n  type: select');
    expect(intake).toContain('Ask the client in a {{ inputs.tone }} tone.');
    expect(await readFile(path.join(folder, 'stages', '03-qa-review.md'), 'utf8')).toContain(
      'name: QA review\ngoal: Check the draft against the brief.',
    );
    await look('5-editor-saved');
  });

  it('a rule the server refuses shows beside its field', async () => {
    const editor = new EditorPage(page);
    await page.getByLabel('Key').fill('Tone');
    await editor.save();
    const key = page.getByLabel('Key');
    await expect.poll(() => key.getAttribute('aria-invalid')).toBe('true');
    await page.getByRole('alert').filter({ hasText: 'The draft was not saved' }).waitFor();
    await look('6-editor-invalid');
    await key.fill('tone');
    // Back to the stored draft: nothing is refused any more.
    await expect.poll(() => key.getAttribute('aria-invalid')).toBeNull();
    expect(await page.getByRole('alert').filter({ hasText: 'The draft was not saved' }).count()).toBe(0);
  });

  it('publishes, says when nothing changed, and refuses to delete a pinned version in the server words', async () => {
    const editor = new EditorPage(page);
    await editor.publish();
    await editor.notice().filter({ hasText: 'Published as v1.' }).waitFor();
    await editor.publish();
    await editor.notice().filter({ hasText: 'Nothing changed since v1' }).waitFor();

    await builder.pinProject('acme', `${WORKFLOW}@v1`);
    await page.reload();
    await editor.versions().getByRole('listitem', { name: 'v1' }).filter({ hasText: 'pinned by 1 project: acme' }).waitFor();
    await page.getByRole('button', { name: 'Delete v1' }).click();
    await look('7-version-delete-ask', false);
    await page.getByRole('dialog').getByRole('button', { name: 'Delete v1' }).click();
    await editor.notice().filter({ hasText: `${WORKFLOW}@v1 is pinned by 1 project(s): acme` }).waitFor();
    await look('8-versions-refused');
    expect(await editor.versions().getByRole('listitem').count()).toBe(1);

    // Overwriting a pinned version names its pins and needs a second yes.
    await page.getByRole('button', { name: 'Overwrite v1' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Overwrite v1', exact: true }).click();
    const again = page.getByRole('dialog', { name: 'Overwrite v1?' });
    await again.filter({ hasText: 'acme pin v1' }).waitFor();
    await again.getByRole('button', { name: 'Overwrite v1 anyway' }).click();
    await editor.notice().filter({ hasText: 'v1 now holds the stored draft; acme pin it.' }).waitFor();
  });

  it('ingests an installed playbook once, then offers to open it', async () => {
    const list = new WorkflowListPage(page);
    await list.open();
    await list.row('Client brief').filter({ hasText: 'v1 (1 pinned)' }).waitFor();
    await list.ingest(PLAYBOOK);
    await page.getByRole('status').filter({ hasText: 'Ingested as client-intake' }).waitFor();
    await list.row('client-intake').waitFor();
    await list.ingest(PLAYBOOK);
    const exists = page.getByRole('alert').filter({ hasText: 'Already ingested' });
    await exists.waitFor();
    await look('9-list-ingest-exists');
    await exists.getByRole('button', { name: 'Open client-intake' }).click();
    await page.getByRole('heading', { name: /client-intake/, level: 2 }).waitFor();
    expect(await new EditorPage(page).stageNames()).toEqual(['Intake', 'QA review']);
  });

  it('asks before leaving unsaved edits, and keeps them while moving between stages', async () => {
    const editor = new EditorPage(page);
    await editor.openStage('Intake');
    await page.getByLabel('Goal').fill('Know the client.');
    await editor.openStage('QA review');
    await editor.openStage('Intake');
    expect(await page.getByLabel('Goal').inputValue()).toBe('Know the client.');
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Workflows' }).click();
    const leave = page.getByRole('dialog', { name: 'Leave without saving?' });
    await leave.waitFor();
    await look('10-leave-ask', false);
    await leave.getByRole('button', { name: 'Stay and keep editing' }).click();
    expect(await page.getByLabel('Goal').inputValue()).toBe('Know the client.');
    await editor.save();
    await editor.saved();
  });

  it('a save over a draft another page saved first offers reloading or keeping the edits', async () => {
    const editorUrl = `${new URL(builder.pageUrl).origin}/#/workflows/${WORKFLOW}`;
    await page.goto(editorUrl);
    const first = new EditorPage(page);
    await page.getByLabel('Workflow name').waitFor();
    const other = await context.newPage();
    await other.goto(editorUrl);
    await other.getByLabel('Description').fill('Saved from the other page.');
    await new EditorPage(other).save();
    await new EditorPage(other).saved();
    await other.close();

    await page.getByLabel('Description').fill('Mine, typed meanwhile.');
    await first.save();
    const conflict = page.getByRole('dialog', { name: 'This workflow changed since you opened it' });
    await conflict.waitFor();
    await look('11-editor-conflict', false);
    await conflict.getByRole('button', { name: 'Keep my edits to copy from' }).click();
    expect(await page.getByLabel('Description').inputValue()).toBe('Mine, typed meanwhile.');
    const kept = page.getByRole('alert').filter({ hasText: 'Someone else saved this workflow meanwhile' });
    await kept.waitFor();
    expect(await readFile(path.join(builder.workflowFolder(WORKFLOW), 'workflow.md'), 'utf8')).toContain(
      'description: Saved from the other page.',
    );
    await look('12-editor-kept');
    await kept.getByRole('button', { name: 'Reload the stored draft' }).click();
    await expect.poll(() => page.getByLabel('Description').inputValue()).toBe('Saved from the other page.');
  });

  it('no screen has a serious or critical accessibility violation, light or dark', () => {
    expect(violations).toEqual([]);
  });
});
