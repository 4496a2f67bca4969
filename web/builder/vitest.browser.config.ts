import { defineConfig } from 'vitest/config';

// The browser flow: Node drives Chromium against the real builder, one file
// at a time, steps in order.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    sequence: { concurrent: false },
  },
});
