import { useLayoutEffect, useRef } from 'preact/hooks';
import { invoke } from './native';
import { onSplashMouseDown } from './windowDrag';

export const SPLASH_DURATION_MS = 3400;

// The logo is part of the window, not an image to drag out of it.
const preventDefault = (e: Event) => e.preventDefault();

interface Props {
  onDone: () => void;
  /**
   * The boot state has not come yet: the splash's look with a bar that waits, no timer and no
   * drag (the host holds every message until its check has ended, a drag among them).
   */
  waiting?: boolean;
}

/** The bar: waiting, the timed fill, or the fill that follows a wait at once. */
function barClass(waiting: boolean, waited: boolean): string {
  if (waiting) return 'splash-bar waiting';
  return waited ? 'splash-bar resumed' : 'splash-bar';
}

export function SplashScreen({ onDone, waiting = false }: Props) {
  // The timer belongs to the first showing; a new onDone from a redraw must
  // not restart it, so the latest callback is read through a ref.
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;
  const finished = useRef(false);
  const waited = useRef(false);
  if (waiting) waited.current = true;

  // A layout effect: its clean-up cancels the timer as the splash is taken
  // down, not a frame later. The timer starts once the wait is over.
  useLayoutEffect(() => {
    if (waiting) return;
    const timer = setTimeout(async () => {
      if (finished.current) return;
      finished.current = true;
      try {
        // The native side switches the window to the main stage before it
        // answers; show the launcher only after that, whatever the answer.
        await invoke('splash_done');
      } catch {
        // The launcher is shown all the same.
      }
      onDoneRef.current();
    }, SPLASH_DURATION_MS);
    return () => clearTimeout(timer);
  }, [waiting]);

  return (
    <main class="splash" onMouseDown={waiting ? undefined : onSplashMouseDown}>
      <div class="splash-glow" />
      <div class="splash-center">
        <div class="splash-logo-wrap">
          <img
            class="splash-logo"
            src="/logo_clear.png"
            alt="Velmora"
            draggable={false}
            onDragStart={preventDefault}
          />
        </div>
        <h1 class="splash-brand">VELMORA</h1>
        <div class={barClass(waiting, waited.current)}>
          <i />
        </div>
      </div>
    </main>
  );
}
