// Filled icons of our own; the line icons come from lucide-preact.

interface Props {
  size: number;
}

export function ShoppingBagIcon({ size }: Props) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} fill="currentColor" aria-hidden="true">
      <path d="M8 7.2V6.6a4 4 0 0 1 8 0v.6h-1.9v-.6a2.1 2.1 0 0 0-4.2 0v.6z" />
      <path
        fill-rule="evenodd"
        d="M5.6 7.2h12.8a1.2 1.2 0 0 1 1.2 1.1l.9 11.4a2.1 2.1 0 0 1-2.1 2.3H5.6a2.1 2.1 0 0 1-2.1-2.3l.9-11.4a1.2 1.2 0 0 1 1.2-1.1zM9 10.3a.95.95 0 0 0-1.9 0 4.9 4.9 0 0 0 9.8 0 .95.95 0 0 0-1.9 0 3 3 0 0 1-6 0z"
      />
    </svg>
  );
}

export function LibraryIcon({ size }: Props) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} fill="currentColor" aria-hidden="true">
      <rect x="3" y="3.5" width="4" height="15" rx="1" />
      <rect x="8.2" y="6" width="3.6" height="12.5" rx="1" />
      <path d="M13.4 6.6a1 1 0 0 1 1.2-.75l2.3.55a1 1 0 0 1 .74 1.2l-2.5 10.2a1 1 0 0 1-1.2.74l-2.3-.55a1 1 0 0 1-.74-1.2z" />
      <rect x="2" y="19.6" width="20" height="1.9" rx=".95" />
    </svg>
  );
}
