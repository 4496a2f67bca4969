// The team vault in git against the real operator in headless Chromium: the
// vault is a clone of the team's bare repository; an approval becomes a
// commit that the project's timeline shows as a line diff; Sync sends it to
// the remote while the status area counts what is left to send, and brings a
// teammate's commit; a sync tool's conflict copy is compared and resolved
// into the history.
import { execFile } from 'node:child_process';
import { cp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { checkScreen } from './support/accessibility';
import { missingPrerequisite, paths, startOperator, type RunningOperator } from './support/operator-server';
import { DashboardPage, ProjectPage } from './support/pages';
import { TeamVaultModel } from './support/vault-pages';

const SLUG = 'acme-brief';
const COPY = "draft (Sam's conflicted copy 2026-12-18).md";
const skip = process.env.ORVIK_TESTS_WITHOUT_BROWSER !== undefined;
const output = path.join(paths.output, 'team-vault');
const run = promisify(execFile);

let operator: RunningOperator;
let browser: Browser;
let page: Page;
let remote: string;
const problems: string[] = [];
const shot = async (name: string) => {
  problems.push(...(await checkScreen(page, output, name)));
};

// Git as the test runs it: no identity or settings of the machine's own.
async function git(home: string, where: string, ...args: string[]): Promise<string> {
  const env = { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' };
  return (await run('git', ['-C', where, ...args], { env })).stdout;
}

// The team's repository starts from the vault's first content, committed in a
// work tree of its own; the translator's vault is then a clone of it.
async function putVaultUnderGit(home: string, vault: string) {
  remote = path.join(home, 'team.git');
  const seed = path.join(home, 'seed');
  await git(home, home, 'init', '-q', '--bare', '-b', 'main', remote);
  await cp(vault, seed, { recursive: true });
  await git(home, seed, 'init', '-q', '-b', 'main');
  await git(home, seed, 'add', '-A');
  await git(home, seed, '-c', 'user.name=Team', '-c', 'user.email=team@example.com', 'commit', '-q', '-m', 'Team vault');
  await git(home, seed, 'push', '-q', remote, 'main');
  await rm(vault, { recursive: true });
  await rm(seed, { recursive: true });
  await git(home, home, 'clone', '-q', remote, vault);
  await git(home, vault, 'config', 'user.name', 'Ana Translator');
  await git(home, vault, 'config', 'user.email', 'ana@example.com');
  await mkdir(path.join(vault, 'projects'), { recursive: true });
}

describe.skipIf(skip)('the team vault in git', () => {
  beforeAll(async () => {
    const missing = missingPrerequisite();
    if (missing) throw new Error(`${missing} (or set ORVIK_TESTS_WITHOUT_BROWSER=1 to leave the browser flow untested)`);
    operator = await startOperator({ configured: true, beforeStart: putVaultUnderGit });
    browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: ['--no-sandbox'] });
    page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
    page.setDefaultTimeout(20_000);
    await page.goto(operator.pageUrl);
    await page.getByRole('heading', { name: 'Projects', level: 2 }).waitFor();
    await new DashboardPage(page).createProject(SLUG, 'Acme', /Client brief/);
    await page.getByRole('heading', { name: SLUG, level: 2 }).waitFor();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await operator?.stop();
  });

  it('an approval is a commit the timeline shows line by line', async () => {
    const vault = new TeamVaultModel(page);
    // The creation is one commit to send already.
    await vault.counts('main ↑1 ↓0').waitFor();
    await new ProjectPage(page).approve('First draft agreed with Acme.');
    await page.getByRole('status').filter({ hasText: 'Stage approved' }).waitFor();
    await vault.counts('main ↑2 ↓0').waitFor();

    await vault.openTimeline();
    const entry = vault.timelineEntry(/^acme-brief: approve 01-draft → 02-review$/);
    // Opened from the keyboard.
    await entry.focus();
    await page.keyboard.press('Enter');
    const index = vault.changesIn('index.md');
    await index.getByText(/\d+ added, \d+ removed/).waitFor();
    expect(await index.getByRole('row').filter({ hasText: 'phase: stg::02-review' }).getAttribute('class')).toBe('changes-added');
    expect(await index.getByRole('row').filter({ hasText: 'phase: stg::01-draft' }).getAttribute('class')).toBe('changes-removed');
    await vault.changesIn('events.md').getByText(/First draft agreed with Acme\./).waitFor();
    await shot('1-timeline');
    await vault.timeline.getByRole('button', { name: 'Side by side' }).click();
    await index.getByRole('columnheader', { name: 'After' }).waitFor();
    await shot('2-timeline-side-by-side');
  });

  it('Sync sends the commits to the team remote and the status area counts nothing left to send', async () => {
    const vault = new TeamVaultModel(page);
    await vault.sync();
    await vault.area.getByText('Your changes were sent to the team.').waitFor();
    await vault.counts('main ↑0 ↓0').waitFor();
    expect(await git(operator.home, remote, 'log', '-2', '--format=%an <%ae>|%s', 'main')).toBe(
      'Ana Translator <ana@example.com>|acme-brief: approve 01-draft → 02-review\n' +
        'Ana Translator <ana@example.com>|acme-brief: create on demo@draft\n',
    );
    await shot('3-synced');
  });

  it("a teammate's commit arrives with Sync and shows on the project's timeline", async () => {
    const sam = path.join(operator.home, 'sam');
    await git(operator.home, operator.home, 'clone', '-q', remote, sam);
    await writeFile(path.join(sam, 'projects', SLUG, 'notes.md'), 'Acme prefers British spelling.\n');
    await git(operator.home, sam, 'add', '-A');
    await git(operator.home, sam, '-c', 'user.name=Sam Reviewer', '-c', 'user.email=sam@example.com', 'commit', '-q', '-m', 'Notes from the call with Acme');
    await git(operator.home, sam, 'push', '-q');

    const vault = new TeamVaultModel(page);
    await vault.sync();
    await vault.area.getByText("The team's changes arrived.").waitFor();
    await vault.counts('main ↑0 ↓0').waitFor();
    await vault.timelineEntry('Notes from the call with Acme').click();
    await vault.changesIn('notes.md').getByText(/new, 1 line$/).waitFor();
    expect(await vault.timeline.getByText(/^Sam Reviewer ·/).count()).toBe(1);
  });

  it("a sync tool's conflict copy is compared, the copy kept, and the choice recorded", async () => {
    const folder = operator.projectFolder(SLUG);
    await writeFile(path.join(folder, 'draft.md'), 'Dear Acme,\nmine\n');
    await writeFile(path.join(folder, COPY), "Dear Acme,\nSam's\n");
    // The copies are seen when the project is opened again.
    await new ProjectPage(page).open(SLUG);
    const vault = new TeamVaultModel(page);
    await vault.conflictCopies.getByRole('button', { name: COPY }).click();
    await vault.conflictCopies.getByLabel(/against the copy$/).getByText("Sam's").first().waitFor();
    await shot('4-conflict-copy');
    await vault.conflictCopies.getByLabel('Remove the version I do not keep').check();
    await vault.conflictCopies.getByRole('button', { name: 'Keep the copy' }).click();
    await vault.conflictCopies.waitFor({ state: 'detached' });
    expect(await readFile(path.join(folder, 'draft.md'), 'utf8')).toBe("Dear Acme,\nSam's\n");
    await vault.openTimeline();
    await vault.timelineEntry(`acme-brief: resolve conflict copy ${COPY}, keep the copy`).waitFor();
    await vault.counts('main ↑1 ↓0').waitFor();
    // The news of the last sync went with the counts it was true of.
    expect(await vault.area.getByText('Your changes were sent to the team.').count()).toBe(0);
    await vault.timelineEntry(/resolve conflict copy/).click();
    await vault.changesIn('draft.md').getByText(/new, 2 lines/).waitFor();
    await shot('5-conflict-copy-kept');
  });

  it('no screen has a serious accessibility violation', () => {
    expect(problems).toEqual([]);
  });
});
