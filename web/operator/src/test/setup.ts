import { afterEach, vi } from 'vitest';
import { cleanup } from '@testing-library/react';

// Globals are off, so Testing Library cannot register its own clean-up.
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  // The page remembers small things (whether it is configured, prompt edits).
  if (typeof localStorage !== 'undefined') localStorage.clear();
});
