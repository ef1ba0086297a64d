import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { PNG } from 'pngjs';
import { afterAll, beforeAll } from 'vitest';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const SCREENSHOT_DIR = resolve(
  process.env.VELMORA_SCREENSHOT_DIR ?? resolve(import.meta.dirname, '..', 'test-output', 'screenshots'),
);

/** How the scripted bridge answers a command: a value, a failure text, or not yet. */
export type Answer = { ok: unknown } | { fail: string } | 'hold';
export type Script = Record<string, Answer>;

/** The system settings a stage is tried in: reduced motion, forced colours (contrast themes). */
export type Media = Parameters<Page['emulateMedia']>[0] & {};

export interface BridgeMessage {
  kind: 'invoke' | 'window';
  /** When the page sent it, in the page's own clock (ms). */
  at: number;
  cmd?: string;
  op?: string;
  args?: Record<string, unknown>;
}

export class Browser {
  private constructor(
    readonly context: BrowserContext,
    private readonly profile: string,
  ) {}

  static async launch(): Promise<Browser> {
    const profile = mkdtempSync(join(tmpdir(), 'velmora-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 900, height: 540 },
    });
    return new Browser(context, profile);
  }

  async close(): Promise<void> {
    await this.context.close();
    rmSync(this.profile, { recursive: true, force: true });
  }

  /** Opens the page with a bridge that answers commands as the script says, in the given media mode. */
  async open(
    baseUrl: string,
    script: Script,
    size: { width: number; height: number },
    media: Media = {},
  ): Promise<Page> {
    const page = await this.context.newPage();
    await page.setViewportSize(size);
    await page.emulateMedia(media);
    await page.addInitScript((plan: Script) => {
      type Pending = { resolve: (v: unknown) => void; reject: (e: Error) => void };
      const messages: unknown[] = [];
      const held: Record<string, Pending[]> = {};
      const take = (cmd: string) => {
        const pending = held[cmd]?.shift();
        if (!pending) throw new Error(`no held call of ${cmd}`);
        return pending;
      };
      (window as unknown as Record<string, unknown>).__bridge = {
        messages,
        release: (cmd: string, value: unknown = null) => take(cmd).resolve(JSON.stringify(value)),
        refuse: (cmd: string, text: string) => take(cmd).reject(new Error(text)),
      };
      (window as unknown as Record<string, unknown>).webkit = {
        messageHandlers: {
          velmora: {
            postMessage(msg: { kind: string; cmd: string }) {
              messages.push({ ...msg, at: performance.now() });
              if (msg.kind === 'window') return Promise.resolve(undefined);
              const answer = plan[msg.cmd] ?? { ok: null };
              if (answer === 'hold') {
                return new Promise((resolve, reject) => (held[msg.cmd] ??= []).push({ resolve, reject }));
              }
              if ('fail' in answer) return Promise.reject(new Error(answer.fail));
              return Promise.resolve(JSON.stringify(answer.ok));
            },
          },
        },
      };
    }, script);
    await page.goto(`${baseUrl}/`);
    return page;
  }
}

/** One browser for a test file, launched before its tests and closed after them; call it at the top level. */
export function sharedBrowser(): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await Browser.launch();
  });
  afterAll(async () => {
    await browser?.close();
  });
  return () => browser!;
}

export function messages(page: Page): Promise<BridgeMessage[]> {
  return page.evaluate(() => (window as unknown as { __bridge: { messages: BridgeMessage[] } }).__bridge.messages);
}

export async function commands(page: Page): Promise<string[]> {
  return (await messages(page)).filter((m) => m.kind === 'invoke').map((m) => m.cmd!);
}

export async function windowOps(page: Page): Promise<string[]> {
  return (await messages(page)).filter((m) => m.kind === 'window').map((m) => m.op!);
}

/** Waits until the page has sent the command. */
export async function sent(page: Page, cmd: string, timeout = 10_000): Promise<void> {
  await page.waitForFunction(
    (c) =>
      (window as unknown as { __bridge: { messages: BridgeMessage[] } }).__bridge.messages.some((m) => m.cmd === c),
    cmd,
    { timeout },
  );
}

export function emit(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(([e, p]) => window.__VELMORA__!.emit(e as string, p), [event, payload] as const);
}

/** Answers a held command; resolves with the page's clock at the answer (ms). */
export function release(page: Page, cmd: string, value: unknown = null): Promise<number> {
  return page.evaluate(
    ([c, v]) => {
      (window as unknown as { __bridge: { release(c: string, v: unknown): void } }).__bridge.release(c, v);
      return performance.now();
    },
    [cmd, value] as const,
  );
}

/** Waits until every animation on the page that has an end has run to it (a waiting bar has none). */
export async function animationsSettled(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished),
    ).then(() => undefined),
  );
}

export interface ShotFacts {
  width: number;
  height: number;
  bytes: number;
  colours: number;
  /** Share of pixels that differ from the most common colour. */
  varied: number;
}

/** Saves a screenshot of the page and reports what it holds. */
export async function screenshot(page: Page, name: string): Promise<ShotFacts> {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const buffer = await page.screenshot({ animations: 'allow' });
  writeFileSync(join(SCREENSHOT_DIR, `${name}.png`), buffer);
  const png = PNG.sync.read(buffer);
  const counts = new Map<number, number>();
  for (let i = 0; i < png.data.length; i += 4) {
    const key = (png.data[i] << 16) | (png.data[i + 1] << 8) | png.data[i + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const pixels = png.width * png.height;
  const dominant = Math.max(...counts.values());
  return {
    width: png.width,
    height: png.height,
    bytes: buffer.length,
    colours: counts.size,
    varied: (pixels - dominant) / pixels,
  };
}
