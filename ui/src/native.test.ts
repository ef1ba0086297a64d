import { afterEach, describe, expect, it, vi } from 'vitest';
import { appWindow, invoke, listen, setTransport, type BridgeMessage } from './native';

afterEach(() => {
  setTransport(null);
  delete window.webkit;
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

  it('rejects with a text when no web view bridge exists', async () => {
    const outcome = await invoke('get_boot_state').catch((e: unknown) => e);
    expect(typeof outcome).toBe('string');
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

  it('stops delivering after unlisten and drops events nobody listens to', async () => {
    const handler = vi.fn();
    const off = await listen('update-error', handler);
    off();
    window.__VELMORA__!.emit('update-error', 'Download zu klein');
    const late = vi.fn();
    await listen('update-error', late);
    expect(handler).not.toHaveBeenCalled();
    expect(late).not.toHaveBeenCalled();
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
    vi.restoreAllMocks();
  });
});
