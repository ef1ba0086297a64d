import { fireEvent, render } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BOOT_WAIT_MS, BootRouter } from './BootRouter';
import { SPLASH_DURATION_MS } from './SplashScreen';
import { advance } from './test/flush';
import { FakeHost } from './test/fakeHost';

let host: FakeHost;

beforeEach(() => {
  vi.useFakeTimers();
  host = new FakeHost().install();
});

const manifest = { version: '0.3.0', date: '2025-01-01', notes: ['Neu'], download_url: 'x' };

function screenOf(container: Element): string {
  const root = container.firstElementChild;
  if (!root) return 'nothing';
  for (const name of ['boot-blank', 'splash', 'update-app', 'launcher']) {
    if (root.classList.contains(name)) return name;
  }
  return root.className;
}

describe('BootRouter', () => {
  it('shows the blank boot surface and asks for the boot state once', async () => {
    host.hold('get_boot_state');
    const { container } = render(<BootRouter />);
    await advance(BOOT_WAIT_MS - 1);
    expect(screenOf(container)).toBe('boot-blank');
    expect(host.commands).toEqual(['get_boot_state']);
  });

  it('shows the splash look with a waiting bar while the boot state is late, with no timer and no drag', async () => {
    host.hold('get_boot_state');
    const { container } = render(<BootRouter />);
    await advance(BOOT_WAIT_MS);
    expect(screenOf(container)).toBe('splash');
    expect(container.querySelector('.splash-bar')!.className).toBe('splash-bar waiting');
    fireEvent.mouseDown(container.querySelector('.splash')!, { button: 0 });
    await advance(60_000);
    expect(screenOf(container)).toBe('splash');
    expect(host.messages.map((m) => (m.kind === 'invoke' ? m.cmd : m.op))).toEqual(['get_boot_state']);
  });

  it('goes on from the waiting look with the same elements and the full timed splash', async () => {
    host.hold('get_boot_state');
    const { container } = render(<BootRouter />);
    await advance(BOOT_WAIT_MS + 4_000);
    const splash = container.firstElementChild;
    const logo = container.querySelector('.splash-logo');
    host.release('get_boot_state', { mode: 'splash', version: '0.2.0', manifest: null });
    await advance();
    expect(container.firstElementChild).toBe(splash);
    expect(container.querySelector('.splash-logo')).toBe(logo);
    expect(container.querySelector('.splash-bar')!.className).toBe('splash-bar resumed');
    await advance(SPLASH_DURATION_MS - 1);
    expect(host.commands).toEqual(['get_boot_state']);
    await advance(1);
    expect(host.commands).toEqual(['get_boot_state', 'splash_done']);
    // The splash moves the window again once the host answers.
    fireEvent.mouseDown(splash!, { button: 0 });
    await advance();
    expect(host.windowOps).toEqual(['start_dragging']);
  });

  it.each([
    ['the update screen', (h: FakeHost) => h.release('get_boot_state', { mode: 'update', version: '0.2.0', manifest }), 'update-app'],
    ['the timed splash on a failure', (h: FakeHost) => h.refuse('get_boot_state', 'main window missing'), 'splash'],
  ])('goes from the waiting look to %s', async (_, answer, screen) => {
    host.hold('get_boot_state');
    const { container } = render(<BootRouter />);
    await advance(BOOT_WAIT_MS);
    answer(host);
    await advance();
    expect(screenOf(container)).toBe(screen);
    expect(container.querySelector('.splash-bar.waiting')).toBeNull();
  });

  it('shows the splash as it always did when the boot state comes in time', async () => {
    host.hold('get_boot_state');
    const { container } = render(<BootRouter />);
    await advance(BOOT_WAIT_MS - 1);
    host.release('get_boot_state', { mode: 'splash', version: '0.2.0', manifest: null });
    await advance(BOOT_WAIT_MS * 4);
    expect(container.querySelector('.splash-bar')!.className).toBe('splash-bar');
  });

  it.each([
    ['mode "update" with a manifest', { mode: 'update', version: '0.2.0', manifest }, 'update-app', 'Version 0.3.0'],
    ['mode "update" without a manifest', { mode: 'update', version: '0.2.0', manifest: null }, 'update-app', 'Update'],
    ['mode "splash"', { mode: 'splash', version: '0.2.0', manifest: null }, 'splash', 'VELMORA'],
    ['another mode', { mode: 'Update', version: '0.2.0', manifest }, 'splash', 'VELMORA'],
    ['no mode at all', { version: '0.2.0', manifest: null }, 'splash', 'VELMORA'],
  ])('routes %s', async (_, answer, screen, heading) => {
    host.reply('get_boot_state', answer);
    const { container } = render(<BootRouter />);
    await advance();
    expect(screenOf(container)).toBe(screen);
    expect(container.querySelector('h1')?.textContent ?? null).toBe(heading);
  });

  it('shows the splash when get_boot_state fails', async () => {
    host.fail('get_boot_state', 'Command get_boot_state not found');
    const { container } = render(<BootRouter />);
    await advance();
    expect(screenOf(container)).toBe('splash');
  });

  it('starts no screen when the boot state arrives after it was taken down', async () => {
    host.hold('get_boot_state');
    const { unmount } = render(<BootRouter />);
    await advance();
    unmount();
    host.release('get_boot_state', { mode: 'update', version: '0.2.0', manifest });
    await advance(10_000);
    // An update screen would have sent prepare_update_window, a splash splash_done.
    expect(host.commands).toEqual(['get_boot_state']);
  });

  it('goes from the splash to the launcher after splash_done is answered', async () => {
    host.reply('get_boot_state', { mode: 'splash', version: '0.2.0', manifest: null });
    host.hold('splash_done');
    const { container } = render(<BootRouter />);
    await advance();
    expect(screenOf(container)).toBe('splash');
    await advance(SPLASH_DURATION_MS);
    expect(host.commands).toEqual(['get_boot_state', 'splash_done']);
    expect(screenOf(container)).toBe('splash');
    host.release('splash_done');
    await advance();
    expect(screenOf(container)).toBe('launcher');
  });

  it('goes from the update screen to the launcher when the user skips', async () => {
    host.reply('get_boot_state', { mode: 'update', version: '0.2.0', manifest });
    host.fail('start_download', 'Kein Update ausstehend');
    const { container, getByText } = render(<BootRouter />);
    await advance();
    getByText('Weiter ohne Update').click();
    await advance();
    expect(screenOf(container)).toBe('launcher');
    // The launcher is final: no splash timer starts behind it.
    await advance(SPLASH_DURATION_MS * 2);
    expect(screenOf(container)).toBe('launcher');
    expect(host.commands).not.toContain('splash_done');
  });
});
