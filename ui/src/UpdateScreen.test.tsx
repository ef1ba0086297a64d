import { fireEvent, render } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { advance } from './test/flush';
import { FakeHost } from './test/fakeHost';
import type { UpdateManifest } from './types';
import { litSegments, SEGMENT_COUNT, UpdateScreen } from './UpdateScreen';

let host: FakeHost;

beforeEach(() => {
  vi.useFakeTimers();
  host = new FakeHost().install();
});

const MANIFEST: UpdateManifest = {
  version: '0.3.0',
  date: '2025-02-01',
  notes: ['Schnellerer Start', 'Neue Bibliothek'],
  download_url: 'https://example.invalid/v',
};

async function show(manifest: UpdateManifest | null = MANIFEST, onFinishedToMain = vi.fn()) {
  const view = render(<UpdateScreen manifest={manifest} onFinishedToMain={onFinishedToMain} />);
  await advance();
  const card = view.container.querySelector('.glass-card') as HTMLElement;
  const stage = () => {
    if (card.querySelector('.seg-bars')) return 'download';
    if (card.querySelector('.notes')) return 'notes';
    if (card.querySelector('.error-text')) return 'error';
    return 'unknown';
  };
  return {
    ...view,
    card,
    stage,
    status: () => card.querySelector('p.muted')!.textContent,
    lit: () => card.querySelectorAll('.seg-bars > .on').length,
    pct: () => card.querySelector('.pct')!.textContent,
    errorText: () => card.querySelector('.error-text')!.textContent,
    notes: () => [...card.querySelectorAll('.notes li')].map((li) => li.textContent),
    onFinishedToMain,
  };
}

type Shown = Awaited<ReturnType<typeof show>>;

async function emit(event: string, payload: unknown) {
  host.emit(event, payload);
  await advance();
}

async function toNotes() {
  await emit('update-ready', { tmpPath: '/opt/velmora/velmora_update', manifest: MANIFEST });
}

async function toError(text = 'Download zu klein') {
  await emit('update-error', text);
}

describe('UpdateScreen start', () => {
  it('prepares the window, then starts the download', async () => {
    const s = await show();
    expect(host.commands).toEqual(['prepare_update_window', 'start_download']);
    expect(s.stage()).toBe('download');
    expect(s.status()).toBe('Update wird geladen\u2026');
    expect(s.card.querySelector('.update-eyebrow')!.textContent).toBe('Velmora Update');
    expect(s.card.querySelector('h1')!.textContent).toBe('Version 0.3.0');
  });

  it.each([
    ['update-progress', { pct: 37, loaded: 37, total: 100 }, (s: Shown) => expect(s.pct()).toBe('37%')],
    ['update-ready', { tmpPath: '/p', manifest: MANIFEST }, (s: Shown) => expect(s.stage()).toBe('notes')],
    ['update-error', 'Download zu klein', (s: Shown) => expect(s.errorText()).toBe('Download zu klein')],
  ] as const)('listens to %s before the first command is sent', async (event, payload, check) => {
    host.whenSent('prepare_update_window', () => host.emit(event, payload));
    check(await show());
  });

  it.each([
    ['prepare_update_window', 'main window missing', ['prepare_update_window']],
    ['start_download', 'Kein Update ausstehend', ['prepare_update_window', 'start_download']],
    ['start_download', 'poisoned lock: another task failed inside', ['prepare_update_window', 'start_download']],
  ])('shows the failure of %s as it comes', async (cmd, text, sent) => {
    host.fail(cmd, text);
    const s = await show();
    expect(host.commands).toEqual(sent);
    expect(s.stage()).toBe('error');
    expect(s.status()).toBe('Update fehlgeschlagen.');
    expect(s.errorText()).toBe(text);
  });

  it('keeps listening after a failed start', async () => {
    host.fail('start_download', 'Kein Update ausstehend');
    const s = await show();
    await toNotes();
    expect(s.stage()).toBe('notes');
  });

  it('releases its subscriptions when taken down', async () => {
    const s = await show();
    s.unmount();
    host.emit('update-ready', { tmpPath: '/tmp/x', manifest: MANIFEST });
    host.emit('update-error', 'Download zu klein');
    await advance();
    expect(host.commands).toEqual(['prepare_update_window', 'start_download']);
  });
});

describe('UpdateScreen progress', () => {
  it.each([
    [0, 0],
    [2, 0],
    [3, 1],
    [50, 12],
    [97, 23],
    [98, 24],
    [100, 24],
  ])('%i %% lights %i of the 24 segments', async (pct, lit) => {
    expect(litSegments(pct)).toBe(lit);
    const s = await show();
    await emit('update-progress', { pct, loaded: pct, total: 100 });
    expect(s.card.querySelectorAll('.seg-bars > *')).toHaveLength(SEGMENT_COUNT);
    expect(s.lit()).toBe(lit);
    expect(s.pct()).toBe(`${pct}%`);
  });

  it('lights the segments from the left, as a progress bar named by the status line', async () => {
    const s = await show();
    await emit('update-progress', { pct: 25, loaded: 1, total: 4 });
    const segments = [...s.card.querySelectorAll('.seg-bars > *')];
    expect(segments.map((el) => el.classList.contains('on'))).toEqual(
      Array.from({ length: 24 }, (_, i) => i < 6),
    );
    const bar = s.card.querySelector('.seg-bars')!;
    const attrs = ['role', 'aria-valuemin', 'aria-valuemax', 'aria-valuenow'].map((a) => bar.getAttribute(a));
    expect(attrs).toEqual(['progressbar', '0', '100', '25']);
    expect(s.card.querySelector(`#${bar.getAttribute('aria-labelledby')}`)?.textContent).toBe('Update wird geladen\u2026');
  });

  it('fills every segment on update-ready before the notes appear', async () => {
    host.hold('mark_downloaded');
    const s = await show();
    await emit('update-progress', { pct: 40, loaded: 4, total: 10 });
    await toNotes();
    expect(s.stage()).toBe('download');
    expect(s.lit()).toBe(24);
    expect(s.pct()).toBe('100%');
    expect(host.argsOf('mark_downloaded')).toEqual([{ tmpPath: '/opt/velmora/velmora_update' }]);
    host.release('mark_downloaded');
    await advance();
    expect(s.stage()).toBe('notes');
    expect(s.status()).toBe('Bereit zur Installation.');
  });

  it('shows the notes even when mark_downloaded fails on update-ready', async () => {
    host.fail('mark_downloaded', 'poisoned lock: another task failed inside');
    const s = await show();
    await toNotes();
    expect(s.stage()).toBe('notes');
  });
});

describe('UpdateScreen events in every stage', () => {
  const reach = { download: async () => {}, notes: toNotes, error: () => toError() };
  it.each([
    ['download', 'update-progress', { pct: 10, loaded: 1, total: 10 }, 'download'],
    ['download', 'update-ready', { tmpPath: '/p', manifest: MANIFEST }, 'notes'],
    ['download', 'update-error', 'Download: timed out', 'error'],
    ['notes', 'update-progress', { pct: 10, loaded: 1, total: 10 }, 'notes'],
    ['notes', 'update-ready', { tmpPath: '/p', manifest: MANIFEST }, 'notes'],
    ['notes', 'update-error', 'Download: timed out', 'error'],
    ['error', 'update-progress', { pct: 10, loaded: 1, total: 10 }, 'error'],
    ['error', 'update-ready', { tmpPath: '/p', manifest: MANIFEST }, 'notes'],
    ['error', 'update-error', 'Download: timed out', 'error'],
  ] as const)('in stage %s, %s leads to %s', async (from, event, payload, to) => {
    const s = await show();
    await reach[from]();
    expect(s.stage()).toBe(from);
    await emit(event, payload);
    expect(s.stage()).toBe(to);
    if (to === 'error' && event === 'update-error') expect(s.errorText()).toBe('Download: timed out');
  });

  it('a late progress event still updates the percentage', async () => {
    // The bars stay up while mark_downloaded is outstanding after update-ready.
    host.hold('mark_downloaded');
    const s = await show();
    await toNotes();
    expect(s.pct()).toBe('100%');
    await emit('update-progress', { pct: 97, loaded: 97, total: 100 });
    expect(s.stage()).toBe('download');
    expect(s.pct()).toBe('97%');
    expect(s.lit()).toBe(23);
    host.release('mark_downloaded');
    await advance();
    expect(s.stage()).toBe('notes');
  });
});

describe('UpdateScreen notes and install', () => {
  const defaultNote = 'Leistungs- und Stabilitätsverbesserungen';
  it.each([
    ['the manifest notes in order', MANIFEST, 'Version 0.3.0', ['Schnellerer Start', 'Neue Bibliothek']],
    ['the default note without a manifest', null, 'Update', [defaultNote]],
    ['the default note for an empty list', { ...MANIFEST, notes: [] }, 'Version 0.3.0', [defaultNote]],
  ])('shows %s', async (_, manifest, heading, notes) => {
    const s = await show(manifest);
    expect(s.card.querySelector('h1')!.textContent).toBe(heading);
    await toNotes();
    expect(s.notes()).toEqual(notes);
    // A labelled region; with nothing to scroll it is no stop on the keyboard's road.
    const region = s.card.querySelector('.notes')!.parentElement!;
    expect([region.tagName, region.getAttribute('aria-label'), region.hasAttribute('tabindex')]).toEqual([
      'SECTION',
      'Versionshinweise',
      false,
    ]);
  });

  it.each([
    ['Installieren & Neustart', 'cta', false],
    ['Installieren (Notes aus)', 'ghost', true],
  ])('"%s" records the download again, then applies with hideNotes', async (label, cls, hideNotes) => {
    const s = await show();
    await toNotes();
    const button = s.getByText(label);
    expect(button.className).toBe(cls);
    fireEvent.click(button);
    await advance();
    expect(host.invokes.slice(3).map((m) => [m.cmd, m.args])).toEqual([
      ['mark_downloaded', { tmpPath: '/opt/velmora/velmora_update' }],
      ['apply_update', { hideNotes }],
    ]);
  });

  it.each([
    ['Installieren & Neustart', 'apply_update', 'Keine Update-Datei', ['mark_downloaded', 'apply_update']],
    ['Installieren (Notes aus)', 'apply_update', 'exe dir fehlt', ['mark_downloaded', 'apply_update']],
    [
      'Installieren & Neustart',
      'mark_downloaded',
      'poisoned lock: another task failed inside',
      ['mark_downloaded'],
    ],
  ])('after "%s", a failed %s shows its text without a prefix', async (label, cmd, text, sent) => {
    const s = await show();
    await toNotes();
    host.fail(cmd, text);
    fireEvent.click(s.getByText(label));
    await advance();
    expect(host.commands.slice(3)).toEqual(sent);
    expect(s.stage()).toBe('error');
    expect(s.errorText()).toBe(text);
  });

  it('sends one install at a time', async () => {
    host.hold('apply_update');
    const s = await show();
    await toNotes();
    fireEvent.click(s.getByText('Installieren & Neustart'));
    await advance();
    fireEvent.click(s.getByText('Installieren (Notes aus)'));
    await advance();
    expect(host.commands.filter((c) => c === 'apply_update')).toHaveLength(1);
  });
});

describe('UpdateScreen skip', () => {
  it.each([
    ['answered', null],
    ['failed', 'main window missing'],
  ])('"Weiter ohne Update" goes to the launcher once skip_update_to_main is %s', async (_, failure) => {
    host.hold('skip_update_to_main');
    const s = await show();
    await toError('Download zu klein');
    expect(s.errorText()).toBe('Download zu klein');
    const button = s.getByText('Weiter ohne Update');
    expect(button.className).toBe('cta');
    fireEvent.click(button);
    await advance();
    expect(host.commands.at(-1)).toBe('skip_update_to_main');
    expect(s.onFinishedToMain).not.toHaveBeenCalled();
    if (failure) host.refuse('skip_update_to_main', failure);
    else host.release('skip_update_to_main');
    await advance();
    expect(s.onFinishedToMain).toHaveBeenCalledTimes(1);
  });
});

describe('UpdateScreen announcements', () => {
  const steps = (from: number, to: number) =>
    Array.from({ length: to - from + 1 }, (_, i): [string, unknown] => [
      'update-progress',
      { pct: from + i, loaded: from + i, total: 100 },
    ]);
  const READY: [string, unknown] = ['update-ready', { tmpPath: '/opt/velmora/velmora_update', manifest: MANIFEST }];

  it.each([
    [
      'a whole download, one event per per cent',
      null,
      [...steps(0, 100), READY],
      [
        'Download gestartet.',
        '25% geladen.',
        '50% geladen.',
        '75% geladen.',
        '100% geladen.',
        'Bereit zur Installation.',
      ],
    ],
    [
      'a download that jumps and then fails',
      null,
      [
        ['update-progress', { pct: 10, loaded: 1, total: 10 }],
        ['update-progress', { pct: 60, loaded: 6, total: 10 }],
        ['update-progress', { pct: 99, loaded: 99, total: 100 }],
        ['update-error', 'Download zu klein'],
        ['update-progress', { pct: 100, loaded: 100, total: 100 }],
      ],
      ['Download gestartet.', '50% geladen.', '75% geladen.', 'Update fehlgeschlagen. Download zu klein'],
    ],
    [
      'a download that cannot start',
      'Kein Update ausstehend',
      [READY],
      ['Update fehlgeschlagen. Kein Update ausstehend', 'Bereit zur Installation.'],
    ],
  ] as Array<[string, string | null, Array<[string, unknown]>, string[]]>)(
    'speaks at the milestones only: %s',
    async (_, startFailure, events, said) => {
      if (startFailure) host.fail('start_download', startFailure);
      const s = await show();
      const region = s.container.querySelector('[role="status"]')!;
      expect(region.getAttribute('aria-live')).toBe('polite');
      const heard = [region.textContent];
      const observer = new MutationObserver(() => heard.push(region.textContent));
      observer.observe(region, { childList: true, characterData: true, subtree: true });
      for (const [event, payload] of events) await emit(event, payload);
      observer.disconnect();
      expect(heard).toEqual(said);
    },
  );
});
