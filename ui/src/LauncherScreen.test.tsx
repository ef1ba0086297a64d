import { fireEvent, render } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { EMPTY_STATES, LIBRARY_TABS } from './emptyStates';
import { LauncherScreen } from './LauncherScreen';
import { FakeHost } from './test/fakeHost';

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost().install();
});

function launcher() {
  const view = render(<LauncherScreen />);
  const q = (sel: string) => view.container.querySelector(sel);
  return {
    ...view,
    page: () => (q('.store-page') ? 'store' : q('.library-page') ? 'library' : 'none'),
    activePill: () => q('.nav-pill.active')?.textContent,
    activeTab: () => q('.lib-sub .active')?.textContent,
    emptyTitle: () => q('.page-panel .empty-state h3')?.textContent,
    emptyText: () => q('.page-panel .empty-state p')?.textContent,
    cta: () => q('.empty-cta') as HTMLButtonElement,
    tab: (label: string) => fireEvent.click(view.getByText(label, { selector: '.lib-sub button' })),
    pill: (label: string) => fireEvent.click(view.getByText(label, { selector: '.nav-pill span' })),
  };
}

describe('LauncherScreen', () => {
  it('opens on the library with the games tab', () => {
    const l = launcher();
    expect(l.page()).toBe('library');
    expect(l.activePill()).toBe('Bibliothek');
    expect(l.activeTab()).toBe('Spiele');
    expect(l.emptyTitle()).toBe('Keine Spiele vorhanden');
    expect(l.cta().textContent).toBe('Zum Store');
    expect([...l.container.querySelectorAll('.lib-sub button')].map((b) => b.textContent)).toEqual([
      'Spiele',
      'Apps und Editoren',
      'Favoriten',
      'Sammlungen',
    ]);
  });

  it('switches pages with the pills and keeps the tab across a store visit', () => {
    const l = launcher();
    l.tab('Favoriten');
    l.pill('Store');
    expect(l.page()).toBe('store');
    expect(l.activePill()).toBe('Store');
    expect(l.emptyTitle()).toBe('Store kommt bald');
    expect(l.emptyText()).toBe('Hier erscheinen später Titel und Angebote. Die Bibliothek kannst du schon öffnen.');
    l.pill('Bibliothek');
    expect(l.page()).toBe('library');
    expect(l.activeTab()).toBe('Favoriten');
    expect(l.emptyTitle()).toBe('Noch keine Favoriten');
    expect(host.messages).toEqual([]);
  });

  it.each(LIBRARY_TABS.map(({ key, label }) => [label, key] as const))(
    'the "%s" tab shows its empty state and its button acts',
    (label, key) => {
      const l = launcher();
      l.tab(label);
      expect(l.activeTab()).toBe(label);
      const empty = EMPTY_STATES[key];
      expect(l.emptyTitle()).toBe(empty.title);
      expect(l.emptyText()).toBe(empty.text);
      expect(l.cta().textContent).toBe(empty.cta);
      fireEvent.click(l.cta());
      if (empty.action === 'store') {
        expect(l.page()).toBe('store');
        l.pill('Bibliothek');
        expect(l.activeTab()).toBe(label);
      } else {
        expect(l.page()).toBe('library');
        expect(l.activeTab()).toBe('Spiele');
      }
    },
  );

  it('writes a dash in the empty states as an em dash with a space on each side', () => {
    const texts = Object.values(EMPTY_STATES).flatMap((e) => [e.title, e.text, e.cta]);
    const dashed = texts.filter((t) => /[\u2013\u2014-]/.test(t));
    expect(dashed.length).toBeGreaterThan(0);
    for (const text of dashed) {
      // A hyphen joining two words stays; any other dash is " \u2014 ".
      const loose = text.replace(/ \u2014 /g, '').replace(/\p{L}-\p{L}/gu, '');
      expect(loose, text).not.toMatch(/[\u2013\u2014]| -|- |--/);
    }
  });

  it('"Zur Bibliothek" on the store page returns to the library', () => {
    const l = launcher();
    l.pill('Store');
    expect(l.cta().textContent).toBe('Zur Bibliothek');
    fireEvent.click(l.cta());
    expect(l.page()).toBe('library');
    expect(l.activePill()).toBe('Bibliothek');
  });

  it('keeps "Zurück" and "Vor" disabled', () => {
    const l = launcher();
    for (const label of ['Zurück', 'Vor']) {
      const button = l.getByLabelText(label) as HTMLButtonElement;
      expect(button.disabled).toBe(true);
      expect(button.className).toBe('glass-icon');
    }
  });

  it('labels its controls and hides every icon but the window glyphs', () => {
    const l = launcher();
    l.pill('Store');
    for (const label of ['Velmora Menü', 'Suche', 'Merkliste', 'Geschenke', 'Warenkorb']) {
      expect(l.getByLabelText(label).tagName).toBe('BUTTON');
    }
    expect(l.getByTitle('Profil').textContent).toBe('A');
    expect(l.getByLabelText('Profil')).toBe(l.getByTitle('Profil'));
    expect(l.container.querySelector('.discover')!.textContent).toBe('Entdecken');
    l.pill('Bibliothek');
    for (const label of ['Speicher', 'Ansicht']) expect(l.getByLabelText(label).tagName).toBe('BUTTON');
    const search = l.getByPlaceholderText('Bibliothek durchsuchen') as HTMLInputElement;
    expect(l.getByLabelText('Bibliothek durchsuchen')).toBe(search);
    expect(search.type).toBe('search');
    expect(search.closest('label')!.className).toBe('lib-search glass-field');
    expect(l.container.querySelector('.filter-btn')!.textContent).toBe('Filtern und sortieren');
    expect([...l.container.querySelectorAll('.bottom-item')].map((b) => b.textContent)).toEqual([
      'Kürzlich gestartet',
      'Downloads',
    ]);
    const svgs = [...l.container.querySelectorAll('svg')];
    const hidden = svgs.filter((svg) => svg.getAttribute('aria-hidden') === 'true');
    const glyphs = svgs.filter((svg) => svg.closest('.launcher-win'));
    expect(glyphs).toHaveLength(3);
    expect(hidden).toHaveLength(svgs.length - glyphs.length);
  });

  // Typing itself is checked in the browser, where real key presses reach the field.
  it.each([
    ['library', ['Speicher', 'Ansicht'], ['Filtern und sortieren']],
    ['store', ['Suche', 'Merkliste', 'Geschenke', 'Warenkorb'], ['Entdecken']],
  ] as const)('on the %s page the inert controls change nothing and send nothing', (page, labelled, texts) => {
    const l = launcher();
    if (page === 'store') l.pill('Store');
    const before = l.container.innerHTML;
    const search = l.queryByPlaceholderText('Bibliothek durchsuchen');
    if (search) fireEvent.input(search, { target: { value: 'Portal' } });
    for (const label of ['Velmora Menü', ...labelled]) fireEvent.click(l.getByLabelText(label));
    for (const text of ['Kürzlich gestartet', 'Downloads', ...texts]) fireEvent.click(l.getByText(text));
    fireEvent.click(l.getByTitle('Profil'));
    expect(l.container.innerHTML).toBe(before);
    expect(host.messages).toEqual([]);
  });

  it('tells assistive technology the current page and the selected sub-tab', () => {
    const l = launcher();
    const current = () => [...l.container.querySelectorAll('[aria-current="page"]')].map((el) => el.textContent);
    const tabs = () =>
      [...l.container.querySelectorAll('[role="tablist"] [role="tab"]')].map((el) => [
        el.textContent,
        el.getAttribute('aria-selected'),
        el.getAttribute('tabindex'),
      ]);
    expect(current()).toEqual(['Bibliothek']);
    expect(tabs()).toEqual([
      ['Spiele', 'true', '0'],
      ['Apps und Editoren', 'false', '-1'],
      ['Favoriten', 'false', '-1'],
      ['Sammlungen', 'false', '-1'],
    ]);
    l.tab('Favoriten');
    const panel = l.container.querySelector('[role="tabpanel"]')!;
    const selected = l.container.querySelector('[aria-selected="true"]')!;
    expect(panel.getAttribute('aria-labelledby')).toBe(selected.id);
    expect(selected.getAttribute('aria-controls')).toBe(panel.id);
    expect(selected.textContent).toBe('Favoriten');
    l.pill('Store');
    expect(current()).toEqual(['Store']);
  });

  it.each([
    ['Spiele', 'ArrowRight', 'Apps und Editoren'],
    ['Sammlungen', 'ArrowRight', 'Spiele'],
    ['Spiele', 'ArrowLeft', 'Sammlungen'],
    ['Favoriten', 'ArrowLeft', 'Apps und Editoren'],
    ['Favoriten', 'Home', 'Spiele'],
    ['Apps und Editoren', 'End', 'Sammlungen'],
    ['Favoriten', 'Enter', 'Favoriten'],
    ['Favoriten', 'ArrowDown', 'Favoriten'],
  ])('from the "%s" tab, %s selects and focuses "%s"', (from, key, to) => {
    const l = launcher();
    l.tab(from);
    const tab = (label: string) => l.getByText(label, { selector: '[role="tab"]' });
    tab(from).focus();
    fireEvent.keyDown(tab(from), { key });
    expect(l.activeTab()).toBe(to);
    expect(document.activeElement).toBe(tab(to));
    expect(l.emptyTitle()).toBe(EMPTY_STATES[LIBRARY_TABS.find((t) => t.label === to)!.key].title);
  });
});
