// Page models: what a translator does on each screen, in the words of the UI.
import type { Locator, Page } from 'playwright-core';

const TIMEOUT = 20_000;

export class SetupPage {
  constructor(private readonly page: Page) {}

  field(label: string): Locator {
    return this.page.getByLabel(label, { exact: true });
  }

  async fill(label: string, value: string) {
    await this.field(label).fill(value);
  }

  async save() {
    await this.page.getByRole('button', { name: 'Save settings' }).click();
    await this.page.getByRole('status').filter({ hasText: 'Settings saved' }).waitFor({ timeout: TIMEOUT });
  }

  /** A wizard step by its title, with its light. */
  step(title: string): Locator {
    return this.page.getByRole('form', { name: 'Setup wizard' }).getByRole('listitem', { name: new RegExp(`\\d\\. ${title}$`) });
  }

  async continueToProjects() {
    await this.page.getByRole('button', { name: 'Continue to projects' }).click();
  }
}

export class DashboardPage {
  constructor(private readonly page: Page) {}

  async open() {
    await this.page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Projects' }).click();
    await this.page.getByRole('heading', { name: 'Projects', level: 2 }).waitFor();
  }

  row(slug: string): Locator {
    return this.page.getByRole('table', { name: 'Projects' }).getByRole('row').filter({ hasText: slug });
  }

  /** The navigation's list of projects whose agent is at work. */
  activeRuns(): Locator {
    return this.page.getByRole('navigation', { name: 'Main' }).getByRole('list', { name: 'Agent at work' });
  }

  async createProject(slug: string, client: string, workflowLabel: RegExp) {
    await this.page.getByRole('button', { name: 'New project' }).click();
    const dialog = this.page.getByRole('dialog', { name: 'New project' });
    await dialog.getByLabel('Slug').fill(slug);
    await dialog.getByLabel('Client').fill(client);
    const select = dialog.getByLabel('Workflow');
    const option = select.locator('option').filter({ hasText: workflowLabel });
    await option.first().waitFor({ state: 'attached', timeout: TIMEOUT });
    await select.selectOption({ label: (await option.first().textContent()) ?? '' });
    await dialog.getByRole('button', { name: 'Create project' }).click();
    await dialog.waitFor({ state: 'detached', timeout: TIMEOUT });
  }
}

export class ProjectPage {
  constructor(private readonly page: Page) {}

  get transcript(): Locator {
    return this.page.getByRole('log', { name: 'Live transcript' });
  }

  currentStage(): Locator {
    return this.page.getByRole('list', { name: 'Stages' }).locator('[aria-current="step"]');
  }

  async fillInput(label: string, value: string) {
    const field = this.page.getByRole('form', { name: 'Stage inputs' }).getByLabel(label);
    await field.fill(value);
    await field.blur();
    await this.page.getByRole('form', { name: 'Stage inputs' }).getByText('✓ saved').waitFor({ timeout: TIMEOUT });
  }

  async run() {
    await this.page.getByRole('button', { name: /^Run stage/ }).click();
  }

  async waitForTurnEnd(count = 1) {
    await this.transcript.getByText(/Turn complete/).nth(count - 1).waitFor({ timeout: TIMEOUT });
  }

  async waitForStopped(count = 1) {
    await this.transcript.getByText(/^Stopped/).nth(count - 1).waitFor({ timeout: TIMEOUT });
  }

  stopButton(): Locator {
    return this.page.getByRole('button', { name: 'Stop', exact: true });
  }

  async open(slug: string) {
    await this.page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Projects' }).click();
    await this.page.getByRole('table', { name: 'Projects' }).getByRole('link', { name: slug, exact: true }).click();
    await this.page.getByRole('heading', { name: slug, level: 2 }).waitFor({ timeout: TIMEOUT });
  }

  async chat(message: string) {
    await this.page.getByLabel('Message to the agent').fill(message);
    await this.page.getByRole('button', { name: 'Send' }).click();
  }

  async approve(summary: string) {
    const form = this.page.getByRole('form', { name: 'Approve' });
    await form.getByLabel('Summary of the stage').fill(summary);
    await form.getByRole('button', { name: /^Approve / }).click();
  }

  gateBlocked(): Locator {
    return this.page.getByRole('alert', { name: 'Gate blocked' });
  }

  async override(reason: string) {
    const form = this.page.getByRole('form', { name: 'Override the gate' });
    await form.getByLabel(/Reason for the override/).fill(reason);
    await form.getByRole('button', { name: 'Override the gate' }).click();
  }

  async revertTo(stageName: string, reason: string) {
    const form = this.page.getByRole('form', { name: 'Revert' });
    await form.getByLabel('Earlier stage').selectOption({ label: stageName });
    await form.getByLabel(/Reason for going back/).fill(reason);
    await form.getByRole('button', { name: 'Revert…' }).click();
    await this.page.getByRole('dialog').getByRole('button', { name: `Revert to ${stageName}` }).click();
  }
}

export class PermissionDialogModel {
  constructor(private readonly page: Page) {}

  get dialog(): Locator {
    return this.page.getByRole('dialog', { name: 'The agent asks for permission' });
  }

  async answer(choice: 'Allow once' | 'Allow for this session' | 'Deny') {
    await this.dialog.getByRole('button', { name: choice }).click();
    await this.dialog.waitFor({ state: 'detached', timeout: TIMEOUT });
  }
}
