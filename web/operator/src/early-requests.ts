// Runs before the application's bundle is evaluated: the requests every
// start makes are sent at once, while the browser still compiles the rest.
// The API client takes each answer the first time it asks for that path.
import { CONFIGURED_KEY, EARLY_REQUESTS_KEY, earlyPaths } from './lib/early-paths';

// The same remembered answer the shell uses to show the dashboard at once.
let lastSeenConfigured: boolean | null = null;
try {
  const remembered = localStorage.getItem(CONFIGURED_KEY);
  lastSeenConfigured = remembered === null ? null : remembered === 'true';
} catch {
  // Without storage nothing is remembered either.
}

const started: Record<string, Promise<Response>> = {};
for (const path of earlyPaths(window.location.hash, lastSeenConfigured)) {
  started[path] = fetch(`/api${path}`, { headers: { Accept: 'application/json' } });
  // An early request that nobody takes (or that fails) must not be reported as unhandled.
  started[path].catch(() => undefined);
}
(window as unknown as Record<string, unknown>)[EARLY_REQUESTS_KEY] = started;
