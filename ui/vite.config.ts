import type { Logger, Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { sizeLines } from './scripts/sizes.mjs';

/** Prints the script's and style sheet's sizes, raw and Brotli-compressed. */
function sizeReport(): Plugin {
  let logger: Logger | undefined;
  return {
    name: 'velmora-size-report',
    apply: 'build',
    configResolved(config) {
      logger = config.logger;
    },
    writeBundle(_, bundle) {
      const files = Object.values(bundle)
        .filter((item) => /\.(js|css)$/.test(item.fileName))
        .map((item) => ({
          name: item.fileName,
          bytes: Buffer.from(item.type === 'chunk' ? item.code : item.source),
        }));
      for (const line of sizeLines(files)) logger?.info(line);
    },
  };
}

// The native build embeds every file of the output directory, so the build
// must produce exactly index.html, one script, one style sheet and the logo.
export default defineConfig({
  plugins: [sizeReport()],
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  resolve: {
    alias: {
      react: 'preact/compat',
      'react-dom': 'preact/compat',
    },
  },
  server: {
    port: 1420,
    strictPort: true,
  },
  build: {
    target: 'es2022',
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    reporters: ['default', './scripts/summaryReporter.ts'],
  },
});
