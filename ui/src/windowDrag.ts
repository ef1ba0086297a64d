import { appWindow } from './native';

const ignore = () => {};

/**
 * Mouse-down on a title bar's drag area: a double click toggles maximise,
 * a single press moves the window. Only the primary button counts.
 */
export function onDragAreaMouseDown(e: MouseEvent): void {
  if (e.button !== 0) return;
  e.preventDefault();
  const op = e.detail === 2 ? appWindow.toggleMaximize() : appWindow.startDragging();
  op.catch(ignore);
}

/** Mouse-down anywhere on the splash: move the window, nothing else. */
export function onSplashMouseDown(e: MouseEvent): void {
  if (e.button !== 0) return;
  appWindow.startDragging().catch(ignore);
}
