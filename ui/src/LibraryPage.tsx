import { Funnel, HardDrive, LayoutGrid, Search } from 'lucide-preact';
import { EMPTY_STATES, LIBRARY_TABS, type EmptyAction, type TabKey } from './emptyStates';
import { EmptyPanel } from './EmptyPanel';
import { LibraryIcon } from './icons';
import { ToolButton } from './ToolButton';

// No title view exists yet; the library always shows its empty state.
const TITLES: readonly string[] = [];

const tabId = (key: TabKey) => `library-tab-${key}`;

/** Where an arrow key, Home or End moves from the tab at `index`; the row wraps around. */
function tabAfterKey(key: string, index: number): number | undefined {
  const count = LIBRARY_TABS.length;
  const to: Record<string, number> = { ArrowRight: index + 1, ArrowLeft: index + count - 1, Home: 0, End: count - 1 };
  return key in to ? to[key] % count : undefined;
}

interface Props {
  tab: TabKey;
  onTab: (tab: TabKey) => void;
  onEmptyAction: (action: EmptyAction) => void;
}

export function LibraryPage({ tab, onTab, onEmptyAction }: Props) {
  const empty = EMPTY_STATES[tab];
  const panel = { id: 'library-panel', role: 'tabpanel', 'aria-labelledby': tabId(tab) } as const;

  // A tab list: only the selected tab is a Tab stop; the arrow keys select the others.
  const onTabKeyDown = (e: KeyboardEvent, index: number) => {
    const next = tabAfterKey(e.key, index);
    if (next === undefined) return;
    e.preventDefault();
    const { key } = LIBRARY_TABS[next];
    onTab(key);
    document.getElementById(tabId(key))?.focus();
  };

  return (
    <section class="page library-page" aria-labelledby="library-title">
      <h2 id="library-title" class="sr-only">
        Bibliothek
      </h2>
      <div class="lib-sub glass-bar-soft" role="tablist" aria-labelledby="library-title">
        {LIBRARY_TABS.map(({ key, label }, index) => (
          <button
            type="button"
            key={key}
            id={tabId(key)}
            role="tab"
            aria-selected={key === tab}
            aria-controls={panel.id}
            tabIndex={key === tab ? 0 : -1}
            class={key === tab ? 'active' : undefined}
            onClick={() => onTab(key)}
            onKeyDown={(e) => onTabKeyDown(e, index)}
          >
            {label}
          </button>
        ))}
      </div>
      <div class="lib-toolbar">
        <label class="lib-search glass-field">
          <Search size={15} strokeWidth={1.7} aria-hidden="true" />
          <input type="search" placeholder="Bibliothek durchsuchen" aria-label="Bibliothek durchsuchen" />
        </label>
        <div class="grow" />
        <ToolButton label="Speicher" icon={HardDrive} />
        <ToolButton label="Ansicht" icon={LayoutGrid} />
        <button type="button" class="filter-btn glass-pill">
          <Funnel size={14} strokeWidth={1.7} aria-hidden="true" />
          <span>Filtern und sortieren</span>
        </button>
      </div>
      {TITLES.length === 0 ? (
        <EmptyPanel
          panel={panel}
          icon={<LibraryIcon size={28} />}
          title={empty.title}
          text={empty.text}
          cta={empty.cta}
          onCta={() => onEmptyAction(empty.action)}
        />
      ) : (
        <div class="page-panel" {...panel} />
      )}
    </section>
  );
}
