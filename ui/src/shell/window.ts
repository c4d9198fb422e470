import { shellCall } from "./ipc";

/** Requests to the launcher's one window, "main". */
export const appWindow = {
  label: "main",
  maximize: () => shellCall<void>("window", "maximize"),
  unmaximize: () => shellCall<void>("window", "unmaximize"),
  isMaximized: () => shellCall<boolean>("window", "isMaximized"),
  /** False while the window is hidden (to the tray). */
  isVisible: () => shellCall<boolean>("window", "isVisible"),
  minimize: () => shellCall<void>("window", "minimize"),
  unminimize: () => shellCall<void>("window", "unminimize"),
  show: () => shellCall<void>("window", "show"),
  hide: () => shellCall<void>("window", "hide"),
  /** Asks the window to close; the launcher decides whether that hides it or ends the process. */
  close: () => shellCall<void>("window", "close"),
  setFocus: () => shellCall<void>("window", "setFocus"),
  /** Starts moving the window with the mouse button that is held down. */
  startDragging: () => shellCall<void>("window", "startDragging"),
};
