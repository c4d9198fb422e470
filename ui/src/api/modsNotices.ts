// Reading the answers of the mods commands that may tell something beside their value.
import type { ModsNotice, ModsNoticeLine, WithModsNotice } from "./types";

function isNotice(answer: unknown): answer is ModsNotice {
  return typeof answer === "object" && answer !== null && !Array.isArray(answer) && typeof (answer as ModsNotice).notice === "string";
}

/** What a mods command told beside its answer; null when nothing. */
export function modsNoticeOf(answer: unknown): string | null {
  return isNotice(answer) ? answer.notice : null;
}

/** What a mods command told beside its answer, line by line; null when nothing. */
export function modsNoticeLinesOf(answer: unknown): ModsNoticeLine[] | null {
  if (!isNotice(answer)) return null;
  const lines = Array.isArray(answer.notices) ? answer.notices.filter((l) => typeof l?.text === "string") : [];
  return lines.length > 0 ? lines : [{ text: answer.notice }];
}

/** The value of a mods command's answer, with or without a notice beside it. */
export function modsAnswerValue<T, K extends string>(answer: WithModsNotice<T, K>, key: K): T {
  return isNotice(answer) ? (answer as ModsNotice & { [key in K]: T })[key] : (answer as T);
}
