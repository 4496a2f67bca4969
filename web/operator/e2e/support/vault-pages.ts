// The team vault's parts of the screens: the status area's sync, a project's
// timeline and its conflict copies.
import type { Locator, Page } from 'playwright-core';

export class TeamVaultModel {
  constructor(private readonly page: Page) {}

  get area(): Locator {
    return this.page.getByRole('region', { name: 'Team vault' });
  }

  /** The branch with the commits to send (↑) and to receive (↓). */
  counts(text: string): Locator {
    return this.area.getByText(text, { exact: true });
  }

  async sync() {
    await this.area.getByRole('button', { name: 'Sync' }).click();
  }

  async openTimeline() {
    await this.page.getByRole('navigation', { name: 'Project' }).getByRole('link', { name: 'Timeline' }).click();
    await this.timeline.waitFor();
  }

  get timeline(): Locator {
    return this.page.getByRole('region', { name: 'Timeline' });
  }

  timelineEntry(subject: string | RegExp): Locator {
    return this.timeline.getByRole('button', { name: subject });
  }

  changesIn(file: string): Locator {
    return this.timeline.getByRole('region', { name: `Changes in ${file}` });
  }

  get conflictCopies(): Locator {
    return this.page.getByRole('region', { name: 'Conflict copies' });
  }
}
