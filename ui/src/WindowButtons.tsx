import type { JSX } from 'preact';
import { appWindow } from './native';

const ignore = () => {};

// Drawn in a 10 x 10 box to match the desktop's own caption buttons.
function MinimizeGlyph() {
  return (
    <svg viewBox="0 0 10 10" width="10" height="10">
      <path d="M1 5h8v1H1z" fill="currentColor" />
    </svg>
  );
}

function MaximizeGlyph() {
  return (
    <svg viewBox="0 0 10 10" width="10" height="10">
      <path d="M1.5 1.5h7v7h-7z" fill="none" stroke="currentColor" stroke-width="1.2" />
    </svg>
  );
}

function CloseGlyph() {
  return (
    <svg viewBox="0 0 10 10" width="10" height="10">
      <path
        d="M1.2 2.1l.9-.9L5 4.1 7.9 1.2l.9.9L5.9 5l2.9 2.9-.9.9L5 5.9 2.1 8.8l-.9-.9L4.1 5z"
        fill="currentColor"
      />
    </svg>
  );
}

interface Props {
  class: string;
  /** The update screen's title bar shows tooltips; the launcher header does not. */
  tooltips: boolean;
}

export function WindowButtons({ class: className, tooltips }: Props) {
  const button = (label: string, action: () => Promise<void>, glyph: JSX.Element, extra?: string) => (
    <button
      type="button"
      class={extra}
      aria-label={label}
      title={tooltips ? label : undefined}
      onClick={() => action().catch(ignore)}
    >
      {glyph}
    </button>
  );
  return (
    <div class={className}>
      {button('Minimieren', appWindow.minimize, <MinimizeGlyph />)}
      {button('Maximieren', appWindow.toggleMaximize, <MaximizeGlyph />)}
      {button('Schließen', appWindow.close, <CloseGlyph />, 'close')}
    </div>
  );
}
