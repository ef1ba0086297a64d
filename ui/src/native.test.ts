import { afterEach, describe, expect, it, vi } from 'vitest';
import { appWindow, invoke, listen, setTransport, type BridgeMessage } from './native';

afterEach(() => {
  setTransport(null);
  delete window.webkit;
  vi.restoreAllMocks();
});

function webkitHandler(impl: (msg: BridgeMessage) => Promise<unknown>) {
  const postMessage = vi.fn(impl);
  window.webkit = { messageHandlers: { velmora: { postMessage } } };
  return postMessage;
}

describe('invoke', () => {
  it('posts an invoke message to the web view and parses the JSON reply', async () => {
    const post = webkitHandler(async () => '{"mode":"update","manifest":null}');
    await expect(invoke('get_boot_state')).resolves.toEqual({ mode: 'update', manifest: null });
    await expect(invoke('apply_update', { hideNotes: true })).resolves.toEqual({ mode: 'update', manifest: null });
    expect(post.mock.calls.map((c) => c[0])).toEqual([
      { kind: 'invoke', cmd: 'get_boot_state', args: {} },
      { kind: 'invoke', cmd: 'apply_update', args: { hideNotes: true } },
    ]);
  });

  it.each([
    ['an Error', new Error('Kein Update ausstehend')],
    ['a string', 'Kein Update ausstehend'],
    ['an object with a message', { message: 'Kein Update ausstehend' }],
  ])('rejects with the plain error text when the host rejects with %s', async (_, reason) => {
    webkitHandler(() => Promise.reject(reason));
    const outcome = await invoke('start_download').catch((e: unknown) => e);
    expect(outcome).toBe('Kein Update ausstehend');
  });

  it.each([
    ['no web view handlers at all', undefined],
    ['no message handlers', {}],
    ['no handler of its own', { messageHandlers: {} }],
  ])('rejects with its text when the web view has %s', async (_, webkit) => {
    window.webkit = webkit;
    const outcome = await invoke('get_boot_state').catch((e: unknown) => e);
    expect(outcome).toBe('native bridge unavailable');
  });

  it('uses a swapped transport instead of the web view', async () => {
    const post = webkitHandler(async () => 'null');
    const seen: BridgeMessage[] = [];
    setTransport(async (msg) => {
      seen.push(msg);
      return '"swapped"';
    });
    await expect(invoke('splash_done')).resolves.toBe('swapped');
    expect(seen).toEqual([{ kind: 'invoke', cmd: 'splash_done', args: {} }]);
    expect(post).not.toHaveBeenCalled();
  });
});

describe('appWindow', () => {
  it.each([
    ['startDragging', 'start_dragging'],
    ['toggleMaximize', 'toggle_maximize'],
    ['minimize', 'minimize'],
    ['close', 'close'],
  ] as const)('%s posts the window operation %s', async (method, op) => {
    const post = webkitHandler(async () => undefined);
    await appWindow[method]();
    expect(post).toHaveBeenCalledWith({ kind: 'window', op });
  });

  it('rejects with the host text when a window operation is refused', async () => {
    webkitHandler(() => Promise.reject(new Error('not allowed')));
    await expect(appWindow.close()).rejects.toBe('not allowed');
  });
});

describe('events', () => {
  it('delivers an emitted event to every listener of its name only', async () => {
    const progress = vi.fn();
    const progress2 = vi.fn();
    const ready = vi.fn();
    const offs = await Promise.all([
      listen('update-progress', progress),
      listen('update-progress', progress2),
      listen('update-ready', ready),
    ]);
    window.__VELMORA__!.emit('update-progress', { pct: 5, loaded: 5, total: 100 });
    expect(progress).toHaveBeenCalledWith({ event: 'update-progress', payload: { pct: 5, loaded: 5, total: 100 } });
    expect(progress2).toHaveBeenCalledTimes(1);
    expect(ready).not.toHaveBeenCalled();
    offs.forEach((off) => off());
  });

  it('stops delivering to a listener once it unlistens, and to that one only', async () => {
    const gone = vi.fn();
    const stays = vi.fn();
    const off = await listen('update-error', gone);
    const offStays = await listen('update-error', stays);
    off();
    off();
    window.__VELMORA__!.emit('update-error', 'Download zu klein');
    expect(gone).not.toHaveBeenCalled();
    expect(stays.mock.calls).toEqual([[{ event: 'update-error', payload: 'Download zu klein' }]]);
    offStays();
  });

  it('does not keep an event nobody listened to for a later listener', async () => {
    window.__VELMORA__!.emit('update-error', 'früher');
    const late = vi.fn();
    const off = await listen('update-error', late);
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.__VELMORA__!.emit('update-error', 'später');
    expect(late.mock.calls).toEqual([[{ event: 'update-error', payload: 'später' }]]);
    off();
  });

  it('keeps delivering to other listeners when one throws', async () => {
    vi.spyOn(globalThis, 'queueMicrotask').mockImplementation(() => {});
    const after = vi.fn();
    const offA = await listen('update-ready', () => {
      throw new Error('broken listener');
    });
    const offB = await listen('update-ready', after);
    window.__VELMORA__!.emit('update-ready', { tmpPath: '/x' });
    expect(after).toHaveBeenCalledTimes(1);
    offA();
    offB();
  });
});

// WebView2's channel as the page sees it: posted texts are recorded; the host's answers and
// events are played to the page's message listeners.
function webview2Channel() {
  const listeners: ((e: { data: unknown }) => void)[] = [];
  const posted: Record<string, unknown>[] = [];
  const channel = {
    postMessage: vi.fn((text: unknown) => posted.push(JSON.parse(text as string))),
    addEventListener: vi.fn((_: 'message', l: (e: { data: unknown }) => void) => listeners.push(l)),
  };
  window.chrome = { webview: channel };
  const host = (data: unknown) => listeners.forEach((l) => l({ data }));
  return { channel, posted, host };
}

describe('the WebView2 channel', () => {
  afterEach(() => {
    delete window.chrome;
  });

  it('posts each call as text with its own id and matches the replies by id, in any order', async () => {
    const { posted, host } = webview2Channel();
    const first = invoke('get_boot_state');
    const second = invoke('mark_downloaded', { tmpPath: 'C:\\\\V\\\\velmora_update.exe' });
    const [a, b] = posted;
    expect(a).toMatchObject({ kind: 'invoke', cmd: 'get_boot_state', args: {} });
    expect(b).toMatchObject({ kind: 'invoke', cmd: 'mark_downloaded', args: { tmpPath: 'C:\\\\V\\\\velmora_update.exe' } });
    expect(a.id).not.toBe(b.id);
    host({ kind: 'reply', id: b.id, ok: true, value: 'null' });
    host({ kind: 'reply', id: a.id, ok: true, value: '{"mode":"splash","manifest":null}' });
    await expect(second).resolves.toBeNull();
    await expect(first).resolves.toEqual({ mode: 'splash', manifest: null });
  });

  it('rejects with exactly the host error text, once', async () => {
    const { posted, host } = webview2Channel();
    const call = invoke('start_download').catch((e: unknown) => e);
    host({ kind: 'reply', id: posted[0].id, ok: false, error: 'Kein Update ausstehend' });
    host({ kind: 'reply', id: posted[0].id, ok: true, value: 'null' });
    expect(await call).toBe('Kein Update ausstehend');
  });

  it.each([
    ['an unknown id', (id: number) => ({ kind: 'reply', id: id + 1000, ok: true, value: '1' })],
    ['no id', () => ({ kind: 'reply', ok: true, value: '1' })],
    ['a text instead of an object', () => 'reply'],
    ['null', () => null],
  ])('ignores a reply with %s', async (_, make) => {
    const { posted, host } = webview2Channel();
    const call = invoke('splash_done');
    host(make(posted[0].id as number));
    host({ kind: 'reply', id: posted[0].id, ok: true, value: '2' });
    await expect(call).resolves.toBe(2);
  });

  it('posts window operations through the same channel', async () => {
    const { posted, host } = webview2Channel();
    const op = appWindow.minimize();
    expect(posted[0]).toMatchObject({ kind: 'window', op: 'minimize' });
    host({ kind: 'reply', id: posted[0].id, ok: true, value: 'null' });
    await expect(op).resolves.toBeUndefined();
  });

  it('delivers the host events by name to the listeners', async () => {
    const { host } = webview2Channel();
    void invoke('get_boot_state').catch(() => undefined); // attaches to this channel
    const ready = vi.fn();
    const off = await listen('update-ready', ready);
    host({ kind: 'event', name: 'update-ready', payload: { tmpPath: 'C:\\\\x' } });
    host({ kind: 'event', name: 'update-error', payload: 'Download zu klein' });
    expect(ready.mock.calls).toEqual([[{ event: 'update-ready', payload: { tmpPath: 'C:\\\\x' } }]]);
    off();
  });

  it('prefers the WebKit handler when both exist', async () => {
    const { channel } = webview2Channel();
    const post = webkitHandler(async () => 'null');
    await invoke('splash_done');
    expect(post).toHaveBeenCalledTimes(1);
    expect(channel.postMessage).not.toHaveBeenCalled();
  });
});
