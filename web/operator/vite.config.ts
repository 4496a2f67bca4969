/// <reference types="vitest/config" />
import type { ServerResponse } from 'node:http';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin, type ProxyOptions } from 'vite';
import react from '@vitejs/plugin-react';

// The operator's fixed development port (WORKFLOW_OPERATOR_API_PORT defaults to it).
const API_TARGET = 'http://127.0.0.1:8765';

// The shared design lives beside the app and is built from source; its own
// imports of React and Radix resolve from this app's node_modules.
const DESIGN_SOURCE = fileURLToPath(new URL('../design/src', import.meta.url));

// Both go to the application: /api, and a page request carrying the launch
// token ("/?token=..."), which the application trades for its cookie on
// this server's origin and a redirect to the same page without the token.
const toApplication: ProxyOptions = {
  target: API_TARGET,
  // The server answers only requests whose Host names 127.0.0.1 or
  // localhost with its own port (a guard against DNS rebinding), so the
  // proxy must rewrite Host to the target's rather than pass on the dev
  // server's own.
  changeOrigin: true,
  configure(proxy) {
    // Vite's own handler answers a bare 500; answer in the API's error
    // form instead so the page can say what is wrong.
    proxy.on('error', (_error, _request, response) => {
      const res = response as ServerResponse;
      if (typeof res.writeHead !== 'function' || res.headersSent) return;
      res.writeHead(502, { 'Content-Type': 'application/json' });
      res.end(
        JSON.stringify({
          detail: `Cannot reach the Orvik-Workflow server at ${API_TARGET}. Is it running?`,
        }),
      );
    });
  },
};

// The start-up reads are sent by a script of their own that the built page
// loads first and runs as soon as it arrives: bundled with the application,
// they would wait until the browser had compiled all of it.
const EARLY_SCRIPT_TAG = '<script type="module" src="/src/early-requests.ts"></script>';
const EARLY_CHUNK = 'early-requests';

function earlyRequestsScript(): Plugin[] {
  return [
    {
      name: 'orvik-early-requests-entry',
      apply: 'build',
      buildStart() {
        const id = fileURLToPath(new URL('./src/early-requests.ts', import.meta.url));
        this.emitFile({ type: 'chunk', id, name: EARLY_CHUNK });
      },
      transformIndexHtml: {
        order: 'pre',
        handler(html) {
          if (!html.includes(EARLY_SCRIPT_TAG)) throw new Error(`index.html no longer holds ${EARLY_SCRIPT_TAG}`);
          return html.replace(EARLY_SCRIPT_TAG, '');
        },
      },
    },
    {
      name: 'orvik-early-requests-tag',
      apply: 'build',
      transformIndexHtml: {
        order: 'post',
        handler(_html, context) {
          const chunk = Object.values(context.bundle ?? {}).find(
            (output) => output.type === 'chunk' && output.isEntry && output.name === EARLY_CHUNK,
          );
          if (!chunk) throw new Error('The early requests script was not built');
          // Async: it runs once it is here, not after the application's own script.
          return [
            {
              tag: 'script',
              attrs: { type: 'module', async: true, crossorigin: true, src: `/${chunk.fileName}` },
              injectTo: 'head-prepend',
            },
          ];
        },
      },
    },
  ];
}

export default defineConfig({
  plugins: [react(), earlyRequestsScript()],
  resolve: {
    alias: { '@orvik/design': DESIGN_SOURCE },
    dedupe: ['react', 'react-dom', '@radix-ui/react-dialog'],
  },
  build: {
    // The operator serves this folder at "/", so absolute asset paths are right.
    outDir: 'dist',
    emptyOutDir: true,
    rollupOptions: {
      output: {
        // The early script and what the application shares with it are one
        // file that imports nothing, so it runs the moment it arrives.
        manualChunks: (id) =>
          id.endsWith('/src/early-requests.ts') || id.endsWith('/src/lib/early-paths.ts') ? EARLY_CHUNK : undefined,
      },
    },
  },
  server: {
    fs: { allow: ['.', DESIGN_SOURCE] },
    proxy: {
      '/api': toApplication,
      '^/[^?]*\\?(.*&)?token=': toApplication,
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', '../design/src/**/*.test.{ts,tsx}'],
  },
});
