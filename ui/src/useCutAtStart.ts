import { useLayoutEffect, useRef, useState, type RefObject } from "react";

/**
 * Whether a row whose overflow is cut off at its start (content packed to the end) hides part of
 * its first child. The row's own scroll width cannot tell: what overflows at the start is not
 * scrollable, so it never counts. `content` names what is shown, so a change of it measures anew.
 */
export function useCutAtStart<T extends HTMLElement>(content: string): [RefObject<T | null>, boolean] {
  const row = useRef<T | null>(null);
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const box = row.current;
    if (!box) return;
    const measure = () => {
      const first = box.firstElementChild;
      setCut(first !== null && first.getBoundingClientRect().left < box.getBoundingClientRect().left - 0.5);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    // The row itself for a change of the room, its children for a change of their own widths
    // (a font that arrives late).
    const watch = new ResizeObserver(measure);
    watch.observe(box);
    for (const child of box.children) watch.observe(child);
    return () => watch.disconnect();
  }, [content]);
  return [row, cut];
}
