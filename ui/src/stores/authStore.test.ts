import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../shell/fakeBridge";
import { makeJwt, reply } from "../test/bridge";
import { MAX_TIMER_DELAY_MS, resetAuthRuntimeForTests, useAuthStore } from "./authStore";
import { decodeJwt } from "./jwt";

const T0 = new Date("2024-05-01T12:00:00Z").getTime();
const MIN = 60_000;

type Route = (body: Record<string, unknown>, headers: Record<string, string>) => unknown;

/** A fake launcher whose HTTP facility answers community API paths from `routes`. */
function launcher(routes: Record<string, Route>) {
  const requests: { route: string; body: Record<string, unknown> }[] = [];
  const bridge = new FakeBridge()
    .facility("http", "fetch", async (args) => {
      const route = `${args.method} ${new URL(String(args.url)).pathname}`;
      const body = args.body ? JSON.parse(String(args.body)) : {};
      requests.push({ route, body });
      const handler = routes[route];
      if (!handler) return reply(404, "not found");
      return handler(body, args.headers as Record<string, string>);
    })
    .command("encrypt_string", ({ plaintext }) => `enc(${plaintext})`)
    .command("ms_authenticate", ({ username }) => ({ cookie: `cookie-${username}`, accountId: 7 }))
    .install();
  return { bridge, requests };
}

function token(user: string, expiresInMs: number) {
  return makeJwt({
    email: `${user}@example.com`,
    username: user,
    accountId: user.length,
    exp: Math.floor((Date.now() + expiresInMs) / 1000),
  });
}

const tokenRoutes = (expiresInMs: number): Record<string, Route> => ({
  "POST /api/authentication/login": (b) =>
    reply(200, { token: token(String(b.email).split("@")[0], expiresInMs), refreshToken: `rt-${b.email}` }),
  "GET /api/items/gold": (_b, headers) =>
    headers.Authorization === `Bearer ${useAuthStore.getState().authToken}` ? reply(200, 1250) : reply(401, {}),
});

const state = () => useAuthStore.getState();
const refreshes = (requests: { route: string }[]) =>
  requests.filter((r) => r.route === "POST /api/authentication/refresh-token").length;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  resetAuthRuntimeForTests();
  useAuthStore.setState({
    authToken: null,
    refreshToken: null,
    user: null,
    gold: null,
    msCookie: null,
    msAccountId: null,
    msPassword: null,
    savedAccounts: [],
  });
});

afterEach(() => resetAuthRuntimeForTests());

describe("decodeJwt", () => {
  it.each([["abc"], ["a.b"], ["a.b.c.d"], [""]])("rejects %j with Invalid JWT", (t) => {
    expect(() => decodeJwt(t)).toThrow("Invalid JWT");
  });

  it("reads base64url payloads, user names in UTF-8 included", () => {
    const t = makeJwt({ username: "Ærøskøbing~?>", accountId: 5, exp: 10 });
    expect(t.split(".")[1]).toMatch(/^[A-Za-z0-9_-]+$/);
    expect(decodeJwt(t)).toMatchObject({ username: "Ærøskøbing~?>", accountId: 5, exp: 10 });
  });

  it("fails on a payload that is not JSON", () => {
    expect(() => decodeJwt(`x.${btoa("not json")}.y`)).toThrow();
  });
});

describe("sign-in", () => {
  it("stores the session, encrypts the password, fetches gold and signs in to the master server", async () => {
    const { bridge } = launcher(tokenRoutes(60 * MIN));
    await state().login("ann@example.com", "pw");
    await vi.advanceTimersByTimeAsync(0);

    expect(state()).toMatchObject({
      user: { email: "ann@example.com", username: "ann", accountId: 3 },
      refreshToken: "rt-ann@example.com",
      msPassword: "enc(pw)",
      msCookie: "cookie-ann",
      msAccountId: 7,
      gold: 1250,
    });
    expect(state().isLoggedIn()).toBe(true);
    // The master server gets the plain password; only the encrypted form is kept.
    expect(bridge.calls.find((c) => c.name === "ms_authenticate")?.args).toEqual({ username: "ann", password: "pw" });

    const stored = JSON.parse(localStorage.getItem("auth-store")!);
    expect(stored.version).toBe(0);
    expect(stored.state).not.toHaveProperty("gold");
    expect(stored.state.msPassword).toBe("enc(pw)");
  });

  it("never stores the password when encryption fails", async () => {
    const { bridge } = launcher(tokenRoutes(60 * MIN));
    bridge.command("encrypt_string", () => {
      throw "no key";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await state().login("ann@example.com", "s3cret!");
    expect(state().msPassword).toBeNull();
    expect(state().isLoggedIn()).toBe(true);
    expect(localStorage.getItem("auth-store")).not.toContain("s3cret!");
  });

  it.each([
    ["a token without two dots", () => reply(200, { token: "abc", refreshToken: "r" }), "Invalid JWT"],
    ["a 401 answer", () => reply(401, { message: "bad" }), "HTTP 401"],
  ])("fails on %s and leaves the previous session untouched", async (_name, login, message) => {
    launcher(tokenRoutes(60 * MIN));
    await state().login("ann@example.com", "pw");
    const before = { ...state() };
    launcher({ "POST /api/authentication/login": login });

    await expect(state().login("bob@example.com", "pw")).rejects.toThrow(message);
    expect(state()).toMatchObject({
      authToken: before.authToken,
      refreshToken: before.refreshToken,
      user: before.user,
      savedAccounts: [],
    });
  });

  it("gives the failure's status and body to the caller", async () => {
    launcher({ "POST /api/authentication/login": () => reply(400, { code: "EMAIL_NOT_VERIFIED" }) });
    await expect(state().login("a@b.c", "pw")).rejects.toMatchObject({
      status: 400,
      data: { code: "EMAIL_NOT_VERIFIED" },
    });
  });

  it("drops the previous account's game session if the new master-server sign-in fails", async () => {
    const { bridge } = launcher(tokenRoutes(60 * MIN));
    await state().login("ann@example.com", "pw");
    bridge.command("ms_authenticate", () => {
      throw "Master server unreachable.";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await state().login("bob@example.com", "pw");
    expect(state()).toMatchObject({ msCookie: null, msAccountId: null });
  });
});

describe("saved accounts", () => {
  it("move between the session and the list on sign-in and switch, and survive sign-out", async () => {
    launcher(tokenRoutes(60 * MIN));
    await state().login("ann@example.com", "pw");
    await state().login("bob@example.com", "pw");
    expect(state().user?.email).toBe("bob@example.com");
    expect(state().savedAccounts.map((a) => a.email)).toEqual(["ann@example.com"]);
    expect(state().savedAccounts[0]).toMatchObject({ msPassword: "enc(pw)", msCookie: "cookie-ann", refreshToken: "rt-ann@example.com" });

    // Signing in to A again replaces the older entry of A instead of duplicating it.
    await state().login("ann@example.com", "pw");
    expect(state().savedAccounts.map((a) => a.email)).toEqual(["bob@example.com"]);

    await state().switchAccount("bob@example.com");
    expect(state().user?.email).toBe("bob@example.com");
    expect(state().savedAccounts.map((a) => a.email)).toEqual(["ann@example.com"]);

    await state().switchAccount("nobody@example.com");
    expect(state().user?.email).toBe("bob@example.com");

    state().logout();
    expect(state()).toMatchObject({ user: null, authToken: null, refreshToken: null, msPassword: null, gold: null });
    expect(state().savedAccounts.map((a) => a.email)).toEqual(["ann@example.com"]);

    state().removeAccount("ann@example.com");
    expect(state().savedAccounts).toEqual([]);
  });

  it("are not joined by a session without a stored password", async () => {
    const { bridge } = launcher(tokenRoutes(60 * MIN));
    bridge.command("encrypt_string", () => {
      throw "no key";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await state().login("ann@example.com", "pw");
    await state().login("bob@example.com", "pw");
    expect(state().savedAccounts).toEqual([]);
  });
});

describe("refresh schedule", () => {
  const refreshRoute = (expiresInMs: number): Record<string, Route> => ({
    "POST /api/authentication/refresh-token": (b) =>
      reply(200, { token: token("ann", expiresInMs), refreshToken: `${b.refreshToken}+` }),
  });

  it("refreshes at once a token that expires within five minutes", async () => {
    const { requests } = launcher({ ...tokenRoutes(4 * MIN), ...refreshRoute(60 * MIN) });
    await state().login("ann@example.com", "pw");
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshes(requests)).toBe(1);
    expect(state().refreshToken).toBe("rt-ann@example.com+");
  });

  it("refreshes a 65-minute token after 60 minutes, then plans the next one", async () => {
    const { requests } = launcher({ ...tokenRoutes(65 * MIN), ...refreshRoute(65 * MIN) });
    await state().login("ann@example.com", "pw");
    await vi.advanceTimersByTimeAsync(60 * MIN - 1);
    expect(refreshes(requests)).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(refreshes(requests)).toBe(1);
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(refreshes(requests)).toBe(2);
  });

  it("clamps a delay beyond what a timer holds instead of firing at once", async () => {
    const days60 = 60 * 24 * 60 * MIN;
    const { requests } = launcher({ ...tokenRoutes(days60), ...refreshRoute(days60) });
    await state().login("ann@example.com", "pw");
    await vi.advanceTimersByTimeAsync(MAX_TIMER_DELAY_MS);
    expect(refreshes(requests)).toBe(0);
    await vi.advanceTimersByTimeAsync(days60 - 5 * MIN - MAX_TIMER_DELAY_MS);
    expect(refreshes(requests)).toBe(1);
  });

  it("keeps the session and plans nothing when the refresh answers 500", async () => {
    const { requests } = launcher({
      ...tokenRoutes(4 * MIN),
      "POST /api/authentication/refresh-token": () => reply(500, "down"),
    });
    await state().login("ann@example.com", "pw");
    const { authToken, refreshToken } = state();
    await vi.advanceTimersByTimeAsync(24 * 60 * MIN);
    expect(refreshes(requests)).toBe(1);
    expect(state()).toMatchObject({ authToken, refreshToken, user: { username: "ann" } });
  });

  it.each([401, 400])("signs out when the refresh answers %i", async (status) => {
    launcher({ ...tokenRoutes(4 * MIN), "POST /api/authentication/refresh-token": () => reply(status, {}) });
    await state().login("ann@example.com", "pw");
    await vi.advanceTimersByTimeAsync(0);
    expect(state()).toMatchObject({ user: null, authToken: null, refreshToken: null });
  });

  it.each([
    ["a new token", () => reply(200, { token: token("ann", 60 * MIN), refreshToken: "stale" })],
    ["a 401", () => reply(401, {})],
  ])("drops %s that answers after another account signed in", async (_name, answer) => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    launcher({
      ...tokenRoutes(60 * MIN),
      "POST /api/authentication/refresh-token": async () => {
        await gate;
        return answer();
      },
    });
    await state().login("ann@example.com", "pw");
    const refreshing = state().refreshSession();
    await state().login("bob@example.com", "pw");
    release();

    await expect(refreshing).resolves.toBe(false);
    expect(state()).toMatchObject({ user: { username: "bob" }, refreshToken: "rt-bob@example.com" });
  });
});

describe("restoreSession", () => {
  function persisted(authToken: string | null, refreshToken: string | null) {
    useAuthStore.setState({
      authToken,
      refreshToken,
      user: { email: "ann@example.com", username: "ann", accountId: 3 },
      msPassword: "enc(pw)",
    });
  }

  it("does nothing without a refresh token", async () => {
    const { bridge, requests } = launcher({});
    persisted(token("ann", 60 * MIN), null);
    await state().restoreSession();
    expect(requests).toEqual([]);
    expect(bridge.calls).toEqual([]);
  });

  it("with a valid token: plans the refresh, fetches gold and signs in to the master server", async () => {
    const { bridge, requests } = launcher(tokenRoutes(60 * MIN));
    persisted(token("ann", 60 * MIN), "rt");
    await state().restoreSession();
    await vi.advanceTimersByTimeAsync(0);
    expect(requests.map((r) => r.route)).toEqual(["GET /api/items/gold"]);
    expect(state()).toMatchObject({ gold: 1250, msCookie: "cookie-ann", msAccountId: 7 });
    expect(bridge.calls.find((c) => c.name === "ms_authenticate")?.args).toEqual({ username: "ann", password: "enc(pw)" });
    await vi.advanceTimersByTimeAsync(55 * MIN);
    expect(refreshes(requests)).toBe(1);
  });

  it("with an expired token: refreshes first, then signs in to the master server, without gold", async () => {
    const { requests } = launcher({
      ...tokenRoutes(60 * MIN),
      "POST /api/authentication/refresh-token": () => reply(200, { token: token("ann", 60 * MIN), refreshToken: "rt2" }),
    });
    persisted(token("ann", -MIN), "rt");
    await state().restoreSession();
    expect(requests.map((r) => r.route)).toEqual(["POST /api/authentication/refresh-token"]);
    expect(state()).toMatchObject({ refreshToken: "rt2", msCookie: "cookie-ann", gold: null });
  });

  it("brings the persisted session back after a restart, without gold", async () => {
    launcher(tokenRoutes(60 * MIN));
    await state().login("ann@example.com", "pw");
    await vi.advanceTimersByTimeAsync(0);
    expect(state().gold).not.toBeNull();
    const saved = localStorage.getItem("auth-store")!;
    useAuthStore.setState({ user: null, authToken: null, refreshToken: null, gold: null });
    localStorage.setItem("auth-store", saved);
    await useAuthStore.persist.rehydrate();
    expect(state()).toMatchObject({ user: { username: "ann" }, refreshToken: "rt-ann@example.com", gold: null });
  });
});
