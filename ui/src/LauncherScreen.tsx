import { Clock, Download } from 'lucide-preact';
import { useState } from 'preact/hooks';
import type { EmptyAction, TabKey } from './emptyStates';
import { LauncherHeader, type Page } from './LauncherHeader';
import { LibraryPage } from './LibraryPage';
import { StorePage } from './StorePage';

const BOTTOM_ICON = { size: 14, strokeWidth: 1.7, 'aria-hidden': 'true' } as const;

export function LauncherScreen() {
  const [page, setPage] = useState<Page>('library');
  const [tab, setTab] = useState<TabKey>('games');

  const onEmptyAction = (action: EmptyAction) => {
    if (action === 'store') setPage('store');
    else setTab('games');
  };

  return (
    <div class="launcher">
      <LauncherHeader page={page} onPage={setPage} />
      <div class="launcher-mid">
        <main class="launcher-main">
          <h1 class="sr-only">Velmora</h1>
          {page === 'store' ? (
            <StorePage onLibrary={() => setPage('library')} />
          ) : (
            <LibraryPage tab={tab} onTab={setTab} onEmptyAction={onEmptyAction} />
          )}
        </main>
      </div>
      <footer class="launcher-bottom glass-bar">
        <button type="button" class="bottom-item glass-pill">
          <Clock {...BOTTOM_ICON} />
          <span>Kürzlich gestartet</span>
        </button>
        <button type="button" class="bottom-item glass-pill">
          <Download {...BOTTOM_ICON} />
          <span>Downloads</span>
        </button>
        <div class="grow" />
      </footer>
    </div>
  );
}
