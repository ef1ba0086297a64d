import { fireEvent, render } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LauncherScreen } from './LauncherScreen';
import { advance } from './test/flush';
import { FakeHost } from './test/fakeHost';
import { TitleBar } from './TitleBar';

let host: FakeHost;

beforeEach(() => {
  vi.useFakeTimers();
  host = new FakeHost().install();
});

const GLYPHS = {
  Minimieren: { d: 'M1 5h8v1H1z', fill: 'currentColor', stroke: null },
  Maximieren: { d: 'M1.5 1.5h7v7h-7z', fill: 'none', stroke: '1.2' },
  Schließen: {
    d: 'M1.2 2.1l.9-.9L5 4.1 7.9 1.2l.9.9L5.9 5l2.9 2.9-.9.9L5 5.9 2.1 8.8l-.9-.9L4.1 5z',
    fill: 'currentColor',
    stroke: null,
  },
} as const;

// Both bars share the drag area and window buttons; each is checked the same way.
const BARS = [
  { name: 'update title bar', ui: () => <TitleBar />, drag: '.drag', buttons: '.win-btns', tooltips: true },
  { name: 'launcher header', ui: () => <LauncherScreen />, drag: '.launcher-drag', buttons: '.launcher-win', tooltips: false },
];

describe.each(BARS)('$name', ({ ui, drag, buttons, tooltips }) => {
  it.each([
    [{ button: 0, detail: 1 }, ['start_dragging'], false],
    [{ button: 0, detail: 2 }, ['toggle_maximize'], false],
    [{ button: 1, detail: 1 }, [], true],
    [{ button: 2, detail: 2 }, [], true],
  ])('mouse-down %o on the drag area asks for %j', async (init, ops, defaultKept) => {
    const { container } = render(ui());
    const kept = fireEvent.mouseDown(container.querySelector(drag)!, init);
    await advance();
    expect(host.windowOps).toEqual(ops);
    expect(kept).toBe(defaultKept);
  });

  it.each([
    ['Minimieren', 'minimize'],
    ['Maximieren', 'toggle_maximize'],
    ['Schließen', 'close'],
  ] as const)('"%s" asks the window to %s', async (label, op) => {
    const { getByLabelText, container } = render(ui());
    const button = getByLabelText(label);
    expect(button.parentElement).toBe(container.querySelector(buttons));
    expect(button.getAttribute('title')).toBe(tooltips ? label : null);
    expect(button.classList.contains('close')).toBe(label === 'Schließen');
    const svg = button.querySelector('svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 10 10');
    const path = svg.querySelector('path')!;
    expect(path.getAttribute('d')).toBe(GLYPHS[label].d);
    expect(path.getAttribute('fill')).toBe(GLYPHS[label].fill);
    expect(path.getAttribute('stroke-width')).toBe(GLYPHS[label].stroke);
    fireEvent.mouseDown(button, { button: 0 });
    fireEvent.click(button);
    await advance();
    expect(host.windowOps).toEqual([op]);
  });

  it('ignores a refused window operation', async () => {
    host.windowRefusal = 'not allowed';
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    const { getByLabelText, container } = render(ui());
    fireEvent.click(getByLabelText('Schließen'));
    fireEvent.mouseDown(container.querySelector(drag)!, { button: 0, detail: 1 });
    await advance();
    process.off('unhandledRejection', unhandled);
    expect(host.windowOps).toEqual(['close', 'start_dragging']);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe('TitleBar', () => {
  it('shows the brand, which takes no pointer, then the trailing element', () => {
    const { container } = render(<TitleBar trailing={<span class="extra">x</span>} />);
    const bar = container.querySelector('header.topbar')!;
    const brand = bar.querySelector('.brand')!;
    const logo = brand.querySelector('img')!;
    expect(logo.getAttribute('src')).toBe('/logo_clear.png');
    expect(logo.getAttribute('alt')).toBe('');
    expect(brand.textContent).toBe('Velmora');
    expect([...bar.children].map((el) => el.className)).toEqual(['brand', 'extra', 'drag', 'win-btns']);
    fireEvent.mouseDown(brand, { button: 0 });
    expect(host.windowOps).toEqual([]);
  });
});
