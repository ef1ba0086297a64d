import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import type { CDPSession, Page } from 'playwright-core';
import { PNG } from 'pngjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** WCAG 2.1 A and AA, and axe's best practices. */
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];

/** Runs axe-core in the page; one line per violation and element: "rule: selector (impact)". */
export async function axeViolations(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE_SOURCE });
  return page.evaluate(async (tags) => {
    const axe = (window as unknown as { axe: typeof import('axe-core') }).axe;
    const result = await axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} (${v.impact})`));
  }, AXE_TAGS);
}

/** One node of Chromium's own accessibility tree, as a screen reader is given it. */
export interface AxNode {
  role: string;
  name: string;
  /** The states and values that matter here, when set: selected, focused, disabled, valuenow, live… */
  props: Record<string, string | number | boolean>;
}

interface RawNode {
  ignored: boolean;
  role?: { value?: string };
  name?: { value?: string };
  value?: { value?: unknown };
  properties?: Array<{ name: string; value: { value?: unknown } }>;
}

/** Reads the page's accessibility tree from the browser (not from the DOM), leaving out ignored nodes. */
export async function axTree(page: Page): Promise<AxNode[]> {
  const cdp: CDPSession = await page.context().newCDPSession(page);
  try {
    const { nodes } = (await cdp.send('Accessibility.getFullAXTree')) as { nodes: RawNode[] };
    return nodes
      .filter((n) => !n.ignored)
      .map((n) => {
        const props: AxNode['props'] = {};
        for (const p of n.properties ?? []) {
          const v = p.value.value;
          if (typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean') props[p.name] = v;
        }
        if (typeof n.value?.value === 'string' || typeof n.value?.value === 'number') props.value = n.value.value;
        return { role: n.role?.value ?? '', name: n.name?.value ?? '', props };
      });
  } finally {
    await cdp.detach();
  }
}

/** The node that has the keyboard focus, or null when the focus rests on the document. */
export async function focusedNode(page: Page): Promise<AxNode | null> {
  const focused = (await axTree(page)).filter((n) => n.props.focused === true && n.role !== 'RootWebArea');
  return focused.length === 1 ? focused[0] : null;
}

/** Pixels in a clip of the page, to compare how a control looks in two states. */
export async function clipPixels(page: Page, clip: { x: number; y: number; width: number; height: number }) {
  const png = PNG.sync.read(await page.screenshot({ clip, animations: 'allow' }));
  return png.data;
}

/** How many pixels of two equally sized clips differ in a channel by more than `tolerance`. */
export function differingPixels(a: Buffer, b: Buffer, tolerance = 0): number {
  let count = 0;
  for (let i = 0; i < a.length; i += 4) {
    const apart = Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]));
    if (apart > tolerance) count++;
  }
  return count;
}

/** The most common colour of a clip, as "r,g,b". */
export function dominantColour(data: Buffer): string {
  const counts = new Map<string, number>();
  for (let i = 0; i < data.length; i += 4) {
    const key = `${data[i]},${data[i + 1]},${data[i + 2]}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts.entries()].sort((x, y) => y[1] - x[1])[0][0];
}
