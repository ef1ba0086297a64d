import { Bookmark, ChevronRight, Gift, Search, ShoppingCart } from 'lucide-preact';
import { EmptyPanel } from './EmptyPanel';
import { ShoppingBagIcon } from './icons';
import { ToolButton } from './ToolButton';

interface Props {
  onLibrary: () => void;
}

export function StorePage({ onLibrary }: Props) {
  return (
    <section class="page store-page" aria-labelledby="store-title">
      <h2 id="store-title" class="sr-only">
        Store
      </h2>
      <div class="store-chrome glass-bar-soft">
        <ToolButton label="Suche" icon={Search} />
        <button type="button" class="discover glass-pill">
          <span>Entdecken</span>
          <ChevronRight class="chev" size={16} aria-hidden="true" />
        </button>
        <div class="grow" />
        <ToolButton label="Merkliste" icon={Bookmark} />
        <ToolButton label="Geschenke" icon={Gift} />
        <ToolButton label="Warenkorb" icon={ShoppingCart} />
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
