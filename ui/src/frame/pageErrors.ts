import { logErrorValue } from "../lib/errors";

/** Every error nobody caught goes to the launcher's log. */
export function logUncaughtErrors(target: Window = window): void {
  target.addEventListener("error", (event) => logErrorValue(event.error ?? event.message));
  target.addEventListener("unhandledrejection", (event) => logErrorValue(event.reason));
}
