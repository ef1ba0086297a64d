import type { LucideIcon } from 'lucide-preact';

interface Props {
  label: string;
  icon: LucideIcon;
}

// A square glass button of a page's toolbar: one line icon, named for assistive technology.
export function ToolButton({ label, icon: Icon }: Props) {
  return (
    <button type="button" class="glass-icon" aria-label={label}>
      <Icon size={16} strokeWidth={1.75} aria-hidden="true" />
    </button>
  );
}
