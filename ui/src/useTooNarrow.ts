import { useLayoutEffect, useRef, useState, type RefObject } from "react";

/**
 * Whether a one-line text cut with an ellipsis has less room than its first letter and the
 * ellipsis: what it would show then is a sliver of a glyph, so its owner hides it instead.
 * `content` names the text, so a change of it (another language) measures anew.
 */
export function useTooNarrow<T extends HTMLElement>(content: string): [RefObject<T | null>, boolean] {
  const box = useRef<T | null>(null);
  const [tooNarrow, setTooNarrow] = useState(false);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const pen = document.createElement("canvas").getContext("2d");
    if (!pen) return;
    const style = getComputedStyle(el);
    pen.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const least = pen.measureText(content.trim().charAt(0) + "\u2026").width;
    const measure = () => setTooNarrow(el.getBoundingClientRect().width < least - 0.5);
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, [content]);
  return [box, tooNarrow];
}
