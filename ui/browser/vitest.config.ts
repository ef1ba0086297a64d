import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The built page in Debian's Chromium. One browser, files one after another:
// the machine has two cores and the page build runs first.
export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['browser/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['browser/globalSetup.ts'],
    fileParallelism: false,
    reporters: ['default', './scripts/summaryReporter.ts'],
    testTimeout: 60_000,
    hookTimeout: 180_000,
  },
});
