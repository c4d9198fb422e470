import { useLayoutEffect, useState } from "react";

/**
 * Follows the width of a box: answers a ref for it and whether it is narrower than
 * `width` pixels. A box that is not laid out (no width at all) counts as wide.
 */
export function useNarrowBox<T extends HTMLElement>(width: number): [(element: T | null) => void, boolean] {
  const [element, setElement] = useState<T | null>(null);
  const [narrow, setNarrow] = useState(false);
  useLayoutEffect(() => {
    if (!element) return;
    const measure = () => {
      const shown = element.clientWidth;
      setNarrow(shown > 0 && shown < width);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element, width]);
  return [setElement, narrow];
}
