// Page models: what a workflow author does on each screen, in the words of the
// UI; and each screen looked at in light and dark, by a person (the PNGs) and
// by axe-core.
import { createRequire } from 'node:module';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import type { Locator, Page } from 'playwright-core';

const require = createRequire(import.meta.url);
const AXE_SOURCE = require.resolve('axe-core/axe.min.js');

export interface AxeViolation {
  id: string;
  impact: string | null;
  help: string;
  nodes: Array<{ target: unknown[] }>;
}

/** The serious and critical axe-core violations of the page as it is now. */
async function seriousViolations(page: Page): Promise<AxeViolation[]> {
  // Evaluated rather than added as a script: the page's policy runs no inline script.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(await readFile(AXE_SOURCE, 'utf8'));
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (context: Document) => Promise<{ violations: AxeViolation[] }> } }).axe;
    const result = await axe.run(document);
    return result.violations.map(({ id, impact, help, nodes }) => ({
      id,
      impact,
      help,
      nodes: nodes.map((node) => ({ target: node.target })),
    }));
  });
  return violations.filter((violation) => violation.impact === 'serious' || violation.impact === 'critical');
}

/**
 * Saves the screen in light and in dark, named after it, and gives the serious
 * or critical accessibility violations found in either, each named by scheme.
 */
export async function lookAt(page: Page, folder: string, name: string, fullPage = true): Promise<string[]> {
  await mkdir(folder, { recursive: true });
  const found: string[] = [];
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate(() => window.scrollTo(0, 0));
    // Two frames: the scheme's styles are applied and painted before judging colours.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.screenshot({ path: path.join(folder, `${name}-${scheme}.png`), fullPage });
    for (const violation of await seriousViolations(page)) {
      found.push(`${name} (${scheme}): ${violation.impact} ${violation.id}: ${violation.help} at ${JSON.stringify(violation.nodes.map((node) => node.target))}`);
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
  return found;
}

export class SetupPage {
  constructor(private readonly page: Page) {}

  check(title: string): Locator {
    return this.page.getByRole('list', { name: 'Setup checks' }).getByRole('listitem', { name: title });
  }

  async fill(label: string, value: string) {
    await this.page.getByRole('textbox', { name: label, exact: true }).fill(value);
  }

  async save() {
    await this.page.getByRole('button', { name: 'Save and check' }).click();
    await this.page.getByRole('status').filter({ hasText: /^Saved\./ }).waitFor();
  }
}

export class WorkflowListPage {
  constructor(private readonly page: Page) {}

  async open() {
    await this.page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Workflows' }).click();
    await this.page.getByRole('heading', { name: 'Workflows', level: 2, exact: true }).waitFor();
  }

  row(name: string): Locator {
    return this.page.getByRole('table', { name: 'Workflows' }).getByRole('row').filter({ hasText: name });
  }

  async create(name: string) {
    await this.page.getByRole('button', { name: 'New workflow' }).click();
    const dialog = this.page.getByRole('dialog', { name: 'New workflow' });
    await dialog.getByLabel('Name').fill(name);
    await dialog.getByRole('button', { name: 'Create workflow' }).click();
    await dialog.waitFor({ state: 'detached' });
  }

  async ingest(playbook: string) {
    const form = this.page.getByRole('form', { name: 'Ingest a playbook' });
    await form.getByLabel('Installed playbook').selectOption(playbook);
    await form.getByRole('button', { name: 'Ingest playbook' }).click();
  }
}

export class EditorPage {
  constructor(private readonly page: Page) {}

  get stageOrder(): Locator {
    return this.page.getByRole('list', { name: 'Stage order' });
  }

  async stageNames(): Promise<string[]> {
    const names = await this.stageOrder.locator('.stage-name').allTextContents();
    return names.map((name) => name.replace(/^\d+\.\s*/, '').replace(/ \(needs attention\)$/, ''));
  }

  handle(stageName: string): Locator {
    return this.stageOrder.getByRole('button', { name: new RegExp(`^Move ${stageName}, stage`) });
  }

  async openStage(stageName: string) {
    await this.stageOrder.getByRole('button', { name: new RegExp(`^\\d+\\. ${stageName}`) }).click();
    await this.page.getByRole('heading', { name: new RegExp(`^Stage \\d+ of \\d+: ${stageName}$`) }).waitFor();
  }

  async addStage(name: string) {
    await this.page.getByRole('button', { name: 'Add stage' }).click();
    await this.rename(name);
  }

  /** Renames the open stage. */
  async rename(name: string) {
    await this.page.getByLabel('Stage name').fill(name);
  }

  async moveByKeyboard(stageName: string, key: 'ArrowUp' | 'ArrowDown' | 'Home' | 'End') {
    await this.handle(stageName).focus();
    await this.page.keyboard.press(key);
  }

  /** Drags a stage by its handle onto the place of another. */
  async drag(stageName: string, ontoStageName: string) {
    const from = await this.handle(stageName).boundingBox();
    const to = await this.stageOrder.getByRole('listitem').filter({ hasText: ontoStageName }).boundingBox();
    if (!from || !to) throw new Error('a stage to drag is not on the screen');
    await this.page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await this.page.mouse.down();
    const targetY = to.y + to.height * 0.75;
    for (let step = 1; step <= 12; step += 1) {
      await this.page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + ((targetY - from.y - from.height / 2) * step) / 12);
    }
    await this.page.mouse.up();
  }

  previewFiles(): Promise<string[]> {
    return this.page
      .getByRole('table', { name: 'Stage files and ids' })
      .locator('tbody tr td:nth-child(2)')
      .allTextContents();
  }

  saveState(): Locator {
    return this.page.locator('.editor-head [role="status"]');
  }

  async save() {
    await this.page.getByRole('button', { name: 'Save draft' }).click();
  }

  async saved() {
    await this.saveState().filter({ hasText: 'All changes saved' }).waitFor();
  }

  versions(): Locator {
    return this.page.getByRole('list', { name: 'Published versions' });
  }

  async publish() {
    await this.page.getByRole('button', { name: 'Publish', exact: true }).click();
  }

  notice(): Locator {
    return this.page.getByRole('region', { name: 'Versions' }).locator('.o-banner');
  }
}
