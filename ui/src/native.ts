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

declare global {
  interface Window {
    webkit?: {
      messageHandlers?: {
        velmora?: { postMessage(msg: unknown): Promise<unknown> };
      };
    };
    __VELMORA__?: { emit(event: string, payload: unknown): void };
  }
}

const webkitTransport: Transport = (msg) => {
  const handler = window.webkit?.messageHandlers?.velmora;
  if (!handler) return Promise.reject(new Error('native bridge unavailable'));
  return handler.postMessage(msg);
};

let transport: Transport = webkitTransport;

/** Replaces the transport (tests); `null` restores the web view's handler. */
export function setTransport(next: Transport | null): void {
  transport = next ?? webkitTransport;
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
