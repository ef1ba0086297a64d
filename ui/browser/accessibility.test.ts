import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { axeViolations, axTree, clipPixels, differingPixels, dominantColour, focusedNode, type AxNode } from './a11y';
import { animationsSettled, emit, messages, screenshot, sharedBrowser, type Media } from './harness';
import {
  MAIN_SIZE,
  MANIFEST,
  reach,
  SPLASH_SIZE,
  STAGE_NAMES,
  UPDATE,
  UPDATE_SIZE,
  UPDATE_STATE,
  type StageName,
} from './stages';

const baseUrl = inject('baseUrl');

const MODES: Array<[string, Media]> = [
  ['default', {}],
  ['reduced motion', { reducedMotion: 'reduce' }],
  ['forced colours', { forcedColors: 'active' }],
];

const browser = sharedBrowser();

const at = (stage: StageName, media: Media = {}) => reach(browser(), baseUrl, stage, media);

const runningAnimations = (page: Page) => page.evaluate(() => document.getAnimations().length);

describe.each(MODES)('in the %s mode', (_, media) => {
  it.each(STAGE_NAMES)('the %s stage has no axe violations', async (stage) => {
    const page = await at(stage, media);
    if (media.reducedMotion) expect(await runningAnimations(page)).toBe(0);
    await animationsSettled(page);
    if (media.forcedColors) await screenshot(page, `forced-colours-${stage}`);
    expect(await axeViolations(page)).toEqual([]);
  });
});

describe('reduced motion', () => {
  it('shows the splash at rest at once, looking as the animated splash ends, and keeps its timing', async () => {
    const moving = await at('splash');
    await animationsSettled(moving);
    const rest = await clipPixels(moving, { x: 0, y: 0, ...SPLASH_SIZE });

    const still = await at('splash', { reducedMotion: 'reduce' });
    expect(await runningAnimations(still)).toBe(0);
    // Layers that an ended animation leaves composited shade a few edge pixels by a step or two.
    expect(differingPixels(rest, await clipPixels(still, { x: 0, y: 0, ...SPLASH_SIZE }), 8)).toBe(0);

    await still.waitForFunction(
      () => (window as unknown as { __bridge: { messages: Array<{ cmd?: string }> } }).__bridge.messages.length >= 2,
      undefined,
      { timeout: 10_000 },
    );
    const sent = await messages(still);
    expect(sent.map((m) => m.cmd)).toEqual(['get_boot_state', 'splash_done']);
    expect(sent[1].at - sent[0].at).toBeGreaterThanOrEqual(3400);
  });
});

describe('the waiting look', () => {
  it('is the splash at rest but for its bar, standing still with reduced motion', async () => {
    const resting = await at('splash', { reducedMotion: 'reduce' });
    const waiting = await at('splash-waiting', { reducedMotion: 'reduce' });
    expect(await runningAnimations(waiting)).toBe(0);
    const bar = (await waiting.locator('.splash-bar').boundingBox())!;
    const above = { x: 0, y: 0, width: SPLASH_SIZE.width, height: Math.floor(bar.y) - 1 };
    expect(differingPixels(await clipPixels(resting, above), await clipPixels(waiting, above), 8)).toBe(0);
  });

  it.each(MODES)('shows a segment of the track, not the fill, in the %s mode', async (_, media) => {
    // Still, so that the segment can be looked at: forced colours as well as reduced motion.
    const page = await at('splash-waiting', { ...media, reducedMotion: 'reduce' });
    const track = (await page.locator('.splash-bar').boundingBox())!;
    const segment = (await page.locator('.splash-bar i').boundingBox())!;
    expect(segment.width).toBeGreaterThan(0);
    expect(segment.width).toBeLessThan(track.width / 2);
    // The pixel row through the middle of the 1.5 px bar.
    const row = Math.floor(track.y + track.height / 2);
    const strip = (from: number, to: number) =>
      clipPixels(page, { x: Math.round(from), y: row, width: Math.round(to - from), height: 1 });
    const lit = await strip(segment.x + 4, segment.x + segment.width - 4);
    const bare = await strip(track.x + track.width - 24, track.x + track.width - 4);
    expect(dominantColour(lit)).not.toBe(dominantColour(bare));
  });
});

describe('forced colours', () => {
  it('shows which page and which sub-tab are current', async () => {
    const page = await at('launcher-library', { forcedColors: 'active' });
    const look = async (selector: string, bottomStrip = false) => {
      const r = (await page.locator(selector).first().boundingBox())!;
      const clip = bottomStrip ? { x: r.x, y: r.y + r.height - 2, width: r.width, height: 2 } : r;
      return dominantColour(await clipPixels(page, clip));
    };
    const pill = (name: string) => `.nav-pill:has-text("${name}")`;
    const tab = (name: string) => `.lib-sub [role="tab"]:has-text("${name}")`;
    expect(await look(pill('Bibliothek'))).not.toBe(await look(pill('Store')));
    expect(await look(tab('Spiele'), true)).not.toBe(await look(tab('Favoriten'), true));

    await page.getByRole('button', { name: 'Store', exact: true }).click();
    await page.getByText('Store kommt bald').waitFor();
    expect(await look(pill('Store'))).not.toBe(await look(pill('Bibliothek')));
    await screenshot(page, 'forced-colours-launcher-store-current');
  });

  it.each([
    ['update-notes', 'Installieren & Neustart'],
    ['update-error', 'Weiter ohne Update'],
    ['launcher-library', 'Zum Store'],
    ['launcher-store', 'Zur Bibliothek'],
  ] as Array<[StageName, string]>)('draws an edge around the %s stage\'s "%s" button', async (stage, name) => {
    const page = await at(stage, { forcedColors: 'active' });
    const r = (await page.getByRole('button', { name, exact: true }).boundingBox())!;
    const row = async (y: number) =>
      dominantColour(await clipPixels(page, { x: r.x + 12, y: Math.ceil(y), width: r.width - 24, height: 1 }));
    // The button's top edge against the page just above it.
    expect(await row(r.y)).not.toBe(await row(r.y - 3));
  });
});

type Stop = [role: string, name: string];

const WINDOW_BUTTONS: Stop[] = [
  ['button', 'Minimieren'],
  ['button', 'Maximieren'],
  ['button', 'Schließen'],
];
const HEADER: Stop[] = [
  ['button', 'Velmora Menü'],
  ['button', 'Store'],
  ['button', 'Bibliothek'],
  ['button', 'Profil'],
  ...WINDOW_BUTTONS,
];
const BOTTOM: Stop[] = [
  ['button', 'Kürzlich gestartet'],
  ['button', 'Downloads'],
];
const LIBRARY: Stop[] = [
  ['tab', 'Spiele'],
  ['searchbox', 'Bibliothek durchsuchen'],
  ['button', 'Speicher'],
  ['button', 'Ansicht'],
  ['button', 'Filtern und sortieren'],
  ['button', 'Zum Store'],
];
const STORE: Stop[] = [
  ['button', 'Suche'],
  ['button', 'Entdecken'],
  ['button', 'Merkliste'],
  ['button', 'Geschenke'],
  ['button', 'Warenkorb'],
  ['button', 'Zur Bibliothek'],
];

const INSTALL: Stop[] = [
  ['button', 'Installieren & Neustart'],
  ['button', 'Installieren (Notes aus)'],
];

/** Notes longer than the update window holds. */
const LONG_NOTES: Array<[string, string[]]> = [
  ['12 notes', Array.from({ length: 12 }, (_, i) => `Neuerung ${i + 1}: eine schnellere Bibliothek und ein ruhigerer Download`)],
  ['one note of 3,600 characters', ['Die Bibliothek lädt schneller, der Download bleibt ruhig. '.repeat(63).slice(0, 3600)]],
];

const node = (tree: AxNode[], role: string, name: string) => tree.find((n) => n.role === role && n.name === name);

/** The box around the focused control that its focus ring must change: the field's frame for the search. */
const focusBox = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement!;
    const r = (el.closest('.lib-search') ?? el).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });

describe.each([
  ['default', {}],
  ['forced colours', { forcedColors: 'active' }],
] as Array<[string, Media]>)('the keyboard road in the %s mode', (_, media) => {
  let page: Page;
  let before: Buffer;
  let viewport: { width: number; height: number };

  /** Remembers how the page looks before the next stops take the focus. */
  const look = async () => {
    before = await clipPixels(page, { x: 0, y: 0, ...viewport });
  };

  /** Tabs through the stops in order: each is the focused node of the accessibility tree, with a visible ring. */
  const walk = async (stops: Stop[]) => {
    for (const [role, name] of stops) {
      await page.keyboard.press('Tab');
      const focused = await focusedNode(page);
      expect(focused && [focused.role, focused.name]).toEqual([role, name]);
      const box = await focusBox(page);
      const x = Math.max(0, Math.floor(box.x - 4));
      const y = Math.max(0, Math.floor(box.y - 4));
      const clip = {
        x,
        y,
        width: Math.min(viewport.width, Math.ceil(box.x + box.width + 4)) - x,
        height: Math.min(viewport.height, Math.ceil(box.y + box.height + 4)) - y,
      };
      const crop = (full: Buffer) => {
        const out = Buffer.alloc(clip.width * clip.height * 4);
        for (let row = 0; row < clip.height; row++) {
          const from = ((clip.y + row) * viewport.width + clip.x) * 4;
          full.copy(out, row * clip.width * 4, from, from + clip.width * 4);
        }
        return out;
      };
      const now = await clipPixels(page, { x: 0, y: 0, ...viewport });
      // A ring along at least half of the control's outline.
      expect(differingPixels(crop(before), crop(now)), `focus ring on ${name}`).toBeGreaterThan(
        clip.width + clip.height,
      );
    }
  };

  it('finds no stop on the splash: the focus stays on the document', async () => {
    page = await at('splash', media);
    await page.keyboard.press('Tab');
    expect(await focusedNode(page)).toBeNull();
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
  });

  it('runs through the update screen by Tab and Enter, announcing the download', async () => {
    page = await browser().open(baseUrl, { ...UPDATE, apply_update: { fail: 'Keine Update-Datei' } }, UPDATE_SIZE, media);
    viewport = UPDATE_SIZE;
    await page.locator('.seg-bars').waitFor();
    await emit(page, 'update-progress', { pct: 37, loaded: 37, total: 100 });
    await page.getByText('37%').waitFor();

    const tree = await axTree(page);
    expect(node(tree, 'main', '')).toBeDefined();
    expect(node(tree, 'heading', 'Version 0.3.0')?.props.level).toBe(1);
    const bar = tree.find((n) => n.role === 'progressbar');
    expect(bar).toMatchObject({ name: 'Update wird geladen…', props: { value: 37, valuemin: 0, valuemax: 100 } });
    expect(tree.find((n) => n.role === 'status')?.props.live).toBe('polite');
    const said = () => page.locator('[role="status"]').textContent();
    expect(await said()).toBe('25% geladen.');

    await look();
    await walk(WINDOW_BUTTONS);

    await emit(page, 'update-ready', { tmpPath: '/opt/velmora/velmora_update', manifest: MANIFEST });
    await page.locator('.notes').waitFor();
    expect(await said()).toBe('Bereit zur Installation.');
    await look();
    await walk(INSTALL);
    await page.keyboard.press('Enter');
    await page.locator('.error-text').waitFor();
    expect(await page.locator('.error-text').textContent()).toBe('Keine Update-Datei');
    expect(await said()).toBe('Update fehlgeschlagen. Keine Update-Datei');
    const applied = (await messages(page)).filter((m) => m.cmd === 'apply_update');
    expect(applied.map((m) => m.args)).toEqual([{ hideNotes: true }]);

    await look();
    await walk([['button', 'Weiter ohne Update']]);
    await page.keyboard.press('Enter');
    await page.locator('.launcher').waitFor();
    // The road goes on at the top of the launcher.
    await look();
    await walk([['button', 'Velmora Menü']]);
  });

  it.each(LONG_NOTES)('keeps both install buttons in the window and on the road with %s', async (_, notes) => {
    const manifest = { ...MANIFEST, notes };
    page = await browser().open(baseUrl, { get_boot_state: { ok: { ...UPDATE_STATE, manifest } } }, UPDATE_SIZE, media);
    viewport = UPDATE_SIZE;
    await page.locator('.seg-bars').waitFor();
    await emit(page, 'update-ready', { tmpPath: '/opt/velmora/velmora_update', manifest });
    await page.locator('.notes').waitFor();
    expect(await page.locator('.notes li').allTextContents()).toEqual(notes);

    for (const [, name] of INSTALL) {
      const r = (await page.getByRole('button', { name, exact: true }).boundingBox())!;
      const inside = r.x >= 0 && r.y >= 0 && r.x + r.width <= viewport.width && r.y + r.height <= viewport.height;
      expect(inside, `"${name}" inside the window`).toBe(true);
      // Nothing covers it: what lies at its middle is the button.
      const hit = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.textContent ?? null,
        [r.x + r.width / 2, r.y + r.height / 2],
      );
      expect(hit).toBe(name);
    }
    expect(await axeViolations(page)).toEqual([]);
    await screenshot(page, `update-notes-${notes.length}-${media.forcedColors ? 'forced-colours' : 'default'}`);

    await look();
    await walk([...WINDOW_BUTTONS, ['region', 'Versionshinweise'], ...INSTALL]);
    // Back in the notes, the keyboard scrolls them to their end, the last note in sight.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    expect((await focusedNode(page))?.name).toBe('Versionshinweise');
    await page.keyboard.press('End');
    await page.waitForFunction(() => {
      const region = document.activeElement!;
      return region.scrollTop > 0 && region.scrollTop >= region.scrollHeight - region.clientHeight - 1;
    });
    const seen = await page.evaluate(() => {
      const region = document.activeElement!.getBoundingClientRect();
      const last = document.querySelector('.notes li:last-child')!.getBoundingClientRect();
      return last.bottom <= region.bottom + 1 && last.bottom > region.top;
    });
    expect(seen).toBe(true);
  });

  it('runs through both launcher pages by Tab, Enter and the sub-tabs by arrow keys', async () => {
    page = await at('launcher-library', media);
    viewport = MAIN_SIZE;
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());

    const tree = await axTree(page);
    expect(tree.filter((n) => n.role === 'main')).toHaveLength(1);
    expect(tree.filter((n) => n.role === 'heading' && n.props.level === 1)).toHaveLength(1);
    expect(tree.filter((n) => n.role === 'tab').map((n) => [n.name, n.props.selected])).toEqual([
      ['Spiele', true],
      ['Apps und Editoren', false],
      ['Favoriten', false],
      ['Sammlungen', false],
    ]);
    const current = () => page.locator('[aria-current="page"]').allTextContents();
    expect(await current()).toEqual(['Bibliothek']);

    await look();
    await walk([...HEADER, ...LIBRARY, ...BOTTOM]);

    // "Zum Store" by Enter: the store page, current in the navigation; on through its stops.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    expect((await focusedNode(page))?.name).toBe('Zum Store');
    await page.keyboard.press('Enter');
    await page.getByText('Store kommt bald').waitFor();
    expect(await current()).toEqual(['Store']);
    await look();
    await walk([...STORE, ...BOTTOM]);

    // Back to the library: the games tab is still selected; arrow keys move between the sub-tabs.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await page.locator('.library-page').waitFor();
    expect(await current()).toEqual(['Bibliothek']);
    const selectedTab = async () => (await axTree(page)).filter((n) => n.role === 'tab' && n.props.selected)[0]?.name;
    expect(await selectedTab()).toBe('Spiele');
    // The road goes on in the new page, at its selected tab.
    await look();
    await walk([['tab', 'Spiele']]);
    for (const [key, tab] of [
      ['ArrowRight', 'Apps und Editoren'],
      ['ArrowRight', 'Favoriten'],
      ['End', 'Sammlungen'],
      ['ArrowRight', 'Spiele'],
      ['ArrowLeft', 'Sammlungen'],
      ['Home', 'Spiele'],
      ['ArrowLeft', 'Sammlungen'],
    ]) {
      await page.keyboard.press(key);
      expect([(await focusedNode(page))?.name, await selectedTab()]).toEqual([tab, tab]);
    }
    expect(await page.locator('.empty-state h3').textContent()).toBe('Noch keine Sammlungen');
    const panel = node(await axTree(page), 'tabpanel', 'Sammlungen');
    expect(panel).toBeDefined();
  });
});
