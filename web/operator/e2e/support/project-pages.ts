// Page models of the project's files and comments and of the workflow
// catalogue, in the words of the UI.
import type { Locator, Page } from 'playwright-core';

export class FilePage {
  constructor(
    private readonly page: Page,
    private readonly slug: string,
  ) {}

  async openList() {
    const tabs = this.page.getByRole('navigation', { name: 'Project' });
    if ((await tabs.count()) === 0) {
      await this.page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Projects' }).click();
      await this.page.getByRole('table', { name: 'Projects' }).getByRole('link', { name: this.slug, exact: true }).click();
    }
    await tabs.getByRole('link', { name: 'Files' }).click();
    await this.page.getByRole('table', { name: 'Files' }).waitFor();
  }

  async open(name: string) {
    await this.openList();
    // The list may still hold the answer from before the file was written.
    const link = this.page.getByRole('table', { name: 'Files' }).getByRole('link', { name, exact: true });
    if ((await link.count()) === 0) {
      await this.page.reload();
      await this.page.getByRole('table', { name: 'Files' }).waitFor();
    }
    await link.click();
    await this.heading().waitFor();
  }

  heading(): Locator {
    return this.page.locator('#file-heading');
  }

  preview(name: string): Locator {
    return this.page.getByRole('document', { name: `Preview of ${name}` });
  }

  /** Opens the editor if needed and types at the end of the text. */
  async edit(text: string) {
    const content = this.page.getByRole('textbox', { name: /^Text of / });
    if ((await content.count()) === 0) await this.page.getByRole('button', { name: 'Edit', exact: true }).click();
    await content.waitFor();
    await content.click();
    await this.page.keyboard.press('Control+End');
    // The last line is empty (the file ends in a newline): type on the line above.
    await this.page.keyboard.press('ArrowUp');
    await this.page.keyboard.press('End');
    await this.page.keyboard.type(text);
  }

  async editorText(): Promise<string> {
    return (await this.page.getByRole('textbox', { name: /^Text of / }).textContent()) ?? '';
  }

  async save() {
    await this.page.getByRole('button', { name: 'Save', exact: true }).click();
    await this.page.getByText('all saved').waitFor();
  }
}

export class CommentsPage {
  constructor(
    private readonly page: Page,
    private readonly slug: string,
  ) {}

  async open() {
    const tabs = this.page.getByRole('navigation', { name: 'Project' });
    await tabs.getByRole('link', { name: 'Comments' }).click();
    await this.page.getByRole('form', { name: 'New thread' }).waitFor();
    // All threads, whatever the address asked for before.
    await this.page.getByLabel('Show threads').selectOption('');
  }

  async startThread(body: string, file: string | null) {
    const form = this.page.getByRole('form', { name: 'New thread' });
    await form.getByLabel('New comment').fill(body);
    if (file) await form.getByLabel('About the file').selectOption(file);
    await form.getByRole('button', { name: 'Start thread' }).click();
  }

  thread(body: string): Locator {
    return this.page.getByRole('article').filter({ hasText: body });
  }

  async reply(thread: Locator, body: string) {
    await thread.getByRole('textbox', { name: 'Reply' }).fill(body);
    await thread.getByRole('button', { name: 'Send reply' }).click();
  }

  get projectSlug(): string {
    return this.slug;
  }
}

export class WorkflowsPage {
  constructor(private readonly page: Page) {}

  async open() {
    await this.page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Workflows' }).click();
    await this.page.getByRole('heading', { name: 'Workflows', level: 2 }).waitFor();
  }

  panel(name: string): Locator {
    return this.page.getByRole('region').filter({ has: this.page.getByRole('heading', { name: new RegExp(`^${name}`) }) });
  }

  async publish(name: string) {
    await this.page.getByRole('button', { name: `Publish draft of ${name}` }).click();
  }

  versionRow(name: string, version: string): Locator {
    return this.page.getByRole('table', { name: `Versions of ${name}` }).getByRole('row').filter({ hasText: version });
  }

  async deleteVersion(name: string, version: string) {
    await this.versionRow(name, version).getByRole('button', { name: `Delete ${version}` }).click();
    await this.page.getByRole('dialog').getByRole('button', { name: `Delete ${version}` }).click();
  }

  notice(title: string): Locator {
    return this.page.locator('[role="alert"], [role="status"]').filter({ hasText: title });
  }

  async ingest(playbook: string) {
    const form = this.page.getByRole('form', { name: 'Ingest a playbook' });
    await form.getByLabel('Playbook').selectOption(playbook);
    await form.getByRole('button', { name: 'Ingest' }).click();
  }
}
