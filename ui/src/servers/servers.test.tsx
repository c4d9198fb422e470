import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { beforeEach, describe, expect, it, type Mock, onTestFinished, vi } from "vitest";
import type { ServerEntry } from "../api";
import { LoginDialog } from "../account";
import { useDialogStore } from "../dialogs";
import type { GameControllerResult } from "../game/GameController";
import { GamePage } from "../game/GamePage";
import i18n from "../i18n";
import { useAuthStore, useBrowsePrefsStore } from "../stores";
import { healthyBridge, invoked } from "../test/bridge";
import type { FakeBridge } from "../shell/fakeBridge";
import { useServerFavouritesStore } from "./favouritesStore";
import { ServerBrowser, SERVERS_TIP_KEY } from "./ServerBrowser";
import {
  filterByVersion,
  nextSort,
  pickQuickConnectServer,
  pingColour,
  serverRows,
  type RowOptions,
} from "./serverList";
import { SERVERS_REFETCH_MS } from "./useServers";

function server(id: string, fields: Partial<ServerEntry> = {}): ServerEntry {
  return {
    id,
    name: `Server ${id}`,
    ip: "10.0.0." + id,
    port: 11235,
    players: 0,
    maxPlayers: 16,
    official: false,
    minLevel: 0,
    maxLevel: 100,
    inGame: false,
    gameTime: "",
    map: "frostvale",
    nextMap: "dunes",
    location: "EU West",
    minPlayers: 2,
    version: "1.0.4.2",
    passworded: false,
    ping: 50,
    online: true,
    ...fields,
  };
}

const ids = (list: readonly ServerEntry[] | undefined) => (list ?? []).map((s) => s.id);

describe("version filter", () => {
  const records = ["2.1.1.3", "2.1.10", "", "2.2.0.0", "2.1.2"].map((version, i) => server(String(i), { version }));

  it("keeps the latest version's prefix as plain text, and servers without a version", () => {
    expect(ids(filterByVersion(records, "2.1.1.5"))).toEqual(["0", "1", "2"]);
  });

  it.each([undefined, null, ""])("keeps every record while the latest version is %j", (latest) => {
    expect(ids(filterByVersion(records, latest))).toEqual(["0", "1", "2", "3", "4"]);
  });
});

describe("quick connect's choice", () => {
  it.each([
    ["nothing online and open", [server("1", { online: false, players: 5 }), server("2", { passworded: true, players: 5 })], [], undefined],
    ["the ping band beats players", [server("1", { ping: 150, players: 10 }), server("2", { ping: 90, players: 2 })], [], "2"],
    ["within a band, more players", [server("1", { ping: 20, players: 2 }), server("2", { ping: 80, players: 6 })], [], "2"],
    [
      "equal players: official over an earlier unofficial one",
      [server("1", { ping: 20, players: 4 }), server("2", { ping: 30, players: 4, official: true })],
      [],
      "2",
    ],
    ["equal everything: the earlier one", [server("1", { players: 4 }), server("2", { players: 4 })], [], "1"],
    ["a pinned populated server first", [server("1", { ping: 10, players: 9 }), server("2", { ping: 250, players: 1 })], ["2"], "2"],
    ["only empty servers: the lowest ping", [server("1", { ping: 80 }), server("2", { ping: 40 }), server("3", { ping: 60 })], [], "2"],
    ["only empty servers: the pinned one with the lowest ping", [server("1", { ping: 10 }), server("2", { ping: 90 }), server("3", { ping: 70 })], ["2", "3"], "3"],
    ["equal pings: the later one", [server("1", { ping: 40 }), server("2", { ping: 40 })], [], "2"],
    ["offline and passworded servers never count", [server("1", { online: false, players: 9, ping: 0 }), server("2", { passworded: true, players: 9 }), server("3", { ping: 300 })], [], "3"],
  ])("%s", (_name, servers, favourites, expected) => {
    expect(pickQuickConnectServer(servers, favourites)?.id).toBe(expected);
  });
});

describe("table rows", () => {
  const base: RowOptions = { search: "", hideEmpty: false, sortKey: "ping", descending: false, favourites: [] };
  const list = [
    server("a", { ping: 30, players: 3 }),
    server("b", { ping: 0, online: false, players: 5 }),
    server("c", { ping: 120, official: true, name: "Official Two" }),
    server("d", { ping: 10, official: true, players: 1, map: "Crater" }),
    server("e", { ping: 200, location: "Asia" }),
    server("f", { ping: 0, online: false, official: true }),
  ];

  it("pinned first, then official, in both directions; offline servers last by ping ascending", () => {
    const options = { ...base, favourites: ["e", "b"] };
    expect(ids(serverRows(list, options))).toEqual(["e", "b", "d", "c", "f", "a"]);
    expect(ids(serverRows(list, { ...options, descending: true }))).toEqual(["b", "e", "f", "c", "d", "a"]);
  });

  it.each([
    ["players", false, ["c", "f", "d", "e", "a", "b"]],
    ["players", true, ["d", "c", "f", "b", "a", "e"]],
    ["name", false, ["c", "d", "f", "a", "b", "e"]],
    ["official", true, ["c", "d", "f", "a", "b", "e"]],
  ] as const)("sorted by %s (descending %s)", (sortKey, descending, expected) => {
    expect(ids(serverRows(list, { ...base, sortKey, descending }))).toEqual(expected);
  });

  it("search looks in the name, map and region; hide empty drops servers without players", () => {
    expect(ids(serverRows(list, { ...base, search: "CRATER" }))).toEqual(["d"]);
    expect(ids(serverRows(list, { ...base, search: "asia" }))).toEqual(["e"]);
    expect(ids(serverRows(list, { ...base, search: "two" }))).toEqual(["c"]);
    expect(ids(serverRows(list, { ...base, hideEmpty: true }))).toEqual(["d", "a", "b"]);
  });

  it("a header click toggles its own key and starts another ascending, players descending", () => {
    expect(nextSort({ sortKey: "ping", descending: false }, "ping")).toEqual({ sortKey: "ping", descending: true });
    expect(nextSort({ sortKey: "ping", descending: true }, "name")).toEqual({ sortKey: "name", descending: false });
    expect(nextSort({ sortKey: "name", descending: false }, "players")).toEqual({ sortKey: "players", descending: true });
  });

  it.each([
    [0, "rgb(74, 222, 128)"],
    [99, "rgb(74, 222, 128)"],
    [100, "rgb(255, 222, 50)"],
    [140, "rgb(255, 176, 50)"],
    [180, "rgb(255, 130, 50)"],
    [181, "rgb(255, 80, 50)"],
  ])("ping %d ms is %s", (ping, colour) => expect(pingColour(ping)).toBe(colour));
});

describe("server browser", () => {
  let bridge: FakeBridge;
  let servers: ServerEntry[];
  let connect: Mock<(address: string) => void>;

  beforeEach(() => {
    vi.useFakeTimers();
    useAuthStore.setState({ user: null, authToken: null, msPassword: null, msCookie: null, msAccountId: null });
    useServerFavouritesStore.setState({ favourites: [] });
    servers = [
      server("101", { name: "Official #1", players: 8, ping: 21, official: true, ip: "127.0.0.1", port: 40001 }),
      server("102", { name: "Fun House", players: 2, maxPlayers: 10, ping: 132, map: "dunes", location: "US East" }),
      server("103", { name: "Scrim", players: 0, maxPlayers: 8, ping: 150, passworded: true, version: "1.1.0.7" }),
      server("104", { name: "Gone Quiet", players: 3, ping: 0, online: false, location: "" }),
    ];
    bridge = healthyBridge().command("fetch_servers", () => servers);
    useDialogStore.setState({ open: false, content: null, props: {}, output: undefined });
    connect = vi.fn<(address: string) => void>();
    localStorage.setItem(SERVERS_TIP_KEY, "1");
  });

  const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

  async function show(latestVersion: string | undefined = "1.0.4.2", onConnect: typeof connect | undefined = connect) {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, gcTime: Infinity } } });
    render(
      <QueryClientProvider client={client}>
        <ServerBrowser latestVersion={latestVersion} onConnect={onConnect} />
      </QueryClientProvider>,
    );
    await settle();
  }

  const rows = () => screen.queryAllByTestId("server-row");
  /** Whether quick connect opened the sign-in dialog; closes it again. */
  const signInDialogOpened = () => {
    const { open, content } = useDialogStore.getState();
    act(() => useDialogStore.setState({ open: false, content: null }));
    return open && content === LoginDialog;
  };
  const rowOf = (id: string) => rows().find((r) => r.dataset.serverId === id)!;
  const signIn = (msPassword: string | null = "enc:pw") =>
    useAuthStore.setState({
      user: { email: "tester@vornhold.test", username: "Tester", accountId: 1001 },
      authToken: "token",
      msPassword,
    });

  it("lists the servers of the latest version with players, ping and the total", async () => {
    await show();
    expect(ids(rows().map((r) => ({ id: r.dataset.serverId }) as ServerEntry))).toEqual(["101", "102", "104"]);
    const official = within(rowOf("101"));
    expect(official.getByTestId("server-players").textContent).toBe("8/16");
    expect(official.getByTestId("server-ping").textContent).toBe("21ms");
    expect(official.getByRole("img", { name: "Official Server" })).toBeTruthy();
    expect(within(rowOf("104")).getByTestId("server-ping").textContent).toBe("\u2014");
    // The total counts every listed server, offline ones with their last count.
    expect(screen.getByTestId("servers-total").textContent).toBe("13 players online");
  });

  it("refetches every five seconds and on demand; a failure shows its text", async () => {
    await show("");
    expect(rows()).toHaveLength(4);
    servers = servers.slice(0, 1);
    await act(() => vi.advanceTimersByTimeAsync(SERVERS_REFETCH_MS + 50));
    expect(rows()).toHaveLength(1);
    expect(invoked(bridge, "fetch_servers")).toHaveLength(2);
    let answer: (list: ServerEntry[]) => void = () => {};
    bridge.command("fetch_servers", () => new Promise((resolve) => (answer = resolve)));
    const refresh = () => screen.getByRole("button", { name: /Refresh/ }) as HTMLButtonElement;
    fireEvent.click(refresh());
    await settle();
    expect(invoked(bridge, "fetch_servers")).toHaveLength(3);
    expect(refresh().disabled).toBe(true);
    await act(async () => answer(servers));
    await settle();
    expect(refresh().disabled).toBe(false);

    bridge.command("fetch_servers", () => {
      throw "Master server request failed: connection refused";
    });
    await show();
    expect(screen.getByTestId("servers-error").textContent).toBe(
      "Failed to load servers: Master server request failed: connection refused",
    );
  });

  it("two servers that share an id both render and keep their own rows across refreshes", async () => {
    const keyWarnings = vi.spyOn(console, "error");
    const alpha = server("7", { name: "Alpha", ip: "10.0.1.1", port: 2000, ping: 30 });
    const bravo = server("7", { name: "Bravo", ip: "10.0.1.2", port: 2000, ping: 40 });
    // The same address listed twice (an offline copy of another server's record).
    const alphaAgain = { ...alpha, online: false, ping: 0 };
    servers = [alpha, bravo];
    await show();
    const names = () => rows().map((r) => within(r).getByTestId("server-name").textContent);
    expect(names()).toEqual(["Alpha", "Bravo"]);
    const refresh = async (list: ServerEntry[]) => {
      servers = list;
      await act(() => vi.advanceTimersByTimeAsync(SERVERS_REFETCH_MS + 50));
    };
    await refresh([{ ...alpha, ping: 90 }, { ...bravo, ping: 10 }]);
    expect(names()).toEqual(["Bravo", "Alpha"]);
    // A server that sorts before both: React must still match each row to its own.
    const charlie = server("9", { name: "Charlie", ip: "10.0.1.3", port: 2000, ping: 5 });
    await refresh([alpha, bravo, charlie]);
    expect(names()).toEqual(["Charlie", "Alpha", "Bravo"]);
    await refresh([alpha, alphaAgain, bravo]);
    expect(names()).toEqual(["Alpha", "Bravo", "Alpha"]);
    await refresh([bravo]);
    expect(names()).toEqual(["Bravo"]);
    await refresh([alpha, bravo]);
    expect(names()).toEqual(["Alpha", "Bravo"]);
    expect(keyWarnings.mock.calls.filter((c) => String(c[0]).includes("same key"))).toEqual([]);
    keyWarnings.mockRestore();
  });

  it("a fetch that outlasts the interval is not asked for again until it answers", async () => {
    await show();
    let answer: (list: ServerEntry[]) => void = () => {};
    bridge.command("fetch_servers", () => new Promise((resolve) => (answer = resolve)));
    await act(() => vi.advanceTimersByTimeAsync(SERVERS_REFETCH_MS + 50));
    expect(invoked(bridge, "fetch_servers")).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(3 * SERVERS_REFETCH_MS));
    expect(invoked(bridge, "fetch_servers")).toHaveLength(2);
    await act(async () => answer(servers));
    await act(() => vi.advanceTimersByTimeAsync(SERVERS_REFETCH_MS + 50));
    expect(invoked(bridge, "fetch_servers")).toHaveLength(3);
  });

  it("a narrow table stacks the map over the region and the players over the ping, each title sorting by its own", async () => {
    const width = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(440);
    onTestFinished(() => width.mockRestore());
    await show();
    const titles = screen.getAllByRole("columnheader").map((th) => within(th).queryAllByRole("button").map((b) => b.textContent));
    expect(titles).toEqual([[], ["Server"], ["Map", "Region"], ["Players", "Ping▲"], []]);
    // What each cell shows (its room measures are not drawn).
    const shown = (td: Element) => [...td.querySelectorAll(":scope > :not([aria-hidden=true])")].map((el) => el.textContent);
    expect([...rowOf("102").querySelectorAll("td")].map(shown)).toEqual([[], ["Fun House"], ["dunes", "US East"], ["2/10", "132ms"], [""]]);

    fireEvent.click(screen.getByRole("button", { name: "Region" }));
    expect(rows().map((r) => r.dataset.serverId)).toEqual(["101", "104", "102"]);
    const sorted = screen.getAllByRole("columnheader").map((th) => th.getAttribute("aria-sort"));
    expect(sorted).toEqual([null, null, "ascending", null, null]);
  });

  it("search, hide empty and pins; pins persist and stay on top", async () => {
    await show();
    fireEvent.change(screen.getByPlaceholderText("Search servers..."), { target: { value: "HOUSE" } });
    expect(rows().map((r) => r.dataset.serverId)).toEqual(["102"]);
    fireEvent.change(screen.getByPlaceholderText("Search servers..."), { target: { value: "" } });

    fireEvent.click(within(rowOf("104")).getByRole("button", { name: "Pin Server" }));
    expect(rows().map((r) => r.dataset.serverId)).toEqual(["104", "101", "102"]);
    expect(JSON.parse(localStorage.getItem("server-favourites")!)).toEqual({ state: { favourites: ["104"] }, version: 0 });
    expect(within(rowOf("104")).getByRole("button", { name: "Unpin Server" })).toBeTruthy();

    fireEvent.click(screen.getByRole("checkbox", { name: "Hide empty" }));
    expect(rows().map((r) => r.dataset.serverId)).toEqual(["104", "101", "102"]);
    fireEvent.click(within(rowOf("104")).getByRole("button", { name: "Unpin Server" }));
    expect(useServerFavouritesStore.getState().favourites).toEqual([]);
  });

  it("joining needs a signed-in player and a connect action", async () => {
    await show();
    const join = () => within(rowOf("101")).getByTestId("server-join") as HTMLButtonElement;
    expect(join().disabled).toBe(true);
    expect(join().getAttribute("aria-label")).toBe("Sign in to connect");

    act(() => signIn(null));
    expect(join().disabled).toBe(false);
    expect(join().getAttribute("aria-label")).toBe("Connect to Server");
    fireEvent.click(join());
    expect(connect).toHaveBeenCalledWith("127.0.0.1:40001");
  });

  it("the connect tooltip stays English in other languages", async () => {
    await act(() => i18n.changeLanguage("de"));
    try {
      await show();
      expect(within(rowOf("101")).getByTestId("server-join").getAttribute("aria-label")).toBe("Sign in to connect");
      expect(screen.getByPlaceholderText("Server suchen...")).toBeTruthy();
    } finally {
      await act(() => i18n.changeLanguage("en"));
    }
  });

  it("quick connect: the sign-in dialog for a player without a stored password", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: /Quick Connect/ }));
    await settle();
    expect(signInDialogOpened()).toBe(true);

    act(() => signIn(null));
    fireEvent.click(screen.getByRole("button", { name: /Quick Connect/ }));
    await settle();
    expect(signInDialogOpened()).toBe(true);
    expect(invoked(bridge, "ms_authenticate")).toHaveLength(0);
    expect(connect).not.toHaveBeenCalled();
  });

  it("quick connect signs in to the game, stores the session and joins the best server", async () => {
    bridge.command("ms_authenticate", () => ({ cookie: "c00k1e", accountId: 42 }));
    act(() => signIn());
    useServerFavouritesStore.setState({ favourites: ["102"] });
    await show();
    fireEvent.click(screen.getByRole("button", { name: /Quick Connect/ }));
    await settle();
    expect(invoked(bridge, "ms_authenticate")[0].args).toEqual({ username: "Tester", password: "enc:pw" });
    expect(useAuthStore.getState()).toMatchObject({ msCookie: "c00k1e", msAccountId: 42 });
    expect(connect).toHaveBeenCalledWith("10.0.0.102:11235");
    expect(signInDialogOpened()).toBe(false);
  });

  it("quick connect opens the sign-in dialog when the game sign-in fails", async () => {
    bridge.command("ms_authenticate", () => {
      throw "Invalid e-mail address or password.";
    });
    act(() => signIn());
    await show();
    fireEvent.click(screen.getByRole("button", { name: /Quick Connect/ }));
    await settle();
    expect(signInDialogOpened()).toBe(true);
    expect(connect).not.toHaveBeenCalled();
  });

  it("details open over the tab and close on the backdrop or the close button, not inside", async () => {
    await show();
    fireEvent.click(within(rowOf("102")).getByRole("button", { name: "Server Details" }));
    const panel = screen.getByRole("dialog", { name: "Server Details" });
    expect(within(panel).getByTestId("detail-players").textContent).toBe("2/10 (min: 2)");
    expect(within(panel).getByTestId("detail-address").textContent).toBe("10.0.0.102:11235");
    expect(panel.textContent).toContain("Level Range0–100");
    expect(panel.textContent).toContain("Password✖");
    fireEvent.click(panel);
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.click(screen.getByTestId("server-details-overlay"));
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(within(rowOf("104")).getByRole("button", { name: "Server Details" }));
    expect(screen.getByRole("dialog").textContent).toContain("Region—");
    const close = within(screen.getByRole("dialog")).getByRole("button", { name: "Close" });
    expect(close.textContent).toBe("×");
    fireEvent.click(close);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("Escape closes the details and the focus goes back to the button that opened them", async () => {
    await show();
    const opener = within(rowOf("102")).getByRole("button", { name: "Server Details" });
    opener.focus();
    fireEvent.click(opener);
    const panel = screen.getByRole("dialog", { name: "Server Details" });
    expect(panel.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("the tip shows until dismissed", async () => {
    localStorage.removeItem(SERVERS_TIP_KEY);
    await show();
    expect(screen.getByTestId("servers-tip").textContent).toContain("Browse live servers");
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    expect(screen.queryByTestId("servers-tip")).toBeNull();
    expect(localStorage.getItem(SERVERS_TIP_KEY)).toBe("1");
  });
});

describe("the game page's servers tab", () => {
  it("lists the servers of the channel's latest version and joins through the controller", async () => {
    vi.useFakeTimers();
    localStorage.setItem(SERVERS_TIP_KEY, "1");
    useBrowsePrefsStore.setState({ activeTab: "servers" });
    useAuthStore.setState({ user: { email: "t@v.test", username: "Tester", accountId: 1 }, authToken: "tok" });
    healthyBridge().command("fetch_servers", () => [
      server("1", { version: "1.1.0.7" }),
      server("2", { version: "1.0.4.2", ip: "127.0.0.1", port: 4000 }),
    ]);
    const joined: string[] = [];
    const controller = {
      latestVersion: "1.0.4.2",
      connectToServer: async (address: string) => {
        joined.push(address);
      },
    } as GameControllerResult;
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    render(
      <QueryClientProvider client={client}>
        <MemoryRouter>
          <GamePage version={controller} playName="" description="" websiteUrl="" icon="" banner="" channel="stable" />
        </MemoryRouter>
      </QueryClientProvider>,
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
    const rows = screen.getAllByTestId("server-row");
    expect(rows.map((r) => r.dataset.serverId)).toEqual(["2"]);
    fireEvent.click(within(rows[0]).getByTestId("server-join"));
    expect(joined).toEqual(["127.0.0.1:4000"]);
  });
});
