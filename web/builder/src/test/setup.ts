import { afterEach, vi } from 'vitest';
import { cleanup } from '@testing-library/react';

// Globals are off, so Testing Library cannot register its own clean-up.
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  // Screens follow the page's hash; each test starts on the first one.
  window.location.hash = '';
});
