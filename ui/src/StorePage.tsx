import { Bookmark, ChevronRight, Gift, Search, ShoppingCart } from 'lucide-preact';
import { EmptyPanel } from './EmptyPanel';
import { ShoppingBagIcon } from './icons';

const TOOL = { size: 16, strokeWidth: 1.75, 'aria-hidden': 'true' } as const;

interface Props {
  onLibrary: () => void;
}

export function StorePage({ onLibrary }: Props) {
  return (
    <section class="page store-page">
      <div class="store-chrome glass-bar-soft">
        <button type="button" class="glass-icon" aria-label="Suche">
          <Search {...TOOL} />
        </button>
        <button type="button" class="discover glass-pill">
          <span>Entdecken</span>
          <ChevronRight class="chev" size={16} aria-hidden="true" />
        </button>
        <div class="grow" />
        <button type="button" class="glass-icon" aria-label="Merkliste">
          <Bookmark {...TOOL} />
        </button>
        <button type="button" class="glass-icon" aria-label="Geschenke">
          <Gift {...TOOL} />
        </button>
        <button type="button" class="glass-icon" aria-label="Warenkorb">
          <ShoppingCart {...TOOL} />
        </button>
      </div>
      <EmptyPanel
        icon={<ShoppingBagIcon size={28} />}
        title="Store kommt bald"
        text="Hier erscheinen später Titel und Angebote. Die Bibliothek kannst du schon öffnen."
        cta="Zur Bibliothek"
        onCta={onLibrary}
      />
    </section>
  );
}
