export type TabKey = 'games' | 'apps' | 'fav' | 'col';

export const LIBRARY_TABS: ReadonlyArray<{ key: TabKey; label: string }> = [
  { key: 'games', label: 'Spiele' },
  { key: 'apps', label: 'Apps und Editoren' },
  { key: 'fav', label: 'Favoriten' },
  { key: 'col', label: 'Sammlungen' },
];

/** What an empty state's button does: open the store or the games tab. */
export type EmptyAction = 'store' | 'games';

export interface EmptyState {
  title: string;
  text: string;
  cta: string;
  action: EmptyAction;
}

export const EMPTY_STATES: Record<TabKey, EmptyState> = {
  games: {
    title: 'Keine Spiele vorhanden',
    text: 'In deiner Bibliothek sind noch keine Spiele. Hol dir welche im Store — oder warte, bis installierte Titel hier erscheinen.',
    cta: 'Zum Store',
    action: 'store',
  },
  apps: {
    title: 'Keine Apps und Editoren',
    text: 'Hier sind aktuell keine Apps oder Editoren. Sobald etwas installiert ist, findest du es in diesem Bereich.',
    cta: 'Zum Store',
    action: 'store',
  },
  fav: {
    title: 'Noch keine Favoriten',
    text: 'Markiere Spiele oder Apps als Favorit — dann erscheinen sie hier für den schnellen Zugriff.',
    cta: 'Zur Bibliothek',
    action: 'games',
  },
  col: {
    title: 'Noch keine Sammlungen',
    text: 'Sammlungen helfen dir, Titel zu gruppieren. Lege später eine an — momentan ist hier noch nichts.',
    cta: 'Zur Bibliothek',
    action: 'games',
  },
};
