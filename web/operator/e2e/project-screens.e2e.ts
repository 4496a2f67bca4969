// What a translator still did by hand, now on screens, against the real
// operator in headless Chromium: the workflow catalogue, a project's files
// (edit, preview, folder, Obsidian, Word), its comment threads, events and
// notes, its overrides and upgrade, and the settings. Every screen is checked
// with axe-core in light and dark and saved as pictures.
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { checkScreen } from './support/accessibility';
import { missingPrerequisite, paths, startOperator, type RunningOperator } from './support/operator-server';
import { DashboardPage, ProjectPage } from './support/pages';
import { CommentsPage, FilePage, WorkflowsPage } from './support/project-pages';

const SLUG = 'globex-brief';
const skip = process.env.ORVIK_TESTS_WITHOUT_BROWSER !== undefined;
const output = path.join(paths.output, 'project-screens');

// A playbook installed for the agent, with the prompt section it points at.
const PLAYBOOK = `---
name: playbook-glossary
description: Build the client's glossary
workflow_schema_version: 1
workflow:
  stages:
  - id: collect
    title: Collect terms
    input: ''
    output: terms.md
    prompt_ref: claude-ai/prompts.md#collect-terms
---

The glossary playbook.
`;

const PROMPTS = `# Prompts

## Collect terms

List every term the client uses, with its meaning.
`;

// The launchers note what they were asked to open; the script runner behaves
// as the file uv-mode in the home folder says: slow, failing, or quick.
const LAUNCHER = `#!/bin/sh
echo "$@" >> "$HOME/launched.txt"
`;

const UV = `#!/bin/sh
mode=$(cat "$HOME/uv-mode" 2>/dev/null)
# uv run --script <script> <input> <output>
output="$5"
case "$mode" in
  slow) sleep 3 ;;
  fail)
    echo "reading the draft" >&2
    echo "no rows found" >&2
    exit 2 ;;
esac
printf 'PK fake docx' > "$output"
`;

let operator: RunningOperator;
let browser: Browser;
let page: Page;
const problems: string[] = [];

async function check(name: string, fullPage = true) {
  problems.push(...(await checkScreen(page, output, name, fullPage)));
}

const projectFile = (name: string) => path.join(operator.projectFolder(SLUG), name);

describe.skipIf(skip)('the project screens', () => {
  beforeAll(async () => {
    const missing = missingPrerequisite();
    if (missing) throw new Error(`${missing} (or set ORVIK_TESTS_WITHOUT_BROWSER=1 to leave the browser flow untested)`);
    operator = await startOperator({
      configured: true,
      homeFiles: {
        '.claude/skills/playbook-glossary/SKILL.md': PLAYBOOK,
        'code/lorebank/claude-ai/prompts.md': PROMPTS,
        'code/lorebank/skills/export-markdown/scripts/md_to_docx.py': '# stands in for the export script\n',
      },
      programs: { 'xdg-open': LAUNCHER, open: LAUNCHER, uv: UV },
    });
    browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: ['--no-sandbox'] });
    const context = await browser.newContext({ viewport: { width: 1360, height: 900 } });
    page = await context.newPage();
    page.setDefaultTimeout(20_000);
    await page.goto(operator.pageUrl);
    await page.getByRole('heading', { name: 'Projects', level: 2 }).waitFor();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await operator?.stop();
  });

  it('a draft is published, and a project pinned to it is created', async () => {
    const workflows = new WorkflowsPage(page);
    await workflows.open();
    await workflows.publish('Client brief');
    await workflows.notice('Published').getByText('The draft of Client brief is v1.').waitFor();
    await workflows.versionRow('Client brief', 'v1').waitFor();

    const dashboard = new DashboardPage(page);
    await dashboard.open();
    await dashboard.createProject(SLUG, 'Globex', /demo@v1/);
    await page.getByRole('heading', { name: SLUG, level: 2 }).waitFor();
    expect(await page.locator('.project-meta code').textContent()).toBe('demo@v1');
  });

  it('a pinned version cannot be deleted: the refusal says so in the server words and names the project', async () => {
    const workflows = new WorkflowsPage(page);
    await workflows.open();
    await workflows.versionRow('Client brief', 'v1').getByText(SLUG).waitFor();
    await workflows.deleteVersion('Client brief', 'v1');
    const refusal = workflows.notice('v1 was not deleted');
    await refusal.waitFor();
    expect(await refusal.textContent()).toMatch(/pinned/i);
    await refusal.getByRole('link', { name: SLUG }).waitFor();
    await workflows.versionRow('Client brief', 'v1').waitFor();
  });

  it('an installed playbook is ingested and published as v1', async () => {
    const workflows = new WorkflowsPage(page);
    await workflows.ingest('playbook-glossary');
    await workflows.notice('Playbook ingested').getByText(/now the workflow glossary, published as v1/).waitFor();
    await workflows.versionRow('playbook-glossary', 'v1').waitFor();
    await check('10-workflows');
  });

  it('a file is edited and saved; leaving with unsaved changes asks first, in the app and when the page closes', async () => {
    await writeFile(projectFile('draft.md'), '# Draft\n\nThe brief for Globex.\n');
    const file = new FilePage(page, SLUG);
    await file.openList();
    await check('11-files');
    await file.open('draft.md');
    await file.preview('draft.md').getByRole('heading', { name: 'Draft' }).waitFor();
    await check('12-file-preview');

    await file.edit(' Signed off.');
    await file.heading().getByText('unsaved changes').waitFor();
    await check('13-file-editor');
    await file.save();
    await expect.poll(() => readFile(projectFile('draft.md'), 'utf8')).toBe('# Draft\n\nThe brief for Globex. Signed off.\n');

    await file.edit(' Not yet saved.');
    await page.getByRole('navigation', { name: 'Project' }).getByRole('link', { name: 'Comments' }).click();
    const ask = page.getByRole('dialog', { name: 'Leave without saving?' });
    await ask.waitFor();
    await check('14-leave-unsaved', false);
    await ask.getByRole('button', { name: 'Stay and keep editing' }).click();
    await ask.waitFor({ state: 'detached' });
    expect(await file.editorText()).toContain('Not yet saved.');
    expect(page.url()).toContain('/files/draft.md');

    // Closing a page with unsaved edits asks the browser's own question first.
    const second = await page.context().newPage();
    await second.goto(page.url());
    const other = new FilePage(second, SLUG);
    await other.heading().waitFor();
    await other.edit(' Typed in a second window.');
    const asked = new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the page closed without asking')), 10_000);
      second.once('dialog', (dialog) => {
        clearTimeout(timer);
        resolve(dialog.type());
        void dialog.accept();
      });
    });
    await second.close({ runBeforeUnload: true });
    expect(await asked).toBe('beforeunload');

    await page.getByRole('navigation', { name: 'Project' }).getByRole('link', { name: 'Files' }).click();
    await ask.getByRole('button', { name: 'Leave without saving' }).click();
    await page.getByRole('table', { name: 'Files' }).waitFor();
  });

  it('a Markdown file with a script and an onerror attribute is previewed as text, and nothing runs', async () => {
    await writeFile(
      projectFile('client-notes.md'),
      '# Notes\n\n<script>window.__ran = "script"</script>\n\n<img src="missing.png" onerror="window.__ran = \'onerror\'">\n\n[link](javascript:window.__ran="link")\n',
    );
    const file = new FilePage(page, SLUG);
    await file.open('client-notes.md');
    const preview = file.preview('client-notes.md');
    await preview.getByText('<script>window.__ran = "script"</script>').waitFor();
    await preview.getByText(/onerror=/).waitFor();
    expect(await preview.locator('script, img, [onerror]').count()).toBe(0);
    expect((await preview.getByText('link', { exact: true }).getAttribute('href')) ?? '').not.toMatch(/javascript/i);
    expect(await page.evaluate(() => (window as unknown as { __ran?: string }).__ran)).toBeUndefined();
  });

  it('a file that is not text offers the project folder, which opens through the launcher', async () => {
    await writeFile(projectFile('logo.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0xff, 0xfe, 0x00, 0x80]));
    const file = new FilePage(page, SLUG);
    await file.open('logo.png');
    await page.getByText('No preview for this file').waitFor();
    await check('15-file-not-text');
    await page.getByRole('button', { name: 'Reveal the project folder' }).click();
    await page.getByText('The project folder is open in your file browser.').waitFor();
    expect(await readFile(path.join(operator.home, 'launched.txt'), 'utf8')).toContain(operator.projectFolder(SLUG));
  });

  it('Open in Obsidian hands the launcher an obsidian link to the file', async () => {
    const file = new FilePage(page, SLUG);
    await file.open('draft.md');
    await page.getByRole('button', { name: 'Open in Obsidian' }).click();
    await page.getByText('draft.md is open in Obsidian.').waitFor();
    expect(await readFile(path.join(operator.home, 'launched.txt'), 'utf8')).toMatch(/obsidian:\/\/open\?path=.*draft\.md/);
  });

  it('Export to Word shows its progress while it runs, then the result; a failing script shows its reason', async () => {
    await writeFile(path.join(operator.home, 'uv-mode'), 'slow');
    const file = new FilePage(page, SLUG);
    await file.open('draft.md');
    await page.getByRole('button', { name: 'Export to Word' }).click();
    const progress = page.getByRole('status', { name: 'Word export' });
    await progress.waitFor();
    expect(await progress.textContent()).toMatch(/Exporting to Word… \d+ s/);
    await check('16-export-running', false);
    const done = page.getByRole('status').filter({ hasText: 'Exported to Word' });
    await done.waitFor();
    expect(await done.textContent()).toContain('Saved as draft.docx');
    await page.getByRole('button', { name: 'Dismiss' }).click();

    await writeFile(path.join(operator.home, 'uv-mode'), 'fail');
    await page.getByRole('button', { name: 'Export to Word' }).click();
    const failed = page.getByRole('alert').filter({ hasText: 'The Word export failed' });
    await failed.waitFor();
    expect(await failed.textContent()).toContain('md_to_docx exited 2: no rows found');
    await check('17-export-failed');
  });

  it('a comment thread goes from new through reply, resolve and reopen to deleted; counts show where files are listed', async () => {
    const comments = new CommentsPage(page, SLUG);
    await comments.open();
    await comments.startThread('Check the delivery dates.', 'draft.md');
    const thread = comments.thread('Check the delivery dates.');
    await thread.waitFor();
    await expect.poll(() => thread.textContent()).not.toContain('sending');
    await comments.reply(thread, 'Dates checked with Globex.');
    await thread.getByText('Dates checked with Globex.').waitFor();
    await check('18-comments');

    await thread.getByRole('button', { name: 'Resolve' }).click();
    await thread.getByText('Resolved', { exact: true }).waitFor();
    await thread.getByText(/Resolved by Ana Translator/).waitFor();
    await thread.getByRole('button', { name: 'Reopen' }).click();
    await thread.getByText('Open', { exact: true }).waitFor();

    const file = new FilePage(page, SLUG);
    await file.openList();
    expect(await page.getByRole('table', { name: 'Files' }).getByRole('row').filter({ hasText: 'draft.md' }).textContent()).toContain('1 open');
    await file.open('draft.md');
    await page.getByRole('link', { name: 'Comments (1 open)' }).click();
    await thread.waitFor();

    await thread.getByRole('button', { name: 'Delete thread' }).click();
    await page.getByRole('dialog', { name: 'Delete this thread?' }).getByRole('button', { name: 'Delete thread' }).click();
    await thread.waitFor({ state: 'detached' });
    await page.getByText('No threads here yet.').waitFor();
  });

  it('a reply the server refuses is taken back and its text stays in the box beside the reason', async () => {
    const comments = new CommentsPage(page, SLUG);
    await comments.open();
    await comments.startThread('Is the logo final?', null);
    const thread = comments.thread('Is the logo final?');
    await expect.poll(() => thread.textContent()).not.toContain('sending');
    // Someone removes the comment file meanwhile (in Obsidian, say).
    await rm(projectFile('comments.md'));
    await comments.reply(thread, 'Yes, version 3.');
    const box = thread.getByRole('textbox', { name: 'Reply' });
    await thread.getByText('Thread not found').waitFor();
    expect(await box.inputValue()).toBe('Yes, version 3.');
    expect(await thread.getByRole('list', { name: 'Replies' }).count()).toBe(0);
    await check('19-comment-refused');
  });

  it('a note is appended, and an approval shows in the event log, newest first', async () => {
    const project = new ProjectPage(page);
    await page.getByRole('navigation', { name: 'Project' }).getByRole('link', { name: 'Stage' }).click();
    await project.approve('First draft agreed with Globex.');
    await page.getByRole('status').filter({ hasText: 'Stage approved' }).waitFor();
    expect(await page.getByLabel('Summary of the stage').inputValue()).toBe('');

    await page.getByRole('navigation', { name: 'Project' }).getByRole('link', { name: 'Events and notes' }).click();
    const log = page.getByRole('list', { name: 'Event log, newest first' });
    await log.getByText(/First draft agreed with Globex\./).waitFor();
    // Stage ids read as the stages' names, the stored stamp as a local time.
    await log.getByText('Draft → Review').first().waitFor();
    expect(await log.locator('time').first().getAttribute('datetime')).toMatch(/^\d{4}-\d{2}-\d{2}T/);
    await page.getByLabel('New note').fill('Call Globex on Monday about the glossary.');
    await page.getByRole('button', { name: 'Append note' }).click();
    await page.getByLabel('Notes so far').getByText('Call Globex on Monday about the glossary.').waitFor();
    await expect.poll(() => page.getByLabel('New note').inputValue()).toBe('');
    await check('20-events-notes');
  });

  it('an override is saved, the upgrade is previewed stage by stage, and the project is upgraded', async () => {
    // The author changes the review stage's goal in the draft and publishes v2.
    const review = path.join(operator.vault, 'workflows', 'demo', 'stages', '02-review.md');
    await writeFile(review, (await readFile(review, 'utf8')).replace('Check the draft for gaps and contradictions.', 'Check the draft against the glossary.'));
    const workflows = new WorkflowsPage(page);
    await workflows.open();
    await workflows.publish('Client brief');
    await workflows.notice('Published').getByText('The draft of Client brief is v2.').waitFor();

    await new ProjectPage(page).open(SLUG);
    await page.getByRole('navigation', { name: 'Project' }).getByRole('link', { name: 'Workflow' }).click();
    const editor = page.getByRole('form', { name: 'Stage override' });
    await editor.getByLabel('Stage').selectOption({ label: 'Hand-off' });
    await editor.getByLabel('Override the goal').check();
    await editor.getByLabel('Goal', { exact: true }).fill('Prepare the hand-off note in German.');
    await editor.getByRole('button', { name: 'Save override' }).click();
    await editor.getByText('The override of Hand-off is saved for v1.').waitFor();
    await page.getByText('Overridden here: Hand-off.').waitFor();

    const upgrade = page.getByRole('form', { name: 'Upgrade preview' });
    await upgrade.getByLabel('Move to').selectOption('v2');
    await upgrade.getByRole('button', { name: 'Preview the upgrade' }).click();
    const changes = page.getByRole('table', { name: 'Stage changes' });
    await changes.waitFor();
    expect(await changes.getByRole('row').filter({ hasText: 'Review' }).textContent()).toContain('Changed: goal');
    await page.getByText('From v1 to v2: 1 changed.').waitFor();
    await check('21-workflow-upgrade-preview');

    await page.getByRole('button', { name: 'Upgrade to v2' }).click();
    await page.getByRole('dialog', { name: 'Upgrade to v2?' }).getByRole('button', { name: 'Upgrade to v2' }).click();
    await page.getByText('The project now runs demo@v2.').waitFor();
    await expect.poll(() => page.locator('.project-meta code').textContent()).toBe('demo@v2');
  });

  it('the model is saved and read back', async () => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Settings' }).click();
    const model = page.getByLabel('Model', { exact: true });
    await model.fill('sonnet');
    await page.getByRole('button', { name: 'Save model' }).click();
    await page.getByRole('form', { name: 'Agent model' }).getByText('saved').waitFor();
    await check('22-settings');
    await page.reload();
    await expect.poll(() => page.getByLabel('Model', { exact: true }).inputValue()).toBe('sonnet');
    await page.getByRole('link', { name: 'Open the setup wizard' }).click();
    await page.getByRole('form', { name: 'Setup wizard' }).waitFor();
  });

  it('a click on a project link right after the dashboard appears opens the project, whatever start-up is doing', async () => {
    for (let attempt = 0; attempt < 5; attempt += 1) {
      await page.goto(`${operator.url}/#/`);
      await page.getByRole('table', { name: 'Projects' }).getByRole('link', { name: SLUG, exact: true }).click();
      await page.getByRole('heading', { name: SLUG, level: 2 }).waitFor();
      await page.getByRole('navigation', { name: 'Project' }).waitFor();
    }
  });

  it('no screen has a serious or critical accessibility violation, in light or dark', () => {
    expect(problems).toEqual([]);
  });
});
