// The only module that talks to the native host. Everything else goes
// through invoke / listen / appWindow so that tests can swap the transport.

export type WindowOp = 'start_dragging' | 'toggle_maximize' | 'minimize' | 'close';

export type BridgeMessage =
  | { kind: 'invoke'; cmd: string; args: Record<string, unknown> }
  | { kind: 'window'; op: WindowOp };

/** Carries one message to the host; resolves with its reply or rejects. */
export type Transport = (msg: BridgeMessage) => Promise<unknown>;

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

type Handler = (e: BridgeEvent<unknown>) => void;

/** WebView2's page side of its message channel (Windows). */
export interface WebView2Channel {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (e: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    webkit?: {
      messageHandlers?: {
        velmora?: { postMessage(msg: unknown): Promise<unknown> };
      };
    };
    chrome?: { webview?: WebView2Channel };
    __VELMORA__?: { emit(event: string, payload: unknown): void };
  }
}

const unavailable = () => Promise.reject(new Error('native bridge unavailable'));

const webkitTransport = (msg: BridgeMessage): Promise<unknown> | null => {
  const handler = window.webkit?.messageHandlers?.velmora;
  return handler ? handler.postMessage(msg) : null;
};

// WebView2 messages have no reply of their own: each one carries an id, and the host answers
// with {kind: "reply", id, ok, value | error}; events come as {kind: "event", name, payload}.
type Pending = { resolve(value: unknown): void; reject(reason: unknown): void };
const pending = new Map<number, Pending>();
let nextId = 1;
let attached: WebView2Channel | null = null;

function receive(data: unknown): void {
  if (!data || typeof data !== 'object') return;
  const message = data as Record<string, unknown>;
  if (message.kind === 'event' && typeof message.name === 'string') {
    emit(message.name, message.payload);
    return;
  }
  if (message.kind !== 'reply' || typeof message.id !== 'number') return;
  const entry = pending.get(message.id);
  if (!entry) return;
  pending.delete(message.id);
  if (message.ok === true) entry.resolve(message.value);
  else entry.reject(typeof message.error === 'string' ? message.error : 'malformed reply');
}

/** Listens on WebView2's channel once, so that events reach the page before its first call. */
function attachWebView2(): WebView2Channel | null {
  const channel = window.chrome?.webview ?? null;
  if (channel && channel !== attached) {
    attached = channel;
    channel.addEventListener('message', (e) => receive(e.data));
  }
  return channel;
}

const webview2Transport = (msg: BridgeMessage): Promise<unknown> | null => {
  const channel = attachWebView2();
  if (!channel) return null;
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    // As text: the host reads messages with TryGetWebMessageAsString.
    channel.postMessage(JSON.stringify({ ...msg, id }));
  });
};

/** The web view's own channel, found when a message is sent: WebKitGTK's or WebView2's. */
const systemTransport: Transport = (msg) =>
  webkitTransport(msg) ?? webview2Transport(msg) ?? unavailable();

let transport: Transport = systemTransport;

/** Replaces the transport (tests); `null` restores the web view's handler. */
export function setTransport(next: Transport | null): void {
  transport = next ?? systemTransport;
}

/** WebKit rejects with an Error or a bare string; callers want the text. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason === 'object' && 'message' in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(reason);
}

async function send(msg: BridgeMessage): Promise<unknown> {
  try {
    return await transport(msg);
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Runs a native command; rejects with the command's error text as a string. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const reply = await send({ kind: 'invoke', cmd, args });
  if (typeof reply !== 'string') return reply as T;
  try {
    return JSON.parse(reply) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

const listeners = new Map<string, Set<Handler>>();

function emit(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (!set) return;
  // Copy first: a handler may unlisten while we iterate.
  for (const handler of [...set]) {
    try {
      handler({ event, payload });
    } catch (err) {
      // One faulty listener must not starve the others of the event.
      queueMicrotask(() => {
        throw err;
      });
    }
  }
}

window.__VELMORA__ = { emit };
attachWebView2();

/** Subscribes to a native event; the listener is active once this returns. */
export function listen<T>(
  event: string,
  handler: (e: BridgeEvent<T>) => void,
): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry = handler as Handler;
  set.add(entry);
  const unlisten = () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
  return Promise.resolve(unlisten);
}

async function windowOp(op: WindowOp): Promise<void> {
  await send({ kind: 'window', op });
}

export const appWindow = {
  startDragging: () => windowOp('start_dragging'),
  toggleMaximize: () => windowOp('toggle_maximize'),
  minimize: () => windowOp('minimize'),
  close: () => windowOp('close'),
};
