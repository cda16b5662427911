/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The entry script applies the stored theme before React renders; holding the
// first paint until it has run keeps a dark preference from flashing light
// (and the reverse) while the script loads. Engines without render-blocking
// scripts ignore the attribute.
const holdFirstPaint: Plugin = {
  name: 'corvane-hold-first-paint',
  apply: 'build',
  transformIndexHtml: {
    order: 'post',
    handler: (html) => html.replace(/<script type="module" crossorigin src="(\/assets\/index-[^"]+\.js)"><\/script>/,
      '<script type="module" crossorigin blocking="render" src="$1"></script>'),
  },
};

export default defineConfig({
  plugins: [react(), holdFirstPaint],
  worker: { format: 'es' },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'e2e/**/*.test.ts'],
    // builds the bundle the browser and window suites load (e2e/support/testBuild.ts)
    globalSetup: ['e2e/support/globalSetup.ts'],
    setupFiles: ['src/testing/domTimeouts.ts'],
    testTimeout: 120_000,
    hookTimeout: 300_000,
  },
});
