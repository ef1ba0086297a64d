import type { RefObject } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

/**
 * Whether the element's content is taller than the element. A scroller is a stop on the
 * keyboard's road only then: a region with nothing to scroll would be a stop that does nothing.
 */
function useScrolls(ref: RefObject<HTMLElement | null>): boolean {
  const [scrolls, setScrolls] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    // The region changes with the window, the list with its notes' wrapping; both are watched.
    const observer = new ResizeObserver(() => setScrolls(el.scrollHeight - el.clientHeight > 1));
    observer.observe(el);
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => observer.disconnect();
  }, [ref]);
  return scrolls;
}

/** The release notes in a region of their own, which scrolls when the card cannot hold them. */
export function ReleaseNotes({ notes }: { notes: string[] }) {
  const region = useRef<HTMLElement>(null);
  const scrolls = useScrolls(region);
  return (
    <section
      ref={region}
      class="notes-region"
      aria-label="Versionshinweise"
      tabIndex={scrolls ? 0 : undefined}
    >
      <ul class="notes">
        {notes.map((note, i) => (
          <li key={i}>{note}</li>
        ))}
      </ul>
    </section>
  );
}
