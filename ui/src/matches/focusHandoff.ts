import { useCallback, useEffect, useRef, type RefObject } from "react";

const FOCUSABLE = "button:not(:disabled), a[href], input:not(:disabled), [tabindex]";

/**
 * The first control of a box that takes the focus: one the Tab key reaches, else
 * one that only a script can focus (a status that stands where a button was).
 */
export function firstFocusTarget(box: Element): HTMLElement | null {
  const all = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest("[aria-hidden=true]"));
  return all.find((el) => el.tabIndex >= 0) ?? all.find((el) => el.tabIndex === -1) ?? null;
}

/**
 * Keeps the keyboard focus in a box whose controls change under it (a download's
 * state replaces one button by another, or disables it): when the focused control
 * goes away, so that the focus would fall to the page's body and the next Tab would
 * start from the top, the box's first control takes it, else the first control of
 * the table row the box is in. Focus that the player moves elsewhere is let go.
 */
export function useFocusHandoff<T extends HTMLElement>(): RefObject<T> {
  const box = useRef<T>(null);
  const held = useRef(false);

  const handOff = useCallback(() => {
    const el = box.current;
    if (!held.current || !el?.isConnected) return;
    const active = document.activeElement;
    if (active && active !== document.body) {
      if (!el.contains(active)) held.current = false;
      return;
    }
    const row = el.closest("tr");
    (firstFocusTarget(el) ?? (row ? firstFocusTarget(row) : null))?.focus();
  }, []);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const enter = () => {
      held.current = true;
    };
    const leave = (e: FocusEvent) => {
      const next = e.relatedTarget;
      if (next instanceof Node && el.contains(next)) return;
      if (next) {
        held.current = false;
        return;
      }
      // Focus that goes nowhere: the control left the page or was disabled (the box
      // keeps the focus), or a press landed where there is no control (it lets go).
      const left = e.target;
      queueMicrotask(() => {
        if (left instanceof HTMLElement && left.isConnected && !left.matches(":disabled")) held.current = false;
        else handOff();
      });
    };
    el.addEventListener("focusin", enter);
    el.addEventListener("focusout", leave);
    // After every change of the box's contents, whichever part of the page made it:
    // a focused control that was replaced or disabled.
    const changes = new MutationObserver(handOff);
    changes.observe(el, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled"] });
    return () => {
      el.removeEventListener("focusin", enter);
      el.removeEventListener("focusout", leave);
      changes.disconnect();
    };
  }, [handOff]);
  return box;
}
