// Page size benchmark: builds the page (unless VELMORA_UI_DIST names a built
// one) and prints the script's and style sheet's sizes.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { sizeLines } from './sizes.mjs';

const uiDir = resolve(import.meta.dirname, '..');
let dist = process.env.VELMORA_UI_DIST;
if (!dist) {
  dist = join(uiDir, 'dist');
  const { build } = await import('vite');
  await build({ root: uiDir, logLevel: 'warn', build: { outDir: dist, emptyOutDir: true } });
}
const assets = join(resolve(dist), 'assets');
const files = readdirSync(assets)
  .filter((name) => name.endsWith('.js') || name.endsWith('.css'))
  .sort()
  .map((name) => ({ name: `assets/${name}`, bytes: readFileSync(join(assets, name)) }));
for (const line of sizeLines(files)) console.log(line);
