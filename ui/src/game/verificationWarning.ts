// Files the last update or repair of a channel could not fetch or verify. Kept per
// profile for the life of the page, so that every screen showing the channel (its
// sidebar entry and its page, whichever started the task) shows the same warning.
import { create } from "zustand";

export interface VerificationWarning {
  /** How many files could not be fetched or verified. */
  count: number;
  /** Set when an update ran: the version it could not complete. */
  failedUpdate?: string;
}

interface VerificationWarningStore {
  warnings: Readonly<Record<string, VerificationWarning>>;
}

export const useVerificationWarningStore = create<VerificationWarningStore>()(() => ({ warnings: {} }));

/** Records the outcome of an update or repair; no skipped file clears the warning. */
export function setVerificationWarning(profile: string, warning: VerificationWarning | undefined): void {
  useVerificationWarningStore.setState((s) => {
    const warnings = { ...s.warnings };
    if (warning && warning.count > 0) warnings[profile] = warning;
    else delete warnings[profile];
    return { warnings };
  });
}

export function useVerificationWarning(profile: string): VerificationWarning | undefined {
  return useVerificationWarningStore((s) => s.warnings[profile]);
}
