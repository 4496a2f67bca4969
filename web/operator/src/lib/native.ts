// The desktop window's native dialogs. The window registers the script
// message handlers "pick_folder" and "pick_file" with a reply, so
// postMessage returns a promise of the chosen path (a string) or null when the
// user cancels. In an ordinary browser there is no window.webkit and the
// pickers answer null, so callers fall back to a typed path.

interface ScriptMessageHandler {
  postMessage(message: unknown): unknown;
}

declare global {
  interface Window {
    webkit?: {
      messageHandlers?: Partial<Record<string, ScriptMessageHandler>>;
    };
  }
}

type HostPicker = 'pick_folder' | 'pick_file';

function handler(name: HostPicker): ScriptMessageHandler | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.webkit?.messageHandlers?.[name];
}

async function pick(name: HostPicker): Promise<string | null> {
  const host = handler(name);
  if (!host) return null;
  try {
    const reply = await host.postMessage({});
    return typeof reply === 'string' && reply !== '' ? reply : null;
  } catch (error) {
    // A failing dialog is the same as no choice for the caller; keep the
    // cause where a developer will look.
    console.error(`The window's ${name} failed`, error);
    return null;
  }
}

/** True inside the operator's desktop window, where the native dialogs exist. */
export function hasNativePickers(): boolean {
  return handler('pick_folder') !== undefined;
}

/** Asks the window for a folder; the absolute path, or null if cancelled or unavailable. */
export function pickFolder(): Promise<string | null> {
  return pick('pick_folder');
}

/** Asks the window for a file; the absolute path, or null if cancelled or unavailable. */
export function pickFile(): Promise<string | null> {
  return pick('pick_file');
}
