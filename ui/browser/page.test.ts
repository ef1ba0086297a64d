import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import {
  animationsSettled,
  commands,
  emit,
  messages,
  release,
  screenshot,
  sent,
  sharedBrowser,
  windowOps,
  type Script,
  type ShotFacts,
} from './harness';
import {
  FAILING_UPDATE,
  MAIN_SIZE,
  MANIFEST,
  SPLASH,
  SPLASH_SIZE,
  SPLASH_STATE,
  UPDATE,
  UPDATE_SIZE,
  UPDATE_STATE,
} from './stages';

const baseUrl = inject('baseUrl');
const distDir = inject('distDir');

const browser = sharedBrowser();

const open = (script: Script, size = MAIN_SIZE) => browser().open(baseUrl, script, size);

/** The launcher, reached the quick way: a failed download, then "Weiter ohne Update". */
async function launcher(size = MAIN_SIZE): Promise<Page> {
  const page = await open(FAILING_UPDATE, size);
  await page.getByText('Weiter ohne Update').click();
  await page.locator('.launcher').waitFor();
  return page;
}

function expectPicture(shot: ShotFacts, size: { width: number; height: number }) {
  expect({ width: shot.width, height: shot.height }).toEqual(size);
  expect(shot.bytes).toBeGreaterThan(4_000);
  expect(shot.colours).toBeGreaterThan(40);
  expect(shot.varied).toBeGreaterThan(0.01);
}

const box = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { width: r.width, height: r.height };
  });

const style = (page: Page, selector: string, property: string) =>
  page
    .locator(selector)
    .first()
    .evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);

describe('the built page', () => {
  it('is exactly four files, with the document as written', () => {
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) walk(path);
        else files.push(relative(distDir, path));
      }
    };
    walk(distDir);
    expect(files).toHaveLength(4);
    const script = files.find((f) => /^assets\/index-[\w-]+\.js$/.test(f));
    const sheet = files.find((f) => /^assets\/index-[\w-]+\.css$/.test(f));
    expect(script).toBeDefined();
    expect(sheet).toBeDefined();
    expect(files.filter((f) => f !== script && f !== sheet).sort()).toEqual(['index.html', 'logo_clear.png']);

    const html = readFileSync(join(distDir, 'index.html'), 'utf8');
    expect(html.startsWith('<!doctype html>')).toBe(true);
    expect(html).toContain('<html lang="de">');
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain('<title>Velmora</title>');
    expect(html).toContain(`<script type="module" crossorigin src="/${script}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="/${sheet}">`);
    expect(html.indexOf('<script')).toBeLessThan(html.indexOf('<link rel="stylesheet"'));
    expect(html.match(/<body>\s*<div id="root"><\/div>\s*<\/body>/)).not.toBeNull();
  });
});

describe('splash', () => {
  it('animates to rest, moves the window on a primary press only, and hands over to the launcher', async () => {
    const page = await open({ ...SPLASH, splash_done: 'hold' }, SPLASH_SIZE);
    await page.locator('.splash').waitFor();

    const animations = await page.evaluate(() =>
      ['.splash-logo', '.splash-brand', '.splash-bar i'].map((sel) => {
        const s = getComputedStyle(document.querySelector(sel)!);
        return [s.animationName, s.animationDuration, s.animationDelay, s.animationFillMode];
      }),
    );
    expect(animations).toEqual([
      ['stamp', '1.12s', '0s', 'both'],
      ['brandIn', '0.98s', '0.35s', 'both'],
      ['fill', '2.2s', '0.45s', 'both'],
    ]);
    expect(await page.locator('.splash-logo').evaluate((img: HTMLImageElement) => img.draggable)).toBe(false);

    await animationsSettled(page);
    expect(await style(page, '.splash-brand', 'letter-spacing')).toBe('5.4px');
    expectPicture(await screenshot(page, 'splash'), SPLASH_SIZE);

    await page.mouse.click(450, 80, { button: 'right' });
    await page.mouse.click(450, 80, { button: 'middle' });
    expect(await windowOps(page)).toEqual([]);
    await page.mouse.move(450, 80);
    await page.mouse.down();
    await page.mouse.up();
    expect(await windowOps(page)).toEqual(['start_dragging']);

    // The launcher waits for the native side's answer to splash_done.
    await sent(page, 'splash_done');
    expect(await page.locator('.launcher').count()).toBe(0);
    await release(page, 'splash_done');
    await page.locator('.launcher').waitFor();
    expect(await commands(page)).toEqual(['get_boot_state', 'splash_done']);
  });
});

describe('a late boot state', () => {
  /** The logo's element (marked in the page) and its entry animation's start, the bar's animation. */
  const look = (page: Page) =>
    page.evaluate(async () => {
      const logo = document.querySelector('.splash-logo') as (HTMLElement & { mark?: number }) | null;
      if (logo) logo.mark ??= performance.now();
      const bar = document.querySelector('.splash-bar i')?.getAnimations()[0] as CSSAnimation | undefined;
      // A new animation has its start time once it is ready.
      await bar?.ready;
      return {
        mark: logo?.mark,
        logoStart: (logo?.getAnimations()[0] as CSSAnimation | undefined)?.startTime,
        bar: bar && { name: bar.animationName, start: bar.startTime, delay: bar.effect!.getTiming().delay },
        blank: document.querySelector('.boot-blank') !== null,
      };
    });

  it('shows the splash look while the check runs, then goes on from it as the timed splash', async () => {
    const page = await open({ get_boot_state: 'hold', splash_done: 'hold' }, SPLASH_SIZE);
    await page.locator('.splash-bar.waiting').waitFor();
    const asked = (await messages(page))[0];
    expect(asked.cmd).toBe('get_boot_state');
    const waiting = await look(page);
    expect(waiting.bar?.name).toBe('sweep');
    // No sooner than the wait: a start that is answered in time never sees this look. An
    // animation's start time is its frame's, which may lie up to a frame before the timer ran.
    expect(Number(waiting.bar!.start)).toBeGreaterThanOrEqual(asked.at + 500 - 20);
    expectPicture(await screenshot(page, 'splash-waiting'), SPLASH_SIZE);

    const answered = await release(page, 'get_boot_state', SPLASH_STATE);
    await page.locator('.splash-bar.resumed').waitFor();
    const going = await look(page);
    // The same logo element with its entry animation where it was: nothing started anew.
    expect(going.blank).toBe(false);
    expect(going.mark).toBe(waiting.mark);
    expect(going.logoStart).toBe(waiting.logoStart);
    expect(going.bar).toMatchObject({ name: 'fill', delay: 0 });
    expect(Number(going.bar!.start)).toBeGreaterThanOrEqual(answered - 20);

    await sent(page, 'splash_done');
    const done = (await messages(page)).find((m) => m.cmd === 'splash_done')!;
    expect(done.at - answered).toBeGreaterThanOrEqual(3400);
    await release(page, 'splash_done');
    await page.locator('.launcher').waitFor();
    expect(await commands(page)).toEqual(['get_boot_state', 'splash_done']);
  });

  it('goes from the waiting look to the update screen', async () => {
    const page = await open({ get_boot_state: 'hold' }, SPLASH_SIZE);
    await page.locator('.splash-bar.waiting').waitFor();
    await release(page, 'get_boot_state', UPDATE_STATE);
    await page.locator('.seg-bars').waitFor();
    expect(await page.locator('.splash').count()).toBe(0);
    expect(await commands(page)).toEqual(['get_boot_state', 'prepare_update_window', 'start_download']);
  });
});

describe('update screen', () => {
  it('shows each stage', async () => {
    const page = await open(UPDATE, UPDATE_SIZE);
    await page.locator('.seg-bars').waitFor();
    await emit(page, 'update-progress', { pct: 37, loaded: 37, total: 100 });
    await page.getByText('37%').waitFor();
    expect(await page.locator('.seg-bars > .on').count()).toBe(9);
    expectPicture(await screenshot(page, 'update-download'), UPDATE_SIZE);

    await emit(page, 'update-ready', { tmpPath: '/opt/velmora/velmora_update', manifest: MANIFEST });
    await page.locator('.notes').waitFor();
    expectPicture(await screenshot(page, 'update-notes'), UPDATE_SIZE);

    await emit(page, 'update-error', 'Download: Verbindung abgebrochen');
    await page.locator('.error-text').waitFor();
    expect(await page.locator('.error-text').textContent()).toBe('Download: Verbindung abgebrochen');
    expectPicture(await screenshot(page, 'update-error'), UPDATE_SIZE);
    expect(await commands(page)).toEqual([
      'get_boot_state',
      'prepare_update_window',
      'start_download',
      'mark_downloaded',
    ]);
  });

  it('lays the 24 segments out as equal grid columns', async () => {
    const page = await open(UPDATE, UPDATE_SIZE);
    await page.locator('.seg-bars').waitFor();
    const columns = (await style(page, '.seg-bars', 'grid-template-columns')).split(' ');
    expect(columns).toHaveLength(24);
    const tracks = columns.map((c) => parseFloat(c));
    expect(Math.max(...tracks) - Math.min(...tracks)).toBeLessThan(0.05);
    const widths = await page.locator('.seg-bars > *').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().width));
    expect(widths).toHaveLength(24);
    expect(Math.max(...widths) - Math.min(...widths)).toBeLessThan(0.05);
  });

  it.each([
    [960, 560],
    [616, 560],
    [600, 544],
    [420, 364],
  ])('at a window width of %i px the card is %i px wide', async (width, card) => {
    const page = await open(UPDATE, { width, height: 640 });
    await page.locator('.glass-card').waitFor();
    expect((await box(page, '.glass-card')).width).toBe(card);
  });

  it('toggles maximise on a double click of its drag area and starts a drag on a single press', async () => {
    const page = await open(UPDATE, UPDATE_SIZE);
    await page.locator('.topbar .drag').dblclick();
    expect(await windowOps(page)).toEqual(['start_dragging', 'toggle_maximize']);
    expect((await box(page, '.topbar')).height).toBe(52);
  });
});

describe('launcher screen', () => {
  it('shows the library and the store', async () => {
    const page = await launcher();
    await animationsSettled(page);
    expectPicture(await screenshot(page, 'launcher-library'), MAIN_SIZE);
    await page.getByRole('button', { name: 'Store', exact: true }).click();
    await page.getByText('Store kommt bald').waitFor();
    expectPicture(await screenshot(page, 'launcher-store'), MAIN_SIZE);
  });

  it('keeps the header at 56 px and the bottom bar at 42 px', async () => {
    const page = await launcher();
    expect((await box(page, '.launcher-top')).height).toBe(56);
    expect((await box(page, '.launcher-bottom')).height).toBe(42);
    expect((await box(page, '.launcher-top')).width).toBe(MAIN_SIZE.width);
  });

  it.each([
    [1520, 'at'],
    [1100, 'at'],
    [560, 'below'],
  ] as const)('at a window width of %i px the search field is %s its 380 px basis', async (width, relation) => {
    const page = await launcher({ width, height: 900 });
    expect(await style(page, '.lib-search', 'flex-basis')).toBe('380px');
    expect(await style(page, '.lib-search', 'flex-grow')).toBe('0');
    const searchWidth = (await box(page, '.lib-search')).width;
    if (relation === 'at') expect(searchWidth).toBe(380);
    else {
      expect(searchWidth).toBeLessThan(380);
      expect(searchWidth).toBeGreaterThan(0);
    }
  });

  it('lets no text be selected while the search field takes typing', async () => {
    const page = await launcher();
    const text = page.locator('.empty-state p');
    const r = (await text.boundingBox())!;
    await page.mouse.move(r.x + 2, r.y + 4);
    await page.mouse.down();
    await page.mouse.move(r.x + r.width - 2, r.y + r.height - 4, { steps: 8 });
    await page.mouse.up();
    await page.locator('.empty-state h3').dblclick();
    await page.keyboard.press('Control+A');
    expect(await page.evaluate(() => window.getSelection()?.toString() ?? '')).toBe('');

    const search = page.getByPlaceholder('Bibliothek durchsuchen');
    await search.click();
    await page.keyboard.type('Portal 2');
    expect(await search.inputValue()).toBe('Portal 2');
  });

  it('shows no hover fill on the disabled history buttons', async () => {
    const page = await launcher();
    const look = async (name: string) => {
      const button = page.getByRole('button', { name, exact: true });
      const r = (await button.boundingBox())!;
      await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
      return button.evaluate((el) => {
        const s = getComputedStyle(el);
        return { fill: s.backgroundColor, edge: s.borderTopColor, hovered: el.matches(':hover') };
      });
    };
    const none = 'rgba(0, 0, 0, 0)';
    for (const name of ['Zurück', 'Vor']) {
      expect(await look(name)).toEqual({ fill: none, edge: none, hovered: true });
    }
    // An enabled icon button of the same kind does light up.
    expect(await look('Speicher')).toEqual({
      fill: 'rgba(255, 255, 255, 0.055)',
      edge: 'rgba(255, 255, 255, 0.12)',
      hovered: true,
    });
  });

  it('toggles maximise on a double click of its drag area and runs the window buttons', async () => {
    const page = await launcher();
    await page.locator('.launcher-drag').dblclick();
    for (const name of ['Minimieren', 'Maximieren', 'Schließen']) {
      await page.getByRole('button', { name }).click();
    }
    expect(await windowOps(page)).toEqual(['start_dragging', 'toggle_maximize', 'minimize', 'toggle_maximize', 'close']);
  });
});
