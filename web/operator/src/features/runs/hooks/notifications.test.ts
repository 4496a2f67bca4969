import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LiveRun } from './live-runs';
import { askOnFirstRun, notifyRunChange } from './notifications';

const run: LiveRun = {
  slug: 'acme',
  stage_id: '01-draft',
  kind: 'stage',
  state: 'finished',
  started_at: '2026-03-01T10:00:00Z',
  ended_at: '2026-03-01T10:05:00Z',
  prompt_ids: [],
};

/** A stand-in for the browser's Notification with a given permission. */
function fakeNotifications(permission: NotificationPermission) {
  const shown: Array<{ title: string; options: NotificationOptions; onclick: (() => void) | null; close: () => void }> = [];
  const requestPermission = vi.fn(async () => permission);
  class FakeNotification {
    static permission = permission;
    static requestPermission = requestPermission;
    onclick: (() => void) | null = null;
    close = vi.fn();
    constructor(title: string, options: NotificationOptions) {
      shown.push(this as unknown as (typeof shown)[number]);
      Object.assign(this, { title, options });
    }
  }
  vi.stubGlobal('Notification', FakeNotification);
  return { shown, requestPermission };
}

describe('run notifications', () => {
  afterEach(() => {
    localStorage.clear();
  });

  it.each([
    { why: 'allowed and looking elsewhere', permission: 'granted', focused: false, shown: 1 },
    { why: 'the user is looking at the page', permission: 'granted', focused: true, shown: 0 },
    { why: 'not allowed', permission: 'denied', focused: false, shown: 0 },
    { why: 'not asked yet', permission: 'default', focused: false, shown: 0 },
  ] as Array<{ why: string; permission: NotificationPermission; focused: boolean; shown: number }>)(
    'shows one only when $why',
    ({ permission, focused, shown }) => {
      const fake = fakeNotifications(permission);
      vi.spyOn(document, 'hasFocus').mockReturnValue(focused);
      notifyRunChange(run, 'finished', vi.fn());
      expect(fake.shown).toHaveLength(shown);
    },
  );

  it.each([
    { change: 'finished', title: 'acme: finished', kind: 'stage', body: 'The stage run has finished.' },
    { change: 'failed', title: 'acme: failed', kind: 'chat', body: 'The chat reply failed. Open the project to see why.' },
    { change: 'cancelled', title: 'acme: stopped', kind: 'stage', body: 'The stage run was stopped.' },
    { change: 'waiting', title: 'acme: permission needed', kind: 'stage', body: 'The agent waits for your answer to a permission request.' },
  ] as const)('says $change plainly, and a click opens the project', ({ change, title, kind, body }) => {
    const fake = fakeNotifications('granted');
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    const focus = vi.spyOn(window, 'focus').mockImplementation(() => undefined);
    const open = vi.fn();
    notifyRunChange({ ...run, kind }, change, open);
    const shown = fake.shown[0] as unknown as { title: string; options: NotificationOptions; onclick: () => void };
    expect(shown.title).toBe(title);
    expect(shown.options).toEqual({ body, tag: 'orvik-run-acme' });
    shown.onclick();
    expect(focus).toHaveBeenCalled();
    expect(open).toHaveBeenCalledWith('acme');
  });

  it('asks on the first run only, and never once the user has chosen', async () => {
    const fake = fakeNotifications('default');
    askOnFirstRun();
    askOnFirstRun();
    await vi.waitFor(() => expect(fake.requestPermission).toHaveBeenCalledTimes(1));

    localStorage.clear();
    const chosen = fakeNotifications('denied');
    askOnFirstRun();
    expect(chosen.requestPermission).not.toHaveBeenCalled();
  });
});
