import type { ComponentChildren } from 'preact';
import { WindowButtons } from './WindowButtons';
import { onDragAreaMouseDown } from './windowDrag';

interface Props {
  trailing?: ComponentChildren;
}

/** The update screen's compact title bar; the window has no native one. */
export function TitleBar({ trailing }: Props) {
  return (
    <header class="topbar">
      <div class="brand">
        <img src="/logo_clear.png" alt="" />
        <span>Velmora</span>
      </div>
      {trailing}
      <div class="drag" onMouseDown={onDragAreaMouseDown} />
      <WindowButtons class="win-btns" tooltips />
    </header>
  );
}
