import type { ComponentChildren } from 'preact';
import { ChevronDown, ChevronLeft, ChevronRight } from 'lucide-preact';
import { LibraryIcon, ShoppingBagIcon } from './icons';
import { WindowButtons } from './WindowButtons';
import { onDragAreaMouseDown } from './windowDrag';

export type Page = 'store' | 'library';

interface Props {
  page: Page;
  onPage: (page: Page) => void;
}

export function LauncherHeader({ page, onPage }: Props) {
  const pill = (target: Page, label: string, icon: ComponentChildren) => (
    <button
      type="button"
      class={page === target ? 'nav-pill active' : 'nav-pill'}
      aria-current={page === target ? 'page' : undefined}
      onClick={() => onPage(target)}
    >
      {icon}
      <span>{label}</span>
    </button>
  );

  return (
    <header class="launcher-top glass-bar">
      <button type="button" class="launcher-brand" aria-label="Velmora Menü">
        <img src="/logo_clear.png" alt="" />
        <ChevronDown class="brand-caret" size={11} strokeWidth={2.4} aria-hidden="true" />
      </button>
      <div class="launcher-history">
        <button type="button" class="glass-icon" aria-label="Zurück" disabled>
          <ChevronLeft size={18} aria-hidden="true" />
        </button>
        <button type="button" class="glass-icon" aria-label="Vor" disabled>
          <ChevronRight size={18} aria-hidden="true" />
        </button>
      </div>
      <nav class="launcher-nav">
        {pill('store', 'Store', <ShoppingBagIcon size={18} />)}
        {pill('library', 'Bibliothek', <LibraryIcon size={18} />)}
      </nav>
      <div class="launcher-drag" onMouseDown={onDragAreaMouseDown} />
      <button type="button" class="launcher-profile" title="Profil" aria-label="Profil">
        <span class="avatar">A</span>
        <span class="online-dot" />
      </button>
      <WindowButtons class="launcher-win" tooltips={false} />
    </header>
  );
}
