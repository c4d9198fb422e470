// What the sign-in dialog makes of a failed sign-in request.
import { isHttpError } from "../api";

export type SignInFailure =
  | { kind: "invalid_credentials" }
  | { kind: "banned"; reason: string; until?: string }
  | { kind: "email_not_verified" }
  | { kind: "something_wrong" };

export function signInFailureOf(error: unknown): SignInFailure {
  if (!isHttpError(error)) return { kind: "something_wrong" };
  if (error.status === 401) return { kind: "invalid_credentials" };
  if (error.status === 400 && typeof error.data === "object" && error.data !== null) {
    const data = error.data as Record<string, unknown>;
    if (data.code === "ACCOUNT_BANNED") {
      const reason = typeof data.banReason === "string" ? data.banReason : "";
      return typeof data.bannedUntil === "string" && data.bannedUntil !== ""
        ? { kind: "banned", reason, until: data.bannedUntil }
        : { kind: "banned", reason };
    }
    if (data.code === "EMAIL_NOT_VERIFIED") return { kind: "email_not_verified" };
  }
  return { kind: "something_wrong" };
}

/** A ban's end in the web view's local date format; a text that is no date is shown as it came. */
export function banEndText(until: string): string {
  const date = new Date(until);
  return Number.isNaN(date.getTime()) ? until : date.toLocaleDateString();
}
