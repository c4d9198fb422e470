// The web sign-in session: tokens of the community web API, the signed-in user,
// the master-server credentials that launches reuse, and other accounts the
// player has signed in with. Persisted under "auth-store" (the gold balance is not).
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { commands } from "../api/commands";
import { getJsonAuthorized, httpStatusOf, postJson, postJsonText } from "../api/http";
import { authApiUrl, goldApiUrl } from "../api/urls";
import { decodeJwt, tokenExpiry } from "./jwt";

export interface AuthUser {
  email: string;
  username: string;
  accountId: number | string;
}

export interface SavedAccount extends AuthUser {
  authToken: string;
  refreshToken: string;
  msPassword: string | null;
  msCookie: string | null;
  msAccountId: number | null;
}

interface TokenReply {
  token: string;
  refreshToken: string;
}

export interface AuthState {
  authToken: string | null;
  refreshToken: string | null;
  user: AuthUser | null;
  /** The gold balance as the API answers it; never persisted. */
  gold: unknown;
  msCookie: string | null;
  msAccountId: number | null;
  /** The password as `encrypt_string` answered it; never the plain password. */
  msPassword: string | null;
  savedAccounts: SavedAccount[];

  login: (email: string, password: string) => Promise<void>;
  register: (username: string, email: string, password: string, referralCode?: string | null) => Promise<void>;
  checkUsernameExists: (username: string) => Promise<boolean>;
  resendVerification: (email: string) => Promise<void>;
  logout: () => void;
  switchAccount: (email: string) => Promise<void>;
  removeAccount: (email: string) => void;
  refreshSession: () => Promise<boolean>;
  restoreSession: () => Promise<void>;
  isLoggedIn: () => boolean;
  getTokenExpiry: () => number | null;
  fetchGold: () => Promise<void>;
}

/** Refresh five minutes before the access token expires. */
const REFRESH_LEAD_MS = 5 * 60 * 1000;
/** The longest delay setTimeout can hold; a longer one would fire at once. */
export const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;

let refreshTimer: ReturnType<typeof setTimeout> | undefined;

/**
 * Bumped whenever the signed-in identity changes (sign-in, account switch,
 * sign-out). Answers of requests started under an older identity are dropped.
 */
let sessionEpoch = 0;

function cancelRefreshTimer(): void {
  if (refreshTimer !== undefined) clearTimeout(refreshTimer);
  refreshTimer = undefined;
}

export function userFromToken(token: string): AuthUser {
  const { email, username, accountId } = decodeJwt(token);
  return { email: email ?? "", username: username ?? "", accountId: accountId ?? "" };
}

type SessionFields = Pick<AuthState, "user" | "authToken" | "refreshToken" | "msPassword" | "msCookie" | "msAccountId">;

/** The signed-in account as a saved entry, when the session is complete enough to come back to. */
function savedEntryOf(s: SessionFields): SavedAccount | null {
  if (!s.user || !s.authToken || !s.refreshToken || !s.msPassword) return null;
  return {
    email: s.user.email,
    username: s.user.username,
    accountId: s.user.accountId,
    authToken: s.authToken,
    refreshToken: s.refreshToken,
    msPassword: s.msPassword,
    msCookie: s.msCookie,
    msAccountId: s.msAccountId,
  };
}

const signedOut = {
  authToken: null,
  refreshToken: null,
  user: null,
  gold: null,
  msCookie: null,
  msAccountId: null,
  msPassword: null,
} as const;

export const useAuthStore = create<AuthState>()(
  persist(
    (set, get) => {
      function scheduleRefresh(): void {
        cancelRefreshTimer();
        const exp = tokenExpiry(get().authToken);
        if (exp === null) return;
        const delay = exp * 1000 - REFRESH_LEAD_MS - Date.now();
        if (delay <= 0) {
          void get().refreshSession();
          return;
        }
        // A delay beyond what the timer holds waits in steps: each step re-plans.
        refreshTimer = setTimeout(
          () => {
            refreshTimer = undefined;
            if (delay > MAX_TIMER_DELAY_MS) scheduleRefresh();
            else void get().refreshSession();
          },
          Math.min(delay, MAX_TIMER_DELAY_MS),
        );
      }

      /** Signs the player in to the master server with the stored password; failures are ignored. */
      async function masterServerSignIn(): Promise<void> {
        const { user, msPassword } = get();
        if (!user || !msPassword) return;
        const epoch = sessionEpoch;
        try {
          const r = await commands.ms_authenticate({ username: user.username, password: msPassword });
          if (epoch === sessionEpoch) set({ msCookie: r.cookie, msAccountId: r.accountId });
        } catch {
          // The game sign-in is retried at the next launch or join.
        }
      }

      return {
        ...signedOut,
        savedAccounts: [],

        async login(email, password) {
          const reply = await postJson<TokenReply>(`${authApiUrl}/login`, { email, password });
          const user = userFromToken(reply.token);

          let msPassword: string | null = null;
          try {
            msPassword = await commands.encrypt_string({ plaintext: password });
          } catch (e) {
            // Never keep the password in clear: without encryption it is not stored at all.
            console.error("Failed to encrypt password, not storing it:", e);
          }

          const current = get();
          let savedAccounts = current.savedAccounts.filter((a) => a.email !== email);
          const previous = savedEntryOf(current);
          if (previous && previous.email !== email) {
            savedAccounts = savedAccounts.filter((a) => a.email !== previous.email);
            savedAccounts.push(previous);
          }

          sessionEpoch++;
          set({
            authToken: reply.token,
            refreshToken: reply.refreshToken,
            user,
            msPassword,
            savedAccounts,
            gold: null,
            // The previous account's game session must not carry over to this one.
            msCookie: null,
            msAccountId: null,
          });
          scheduleRefresh();
          void get().fetchGold();

          const epoch = sessionEpoch;
          try {
            const r = await commands.ms_authenticate({ username: user.username, password });
            if (epoch === sessionEpoch) set({ msCookie: r.cookie, msAccountId: r.accountId });
          } catch (e) {
            console.error("Master server auth failed (non-blocking):", e);
          }
        },

        async register(username, email, password, referralCode) {
          const body: Record<string, string> = { username, email, password };
          if (referralCode) body.referralCode = referralCode;
          await postJsonText(`${authApiUrl}/register`, body);
        },

        async checkUsernameExists(username) {
          const reply = await postJson<{ usernameExists: boolean }>(`${authApiUrl}/check-exists`, { username });
          return reply.usernameExists;
        },

        async resendVerification(email) {
          await postJsonText(`${authApiUrl}/resend-verification`, { email });
        },

        logout() {
          cancelRefreshTimer();
          sessionEpoch++;
          set({ ...signedOut });
        },

        async switchAccount(email) {
          const current = get();
          const entry = current.savedAccounts.find((a) => a.email === email);
          if (!entry) return;
          let savedAccounts = current.savedAccounts.filter((a) => a !== entry);
          const previous = savedEntryOf(current);
          if (previous) {
            savedAccounts = savedAccounts.filter((a) => a.email !== previous.email);
            savedAccounts.push(previous);
          }

          cancelRefreshTimer();
          sessionEpoch++;
          set({
            authToken: entry.authToken,
            refreshToken: entry.refreshToken,
            user: { email: entry.email, username: entry.username, accountId: entry.accountId },
            msPassword: entry.msPassword,
            msCookie: entry.msCookie,
            msAccountId: entry.msAccountId,
            savedAccounts,
            gold: null,
          });
          await get().restoreSession();
        },

        removeAccount(email) {
          set({ savedAccounts: get().savedAccounts.filter((a) => a.email !== email) });
        },

        async refreshSession() {
          const { refreshToken } = get();
          if (!refreshToken) return false;
          const epoch = sessionEpoch;
          // An answer is stale once another sign-in, switch, sign-out or refresh
          // has replaced the session it was asked for.
          const stale = () => epoch !== sessionEpoch || get().refreshToken !== refreshToken;

          let reply: TokenReply;
          let user: AuthUser;
          try {
            reply = await postJson<TokenReply>(`${authApiUrl}/refresh-token`, { refreshToken });
            if (stale()) return false;
            user = userFromToken(reply.token);
          } catch (e) {
            if (stale()) return false;
            const status = httpStatusOf(e);
            if (status === 401 || status === 400) get().logout();
            return false;
          }
          set({ authToken: reply.token, refreshToken: reply.refreshToken, user });
          scheduleRefresh();
          return true;
        },

        async restoreSession() {
          const { refreshToken, authToken } = get();
          if (!refreshToken) return;
          const exp = tokenExpiry(authToken);
          if (exp !== null && exp * 1000 > Date.now()) {
            scheduleRefresh();
            void get().fetchGold();
            await masterServerSignIn();
            return;
          }
          if (await get().refreshSession()) await masterServerSignIn();
        },

        isLoggedIn() {
          const { user, authToken } = get();
          return user !== null && authToken !== null;
        },

        getTokenExpiry() {
          return tokenExpiry(get().authToken);
        },

        async fetchGold() {
          const { authToken } = get();
          if (!authToken) return;
          const epoch = sessionEpoch;
          try {
            const gold = await getJsonAuthorized(goldApiUrl, authToken);
            if (epoch === sessionEpoch) set({ gold });
          } catch {
            // The balance stays unknown until the next fetch.
          }
        },
      };
    },
    {
      name: "auth-store",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({
        authToken: s.authToken,
        refreshToken: s.refreshToken,
        user: s.user,
        msCookie: s.msCookie,
        msAccountId: s.msAccountId,
        msPassword: s.msPassword,
        savedAccounts: s.savedAccounts,
      }),
    },
  ),
);

/** For tests: forget the pending refresh timer and the identity counter. */
export function resetAuthRuntimeForTests(): void {
  cancelRefreshTimer();
  sessionEpoch = 0;
}
