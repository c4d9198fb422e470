import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import "../i18n";
import "./isolation";

// jsdom lacks the layout observers Radix's popper relies on.
class ResizeObserverStub {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= ResizeObserverStub as unknown as typeof ResizeObserver;
// Nor does it scroll: tables that bring a focused control into view call this.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
  delete window.__VH_IPC__;
});
