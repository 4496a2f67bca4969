// Desktop notifications for runs that end or wait while nobody looks at the
// page. The browser is asked for permission once, from a click (a first run,
// or the setting in the navigation), never on page load.
import { useCallback, useSyncExternalStore } from 'react';
import type { LiveRun, RunChange } from './live-runs';

export type NotificationSetting = 'unsupported' | 'default' | 'granted' | 'denied';

const ASKED_KEY = 'orvik.notifications-asked';

function api(): typeof Notification | null {
  return typeof window !== 'undefined' && 'Notification' in window ? window.Notification : null;
}

export function notificationSetting(): NotificationSetting {
  const notification = api();
  return notification ? (notification.permission as NotificationSetting) : 'unsupported';
}

const listeners = new Set<() => void>();
function changed() {
  for (const listener of listeners) listener();
}

/** Asks the browser, from a user's click; resolves to the answer. */
export async function askForNotifications(): Promise<NotificationSetting> {
  const notification = api();
  if (!notification) return 'unsupported';
  try {
    localStorage.setItem(ASKED_KEY, 'true');
  } catch {
    // Without storage the first run of each page load asks again.
  }
  if (notification.permission === 'default') {
    try {
      await notification.requestPermission();
    } catch {
      // An old callback-only implementation; its answer shows in `permission`.
    }
  }
  changed();
  return notificationSetting();
}

/** The first run asks once; later runs, and a choice already made, never do. */
export function askOnFirstRun(): void {
  if (notificationSetting() !== 'default') return;
  try {
    if (localStorage.getItem(ASKED_KEY) === 'true') return;
  } catch {
    return;
  }
  void askForNotifications();
}

/** The permission as it stands, re-rendered after the page asks. */
export function useNotificationSetting(): [NotificationSetting, () => void] {
  const setting = useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    notificationSetting,
  );
  const ask = useCallback(() => void askForNotifications(), []);
  return [setting, ask];
}

/** The words of a notification; the project's slug leads, as in the navigation. */
export function notificationText(run: LiveRun, change: RunChange): { title: string; body: string } {
  const what = run.kind === 'chat' ? 'The chat reply' : 'The stage run';
  switch (change) {
    case 'finished':
      return { title: `${run.slug}: finished`, body: `${what} has finished.` };
    case 'failed':
      return { title: `${run.slug}: failed`, body: `${what} failed. Open the project to see why.` };
    case 'cancelled':
      return { title: `${run.slug}: stopped`, body: `${what} was stopped.` };
    case 'waiting':
      return { title: `${run.slug}: permission needed`, body: 'The agent waits for your answer to a permission request.' };
  }
}

/**
 * Shows the notification when the window is not focused and the user has
 * allowed them; clicking it brings the window forward and opens the project.
 * One notification per project at a time: a newer one replaces it.
 */
export function notifyRunChange(run: LiveRun, change: RunChange, openProject: (slug: string) => void): Notification | null {
  const notification = api();
  if (!notification || notification.permission !== 'granted') return null;
  if (typeof document !== 'undefined' && document.hasFocus()) return null;
  const { title, body } = notificationText(run, change);
  const shown = new notification(title, { body, tag: `orvik-run-${run.slug}` });
  shown.onclick = () => {
    window.focus();
    openProject(run.slug);
    shown.close();
  };
  return shown;
}
