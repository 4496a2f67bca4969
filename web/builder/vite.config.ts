/// <reference types="vitest/config" />
import type { ServerResponse } from 'node:http';
import { fileURLToPath } from 'node:url';
import { defineConfig, type ProxyOptions } from 'vite';
import react from '@vitejs/plugin-react';

// The builder's fixed development port (WORKFLOW_BUILDER_API_PORT defaults to it).
const API_TARGET = 'http://127.0.0.1:8766';

// The shared front-end code (design, API client), built from source as the
// operator does; its own imports of React and Radix resolve from this app's
// node_modules.
const DESIGN_SOURCE = fileURLToPath(new URL('../design/src', import.meta.url));

// Both go to the application: /api, and a page request carrying the launch
// token ("/?token=..."), which the application trades for its cookie on
// this server's origin and a redirect to the same page without the token.
const toApplication: ProxyOptions = {
  target: API_TARGET,
  // The server answers only requests whose Host names its own loopback
  // address and port, so the proxy rewrites Host to the target's.
  changeOrigin: true,
  configure(proxy) {
    proxy.on('error', (_error, _request, response) => {
      const res = response as ServerResponse;
      if (typeof res.writeHead !== 'function' || res.headersSent) return;
      res.writeHead(502, { 'Content-Type': 'application/json' });
      res.end(
        JSON.stringify({
          detail: `Cannot reach the Orvik Workflow Builder server at ${API_TARGET}. Is it running?`,
        }),
      );
    });
  },
};

export default defineConfig({
  plugins: [react()],
  resolve: {
    alias: { '@orvik/design': DESIGN_SOURCE },
    dedupe: ['react', 'react-dom', '@radix-ui/react-dialog'],
  },
  build: {
    // The builder serves this folder at "/", so absolute asset paths are right.
    outDir: 'dist',
    emptyOutDir: true,
  },
  server: {
    // The one cross-origin caller the builder's API allows.
    port: 5174,
    strictPort: true,
    fs: { allow: ['.', DESIGN_SOURCE] },
    proxy: {
      '/api': toApplication,
      '^/[^?]*\\?(.*&)?token=': toApplication,
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
