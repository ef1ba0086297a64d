import { Funnel, HardDrive, LayoutGrid, Search } from 'lucide-preact';
import { EMPTY_STATES, LIBRARY_TABS, type EmptyAction, type TabKey } from './emptyStates';
import { EmptyPanel } from './EmptyPanel';
import { LibraryIcon } from './icons';
import { ToolButton } from './ToolButton';

// No title view exists yet; the library always shows its empty state.
const TITLES: readonly string[] = [];

interface Props {
  tab: TabKey;
  onTab: (tab: TabKey) => void;
  onEmptyAction: (action: EmptyAction) => void;
}

export function LibraryPage({ tab, onTab, onEmptyAction }: Props) {
  const empty = EMPTY_STATES[tab];
  return (
    <section class="page library-page">
      <div class="lib-sub glass-bar-soft">
        {LIBRARY_TABS.map(({ key, label }) => (
          <button
            type="button"
            key={key}
            class={key === tab ? 'active' : undefined}
            onClick={() => onTab(key)}
          >
            {label}
          </button>
        ))}
      </div>
      <div class="lib-toolbar">
        <label class="lib-search glass-field">
          <Search size={15} strokeWidth={1.7} aria-hidden="true" />
          <input type="search" placeholder="Bibliothek durchsuchen" />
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
          icon={<LibraryIcon size={28} />}
          title={empty.title}
          text={empty.text}
          cta={empty.cta}
          onCta={() => onEmptyAction(empty.action)}
        />
      ) : (
        <div class="page-panel" />
      )}
    </section>
  );
}
