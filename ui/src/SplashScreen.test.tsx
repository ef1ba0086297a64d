import { fireEvent, render } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SPLASH_DURATION_MS, SplashScreen } from './SplashScreen';
import { advance } from './test/flush';
import { FakeHost } from './test/fakeHost';

let host: FakeHost;

beforeEach(() => {
  vi.useFakeTimers();
  host = new FakeHost().install();
});

describe('SplashScreen', () => {
  it('lasts 3400 ms', () => {
    expect(SPLASH_DURATION_MS).toBe(3400);
  });

  it('sends splash_done only once the full duration has passed', async () => {
    const onDone = vi.fn();
    render(<SplashScreen onDone={onDone} />);
    await advance(SPLASH_DURATION_MS - 1);
    expect(host.commands).toEqual([]);
    await advance(1);
    expect(host.commands).toEqual(['splash_done']);
    await advance(60_000);
    expect(host.commands).toEqual(['splash_done']);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('calls onDone only after splash_done has been answered', async () => {
    host.hold('splash_done');
    const onDone = vi.fn();
    render(<SplashScreen onDone={onDone} />);
    await advance(SPLASH_DURATION_MS + 5_000);
    expect(host.commands).toEqual(['splash_done']);
    expect(onDone).not.toHaveBeenCalled();
    host.release('splash_done');
    await advance();
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('calls onDone even when splash_done fails', async () => {
    host.fail('splash_done', 'main window missing');
    const onDone = vi.fn();
    render(<SplashScreen onDone={onDone} />);
    await advance(SPLASH_DURATION_MS);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('does not restart its timer when redrawn with a new callback', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<SplashScreen onDone={first} />);
    await advance(3000);
    rerender(<SplashScreen onDone={second} />);
    await advance(SPLASH_DURATION_MS - 3000);
    expect(host.commands).toEqual(['splash_done']);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('cancels the timer when taken down early', async () => {
    const onDone = vi.fn();
    const { unmount } = render(<SplashScreen onDone={onDone} />);
    await advance(SPLASH_DURATION_MS - 100);
    unmount();
    await advance(10_000);
    expect(host.commands).toEqual([]);
    expect(onDone).not.toHaveBeenCalled();
  });

  it.each([
    [0, ['start_dragging']],
    [1, []],
    [2, []],
  ])('a press of mouse button %i asks for %j', async (button, ops) => {
    const { container } = render(<SplashScreen onDone={() => {}} />);
    fireEvent.mouseDown(container.querySelector('.splash-brand')!, { button });
    await advance();
    expect(host.windowOps).toEqual(ops);
  });

  it('ignores a refused drag', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    host.windowRefusal = 'not allowed';
    const onDone = vi.fn();
    const { container } = render(<SplashScreen onDone={onDone} />);
    fireEvent.mouseDown(container.querySelector('.splash')!, { button: 0 });
    await advance(SPLASH_DURATION_MS);
    process.off('unhandledRejection', unhandled);
    expect(host.windowOps).toEqual(['start_dragging']);
    expect(unhandled).not.toHaveBeenCalled();
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('shows the logo, not draggable, the brand and the bar', () => {
    const { container, getByAltText } = render(<SplashScreen onDone={() => {}} />);
    const logo = getByAltText('Velmora') as HTMLImageElement;
    expect(logo.getAttribute('src')).toBe('/logo_clear.png');
    // fireEvent reports false when the default action was cancelled.
    expect(fireEvent.dragStart(logo)).toBe(false);
    expect(logo.className).toBe('splash-logo');
    expect(logo.parentElement!.className).toBe('splash-logo-wrap');
    expect(container.querySelector('.splash > .splash-glow')).not.toBeNull();
    expect(container.querySelector('.splash-brand')!.textContent).toBe('VELMORA');
    expect(container.querySelector('.splash-bar > i')).not.toBeNull();
  });
});
