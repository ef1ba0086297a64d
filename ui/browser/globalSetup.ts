import { existsSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { TestProject } from 'vitest/node';
import { startStaticServer } from './staticServer';

const UI_DIR = resolve(import.meta.dirname, '..');

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
    distDir: string;
  }
}

function newestMtime(path: string): number {
  if (!existsSync(path)) return 0;
  const stat = statSync(path);
  if (!stat.isDirectory()) return stat.mtimeMs;
  return Math.max(0, ...readdirSync(path).map((name) => newestMtime(join(path, name))));
}

/** Builds ui/dist when it is missing or older than any of its inputs. */
async function ensureBuilt(distDir: string): Promise<void> {
  const inputs = ['index.html', 'src', 'public', 'vite.config.ts', 'package-lock.json'];
  const newestInput = Math.max(...inputs.map((p) => newestMtime(join(UI_DIR, p))));
  const built = newestMtime(join(distDir, 'index.html'));
  if (built >= newestInput) return;
  const { build } = await import('vite');
  await build({ root: UI_DIR, logLevel: 'warn', build: { outDir: distDir, emptyOutDir: true } });
}

export default async function setup(project: TestProject) {
  const given = process.env.VELMORA_UI_DIST;
  const distDir = given ? resolve(given) : join(UI_DIR, 'dist');
  if (!given) await ensureBuilt(distDir);
  if (!existsSync(join(distDir, 'index.html'))) {
    throw new Error(`no built page in ${distDir}`);
  }
  const server = await startStaticServer(distDir);
  project.provide('baseUrl', server.url);
  project.provide('distDir', distDir);
  return () => server.close();
}
