import { setTransport, type BridgeMessage } from '../native';

interface Pending {
  resolve: (value?: unknown) => void;
  reject: (text: string) => void;
}

type Plan =
  | { kind: 'ok'; value: unknown }
  | { kind: 'fail'; text: string }
  | { kind: 'hold' };

/**
 * Stands in for the native host behind the bridge: records every message
 * and answers commands as planned (null by default). Failures reject with
 * an Error, as WebKit does, so the bridge's normalisation is exercised.
 */
export class FakeHost {
  readonly messages: BridgeMessage[] = [];
  /** When set, every window operation is refused with this text. */
  windowRefusal: string | null = null;
  private plans = new Map<string, Plan>();
  private held = new Map<string, Pending[]>();
  private onSend = new Map<string, () => void>();

  install(): this {
    setTransport((msg) => this.handle(msg));
    return this;
  }

  reply(cmd: string, value: unknown): this {
    this.plans.set(cmd, { kind: 'ok', value });
    return this;
  }

  fail(cmd: string, text: string): this {
    this.plans.set(cmd, { kind: 'fail', text });
    return this;
  }

  /** Keeps the command's answer back until release() or refuse(). */
  hold(cmd: string): this {
    this.plans.set(cmd, { kind: 'hold' });
    return this;
  }

  /** Runs `action` the moment the command arrives, before it is answered. */
  whenSent(cmd: string, action: () => void): this {
    this.onSend.set(cmd, action);
    return this;
  }

  release(cmd: string, value: unknown = null): void {
    this.take(cmd).resolve(JSON.stringify(value));
  }

  refuse(cmd: string, text: string): void {
    this.take(cmd).reject(text);
  }

  /** Names of the commands sent so far, in order. */
  get commands(): string[] {
    return this.invokes.map((m) => m.cmd);
  }

  get invokes(): Array<Extract<BridgeMessage, { kind: 'invoke' }>> {
    return this.messages.filter((m) => m.kind === 'invoke');
  }

  get windowOps(): string[] {
    return this.messages.flatMap((m) => (m.kind === 'window' ? [m.op] : []));
  }

  argsOf(cmd: string): Array<Record<string, unknown>> {
    return this.invokes.filter((m) => m.cmd === cmd).map((m) => m.args);
  }

  emit(event: string, payload: unknown): void {
    window.__VELMORA__!.emit(event, payload);
  }

  private take(cmd: string): Pending {
    const queue = this.held.get(cmd);
    const pending = queue?.shift();
    if (!pending) throw new Error(`no held call of ${cmd}`);
    return pending;
  }

  private handle(msg: BridgeMessage): Promise<unknown> {
    this.messages.push(msg);
    if (msg.kind === 'window') {
      return this.windowRefusal === null
        ? Promise.resolve(null)
        : Promise.reject(new Error(this.windowRefusal));
    }
    this.onSend.get(msg.cmd)?.();
    const plan = this.plans.get(msg.cmd) ?? { kind: 'ok', value: null };
    switch (plan.kind) {
      case 'ok':
        return Promise.resolve(JSON.stringify(plan.value));
      case 'fail':
        return Promise.reject(new Error(plan.text));
      case 'hold':
        return new Promise((resolve, reject) => {
          const queue = this.held.get(msg.cmd) ?? [];
          queue.push({ resolve, reject: (text) => reject(new Error(text)) });
          this.held.set(msg.cmd, queue);
        });
    }
  }
}
