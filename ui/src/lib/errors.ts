import { serializeError } from "serialize-error";
import { log } from "../shell";

/** JSON text of a serialised error value (Error objects keep name, message and stack). */
export function serializedErrorJson(error: unknown): string {
  return JSON.stringify(serializeError(error)) ?? String(error);
}

/** What the interface shows for a failure: an Error's message, a text as it is, anything else as JSON. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return serializedErrorJson(error);
}

/** Writes a failure to the launcher's log; when even that fails, the console keeps it. */
export function logErrorValue(error: unknown): void {
  const text = serializedErrorJson(error);
  log.error(text).catch((e: unknown) => console.error("Failed to write to the log:", e, text));
}
