// The server refuses every API call of a page that lacks its launch token
// (status 401). Nothing on the page can mend that: the translator has to open
// the address the application printed, or start it again, which opens a window
// that carries the token. Calls report the refusal here, and the frame shows
// one notice for all of them.

export const ACCESS_DENIED_STATUS = 401;

export const ACCESS_DENIED_MESSAGE =
  'This page is not allowed to use Orvik-Workflow. Open the address that Orvik-Workflow printed ' +
  'when it started (it ends in "?token=…"), or close Orvik-Workflow and start it again.';

type Listener = () => void;

let denied = false;
const listeners = new Set<Listener>();

export function reportAccessDenied(): void {
  if (denied) return;
  denied = true;
  for (const listener of listeners) listener();
}

export function isAccessDenied(): boolean {
  return denied;
}

export function subscribeAccessDenied(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** For tests: the page as freshly loaded. */
export function resetAccessDenied(): void {
  denied = false;
}
