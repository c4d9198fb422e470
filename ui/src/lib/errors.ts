import { log } from "../shell";

/** A plain copy of an error value: Error objects become {name, message, stack, cause, ...own fields}. */
function serialize(value: unknown, ancestors: Set<unknown>): unknown {
  if (value === null || typeof value !== "object") return value;
  if (ancestors.has(value)) return "[Circular]";
  ancestors.add(value);
  let out: unknown;
  if (Array.isArray(value)) {
    out = value.map((v) => serialize(v, ancestors));
  } else {
    const copy: Record<string, unknown> = {};
    const fields: [string, unknown][] = [];
    if (value instanceof Error) {
      fields.push(["name", value.name], ["message", value.message]);
      if (value.stack) fields.push(["stack", value.stack]);
      const { cause } = value as { cause?: unknown };
      if (cause !== undefined) fields.push(["cause", cause]);
    }
    fields.push(...Object.entries(value));
    for (const [k, v] of fields) if (typeof v !== "function") copy[k] = serialize(v, ancestors);
    out = copy;
  }
  ancestors.delete(value);
  return out;
}

/** JSON text of a serialised error value; a command's error text becomes a JSON string. */
export function serializedErrorJson(error: unknown): string {
  try {
    return JSON.stringify(serialize(error, new Set())) ?? String(error);
  } catch {
    return String(error);
  }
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
