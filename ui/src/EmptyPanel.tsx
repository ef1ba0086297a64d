import type { ComponentChildren } from 'preact';

interface Props {
  icon: ComponentChildren;
  title: string;
  text: string;
  cta: string;
  onCta: () => void;
}

export function EmptyPanel({ icon, title, text, cta, onCta }: Props) {
  return (
    <div class="page-panel">
      <div class="empty-state">
        <div class="empty-icon">{icon}</div>
        <h3>{title}</h3>
        <p>{text}</p>
        <button type="button" class="empty-cta" onClick={onCta}>
          {cta}
        </button>
      </div>
    </div>
  );
}
