import type { ComponentChildren, HTMLAttributes } from 'preact';

interface Props {
  icon: ComponentChildren;
  title: string;
  text: string;
  cta: string;
  onCta: () => void;
  /** Extra attributes of the panel, such as its tab-panel role. */
  panel?: HTMLAttributes<HTMLDivElement>;
}

export function EmptyPanel({ icon, title, text, cta, onCta, panel }: Props) {
  return (
    <div class="page-panel" {...panel}>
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
