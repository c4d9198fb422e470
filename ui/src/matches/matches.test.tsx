import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { LocalReplayStatus } from "../api";
import { useDialogStore } from "../dialogs";
import type { GameControllerResult } from "../game/GameController";
import { useAuthStore } from "../stores";
import { invoked } from "../test/bridge";
import { FakeGame, resetGameStores } from "../test/gameBridge";
import { useDownloadHistoryStore } from "../tasks/historyStore";
import { applyProgressInfoNow } from "../tasks/progressStore";
import { cancelQueuedTask, enqueueTask, taskQueue } from "../tasks/queue";
import { lookupMatchById, matchesPageUrl, normalizeNames, userOutcome, type Match, type MatchStats } from "./api";
import { dateLocales, MATCH_ID_DELAY_MS, MatchesPage, MATCHES_TIP_KEY, shortDuration } from "./MatchesPage";
import { ReplayActions } from "./ReplayActions";
import { ReplayQueueEntry, ReplayTask } from "./ReplayTask";

const API = "http://127.0.0.1:8780";

/** The text of an element that shows on the screen: without visually hidden text and looks-only copies. */
function shownText(element: Element): string {
  const copy = element.cloneNode(true) as Element;
  for (const hidden of copy.querySelectorAll(".visually-hidden, [aria-hidden=true]")) hidden.remove();
  return (copy.textContent ?? "").replace(/\s+/g, " ").trim();
}

interface Seed {
  match: Match;
  stats: MatchStats;
}

function seed(id: number, map: string, winner: number | null, players: string[], races: [number, number] = [1, 2]): Seed {
  return {
    match: { id, winner, createdAt: `2026-03-14T${String(id % 24).padStart(2, "0")}:05:00Z`, duration: "00:25:13", map },
    stats: {
      commanders: players.slice(0, 2).map((username, i) => ({ username, teamId: i + 1 })),
      actionPlayers: players.slice(2).map((username, i) => ({ username, teamId: (i % 2) + 1 })),
      teams: [
        { id: 1, race: races[0] },
        { id: 2, race: String(races[1]) },
      ],
    },
  };
}

/** An in-page community service: the match list with its filters, single matches, statistics and player search. */
class FakeCommunity {
  seeds: Seed[] = [];
  requests: URL[] = [];
  failList = false;

  constructor(game: FakeGame) {
    game.bridge.facility("http", "fetch", (args) => this.answer(new URL(String(args.url))));
  }

  private answer(url: URL) {
    this.requests.push(url);
    const json = (body: unknown, status = 200) => ({ url: url.toString(), status, headers: {}, body: JSON.stringify(body) });
    const notFound = { url: url.toString(), status: 404, headers: {}, body: "404 Not Found" };
    const path = url.pathname;
    if (path === "/api/matches") {
      if (this.failList) return { url: url.toString(), status: 503, headers: {}, body: "down" };
      const q = url.searchParams;
      const user = q.get("filter")?.toLowerCase();
      const maps = q.getAll("maps").map((m) => m.toLowerCase());
      const players = q.getAll("players").map((p) => p.toLowerCase());
      const names = (s: Seed) => [...s.stats.commanders, ...s.stats.actionPlayers].map((p) => p.username.toLowerCase());
      let list = this.seeds.filter(
        (s) =>
          (!user || names(s).includes(user)) &&
          (maps.length === 0 || maps.includes(s.match.map.toLowerCase())) &&
          players.every((p) => names(s).includes(p)),
      );
      const asc = q.get("isAscending") === "true";
      list = [...list].sort((a, b) => (asc ? 1 : -1) * (a.match.id - b.match.id));
      const page = Number(q.get("page"));
      const size = Number(q.get("pageSize"));
      return json({ matches: list.slice((page - 1) * size, page * size).map((s) => s.match), totalCount: list.length });
    }
    if (path === "/api/players/search") {
      const text = url.searchParams.get("query")!.toLowerCase();
      const all = this.seeds.flatMap((s) => [...s.stats.commanders, ...s.stats.actionPlayers].map((p) => p.username));
      return json(all.filter((n) => n.toLowerCase().includes(text)));
    }
    const stats = path.match(/^\/api\/matches\/stats\/(\d+)$/);
    const one = path.match(/^\/api\/matches\/(\d+)$/);
    const found = this.seeds.find((s) => s.match.id === Number((stats ?? one)?.[1]));
    if (!found) return notFound;
    return json(stats ? found.stats : found.match);
  }

  /** The requests of the list itself (the maps filter walks the list 100 at a time). */
  listRequests() {
    return this.requests.filter((u) => u.pathname === "/api/matches" && u.searchParams.get("pageSize") === "25");
  }
}

describe("name lists, outcomes and requests", () => {
  it("normalises names: trimmed, one per spelling regardless of case, sorted ignoring case and accents", () => {
    expect(normalizeNames([" Tester", "tester ", "", "  ", "Émile", "alice", "Zed", "Bob"])).toEqual([
      "alice",
      "Bob",
      "Émile",
      "Tester",
      "Zed",
    ]);
  });

  const stats = seed(1, "dunes", 1, ["Tester", "Rival", "Ann", "Bo"], [2, 1]).stats;
  it.each([
    ["not among the players", { winner: 1 }, stats, "nobody", { played: false }],
    ["on the winning team (race as text)", { winner: 1 }, stats, " RIVAL ", { played: true, outcome: "win" }],
    ["on the losing team", { winner: 1 }, stats, "tester", { played: true, outcome: "loss" }],
    ["an action player", { winner: 2 }, stats, "Ann", { played: true, outcome: "win" }],
    ["no winner", { winner: null }, stats, "Tester", { played: true }],
    ["a team without a race", { winner: 1 }, { ...stats, teams: [{ id: 1, race: null }] }, "Tester", { played: true }],
  ] as const)("outcome when %s", (_name, match, matchStats, user, expected) => {
    expect(userOutcome(match, matchStats as MatchStats, user)).toEqual(expected);
  });

  it("the list request repeats maps and players and leaves out empty filters", () => {
    const url = new URL(
      matchesPageUrl({
        page: 2,
        pageSize: 25,
        sortBy: "id",
        isAscending: true,
        filter: "  ",
        maps: ["dunes", "Ashen Keep"],
        players: ["A", "B"],
      }),
    );
    expect(url.pathname).toBe("/api/matches");
    expect([...url.searchParams]).toEqual([
      ["page", "2"],
      ["pageSize", "25"],
      ["sortBy", "id"],
      ["isAscending", "true"],
      ["maps", "dunes"],
      ["maps", "Ashen Keep"],
      ["players", "A"],
      ["players", "B"],
    ]);
    expect(new URL(matchesPageUrl({ page: 1, pageSize: 25, sortBy: "createdAt", isAscending: false, filter: " Tester ", matchId: 7 })).search).toBe(
      "?page=1&pageSize=25&sortBy=createdAt&isAscending=false&filter=Tester&matchId=7",
    );
  });

  it("formats for the browser's languages of the interface language, then the language", () => {
    expect(dateLocales("de", ["en-US", "de-AT", "de", "deu", "fr"])).toEqual(["de-AT", "de", "de"]);
    expect(dateLocales("en", [])).toEqual(["en"]);
    expect(shortDuration("00:25:13")).toBe("25:13");
    expect(shortDuration("01:00:13")).toBe("01:00:13");
  });
});

describe("matches page", () => {
  let game: FakeGame;
  let community: FakeCommunity;
  let onDisk: Set<number>;
  let watched: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    resetGameStores();
    game = new FakeGame();
    community = new FakeCommunity(game);
    for (let id = 4700; id <= 4730; id++) {
      community.seeds.push(seed(id, ["frostvale", "dunes", "crater"][id % 3], id % 2 ? 1 : 2, id % 4 ? ["Tester", "Rival", "Ann"] : ["Bo", "Cy", "Tester "]));
    }
    onDisk = new Set();
    game.bridge
      .command("get_local_replay_status", (a) =>
        (a.matchIds as number[]).map(
          (matchId): LocalReplayStatus => ({
            matchId,
            exists: onDisk.has(matchId),
            filename: onDisk.has(matchId) ? `${matchId}.qvr` : null,
            path: null,
            size: null,
          }),
        ),
      )
      .command("delete_local_replay", (a) => {
        onDisk.delete(Number.parseInt(String(a.filename), 10));
        return null;
      })
      .command("download_replay_file", (a) => new Promise((resolve, reject) => downloads.push({ id: Number(a.matchId), resolve, reject })));
    downloads = [];
    watched = [];
    useAuthStore.setState({ user: null, authToken: null, msPassword: null });
    localStorage.setItem(MATCHES_TIP_KEY, "1");
  });

  let downloads: { id: number; resolve: (v: unknown) => void; reject: (e: unknown) => void }[];
  const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

  async function show(client = new QueryClient({ defaultOptions: { queries: { retry: false, gcTime: Infinity } } })) {
    const controller = {
      watchReplay: async (filename: string) => {
        watched.push(filename);
      },
    } as GameControllerResult;
    const view = render(
      <QueryClientProvider client={client}>
        <MatchesPage channel="stable" controller={controller} />
      </QueryClientProvider>,
    );
    await settle();
    await settle(); // the replay status follows the list
    return view;
  }

  const rowIds = () => screen.queryAllByTestId("match-row").map((r) => Number(r.dataset.matchId));
  const row = (id: number) => screen.getAllByTestId("match-row").find((r) => Number(r.dataset.matchId) === id)!;
  /** What the replay cell shows: each button's label (its coloured layer), or the progress bar's text. */
  const replayLabel = (id: number) =>
    [...within(row(id)).getByTestId("replay-cell").querySelectorAll("[data-testid=button-colour], [data-testid=replay-progress]")]
      .map((b) => shownText(b))
      .join("|");
  const replayButton = (id: number, label: string) =>
    within(row(id)).getAllByRole("button").find((b) => b.querySelector("[data-testid=button-colour]")?.textContent === label)!;
  const lastList = () => community.listRequests()[community.listRequests().length - 1].searchParams;
  const signIn = () =>
    useAuthStore.setState({ user: { email: "t@v.test", username: "Tester", accountId: 1001 }, authToken: "tok" });

  it("lists 25 matches a page with the newest first, paging and the id sort", async () => {
    await show();
    expect(rowIds()).toHaveLength(25);
    expect(rowIds()[0]).toBe(4730);
    expect(screen.getByTestId("matches-page-indicator").textContent).toBe("Page 1 / 2");
    expect(lastList().get("sortBy")).toBe("createdAt");
    expect(screen.getByTestId("match-sort-mark").textContent).toBe("\u2195");
    const r = within(row(4730));
    expect(r.getByText("#4730")).toBeTruthy();
    expect(r.getByText("25:13")).toBeTruthy();
    expect(r.getByText("Beasts")).toBeTruthy();
    expect(within(row(4729)).getByText("Humans")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    await settle();
    expect(rowIds()).toEqual([4705, 4704, 4703, 4702, 4701, 4700]);
    expect((screen.getByRole("button", { name: "Next" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: /^Match/ }));
    await settle();
    expect([lastList().get("sortBy"), lastList().get("isAscending"), lastList().get("page")]).toEqual(["id", "false", "1"]);
    expect(screen.getByTestId("match-sort-mark").textContent).toBe("\u2193");
    fireEvent.click(screen.getByRole("button", { name: /^Match/ }));
    await settle();
    expect(lastList().get("isAscending")).toBe("true");
    expect(screen.getByTestId("match-sort-mark").textContent).toBe("\u2191");
    expect(rowIds()[0]).toBe(4700);
  });

  it("a typed match id keeps its digits and, 350 ms later, lists at most that match", async () => {
    await show();
    const field = screen.getByPlaceholderText("Match ID") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "47a1b2" } });
    expect(field.value).toBe("4712");
    await act(() => vi.advanceTimersByTimeAsync(MATCH_ID_DELAY_MS - 1));
    expect(rowIds()).toHaveLength(25);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await settle();
    expect(rowIds()).toEqual([4712]);
    expect(screen.queryByTestId("matches-pagination")).toBeNull();

    fireEvent.change(field, { target: { value: "99" } });
    await act(() => vi.advanceTimersByTimeAsync(MATCH_ID_DELAY_MS));
    await settle();
    expect(screen.getByText("No matches found")).toBeTruthy();
    expect(useDialogStore.getState().open).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Clear Match ID" }));
    await settle();
    expect(field.value).toBe("");
    expect(document.activeElement).toBe(field);
    expect(rowIds()).toHaveLength(25);
  });

  it("a match id with a different selected map lists nothing, and the map filter offers both maps", async () => {
    await show();
    fireEvent.click(within(screen.getByTestId("maps-filter")).getByRole("button", { name: /Map/ }));
    await settle();
    fireEvent.click(screen.getByRole("checkbox", { name: "dunes" }));
    await settle();
    expect(lastList().getAll("maps")).toEqual(["dunes"]);
    fireEvent.change(screen.getByPlaceholderText("Match ID"), { target: { value: "4700" } });
    await act(() => vi.advanceTimersByTimeAsync(MATCH_ID_DELAY_MS));
    await settle();
    expect(screen.getByText("No matches found")).toBeTruthy();
    const options = within(screen.getByTestId("maps-filter")).getAllByRole("checkbox").map((c) => c.parentElement!.textContent);
    expect(options).toEqual(["crater", "dunes"]);
  });

  it("selected players are sent once each; the players filter searches from two characters", async () => {
    await show();
    fireEvent.click(within(screen.getByTestId("players-filter")).getByRole("button", { name: /Players/ }));
    expect(screen.getByText("Type at least 2 characters")).toBeTruthy();
    const search = screen.getByPlaceholderText("Search players...");
    fireEvent.change(search, { target: { value: "t" } });
    await settle();
    expect(community.requests.some((u) => u.pathname === "/api/players/search")).toBe(false);
    fireEvent.change(search, { target: { value: "te" } });
    await settle();
    const options = () =>
      within(screen.getByTestId("players-filter")).getAllByRole("checkbox").map((c) => c.parentElement!.textContent);
    // "Tester" and "Tester " are one name.
    expect(options()).toEqual(["Tester"]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Tester" }));
    await settle();
    expect(lastList().getAll("players")).toEqual(["Tester"]);
    expect(screen.getByTestId("players-filter").textContent).toContain("Tester");
    fireEvent.change(search, { target: { value: "zz" } });
    await settle();
    // The selection stays offered while the search finds nothing.
    expect(options()).toEqual(["Tester"]);
    fireEvent.click(screen.getByRole("button", { name: "All players" }));
    await settle();
    expect(screen.getByTestId("players-filter").textContent).toContain("PlayersAll players");
    expect((search as HTMLInputElement).value).toBe("");
  });

  it("My Games needs a signed-in player, filters by the user and turns off at sign-out", async () => {
    await show();
    const box = () => screen.getByRole("checkbox", { name: "My Games" }) as HTMLInputElement;
    expect(box().disabled).toBe(true);
    act(() => signIn());
    await settle();
    expect(box().disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    await settle();
    fireEvent.click(box());
    await settle();
    expect([lastList().get("filter"), lastList().get("page")]).toEqual(["Tester", "1"]);

    act(() => useAuthStore.setState({ user: null, authToken: null }));
    await settle();
    expect(box().checked).toBe(false);
    expect(screen.getByTestId("matches-page-indicator").textContent).toBe("Page 1 / 2");
    expect(rowIds()).toHaveLength(25);
  });

  it("tints the signed-in player's wins and losses", async () => {
    act(() => signIn());
    await show();
    await settle();
    expect(row(4729).dataset.outcome).toBe("win"); // humans won, Tester on team 1 (humans)
    expect(row(4730).dataset.outcome).toBe("loss");
    expect(row(4728).dataset.outcome).toBe("loss"); // Tester in the field on team 1 again
  });

  it("the match-id lookup checks the map and every player, the \"My Games\" user among them", async () => {
    const lookup = (fields: Partial<Parameters<typeof lookupMatchById>[0]>) =>
      lookupMatchById({ matchId: 4701, maps: [], players: [], myGamesUser: null, ...fields });
    expect(await lookup({})).toEqual({ matches: [community.seeds[1].match], totalCount: 1 });
    expect((await lookup({ maps: [" FROSTVALE "], players: ["rival ", "ANN"], myGamesUser: "tester" })).totalCount).toBe(1);
    expect((await lookup({ maps: ["crater"] })).totalCount).toBe(0);
    expect((await lookup({ myGamesUser: "Bo" })).totalCount).toBe(0);
    expect((await lookup({ matchId: 1 })).totalCount).toBe(0);
    // Statistics that answer 404 mean that no player can be checked.
    game.bridge.facility("http", "fetch", (args) => {
      const url = String(args.url);
      if (url.includes("/stats/")) return { url, status: 404, headers: {}, body: "" };
      if (url.endsWith("/api/matches/4701")) return { url, status: 200, headers: {}, body: JSON.stringify(community.seeds[1].match) };
      return { url, status: 500, headers: {}, body: "" };
    });
    expect((await lookup({ players: ["Rival"] })).totalCount).toBe(0);
    expect((await lookup({})).totalCount).toBe(1);
    game.bridge.facility("http", "fetch", (args) => ({ url: String(args.url), status: 500, headers: {}, body: "" }));
    await expect(lookup({})).rejects.toThrow(/^HTTP 500:/);
  });

  it("a failed list with nothing to show says so", async () => {
    community.failList = true;
    await show();
    expect(screen.getByTestId("matches-error").textContent).toBe(
      `Failed to load matches: HTTP 503: Failed to fetch ${API}/api/matches?page=1&pageSize=25&sortBy=createdAt&isAscending=false`,
    );
  });

  it("a failed list with matches on screen keeps them", async () => {
    await show();
    community.failList = true;
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    await settle();
    expect(lastList().get("page")).toBe("2");
    expect(screen.queryByTestId("matches-error")).toBeNull();
    expect(rowIds()[0]).toBe(4730);
  });

  it("download: started at once, pending with a cancel, then Watch and Remove", async () => {
    await show();
    const download = replayButton(4730, "Download");
    act(() => {
      // Two presses before the row re-renders.
      download.click();
      download.click();
    });
    await settle();
    // Nothing ran before it: it starts at once, and says so before the service answers.
    expect(replayLabel(4730)).toBe("Starting");
    expect(invoked(game.bridge, "download_replay_file").map((c) => c.args)).toEqual([{ matchId: 4730 }]);
    expect(taskQueue.tasks.size).toBe(1);

    act(() => applyProgressInfoNow({ state: "pending", current: 0, total: 0 }));
    expect(replayLabel(4730)).toBe("Pending");
    expect(within(row(4730)).getByRole("button", { name: "Cancel download (pending)" })).toBe(replayButton(4730, "Pending"));
    act(() => applyProgressInfoNow({ state: "downloading", current: 10, total: 100 }));
    await settle();
    // A download under way takes no click: a progress bar, named, with its state and share in words.
    expect(replayLabel(4730)).toBe("Downloading 10%");
    const bar = within(row(4730)).getByRole("progressbar", { name: "Replay download" });
    expect([bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuetext")]).toEqual(["10", "Downloading 10%"]);
    expect(within(row(4730)).queryByRole("button", { name: /Downloading/ })).toBeNull();

    onDisk.add(4730);
    await act(async () => downloads[0].resolve("/home/p/.vornhold2/game/replays/4730.qvr"));
    await settle();
    expect(replayLabel(4730)).toBe("Watch|Remove");
    expect(useDownloadHistoryStore.getState().entries[0]).toMatchObject({
      game: "Vornhold 2",
      channel: "stable",
      type: "replay",
      version: null,
      previousVersion: null,
      matchId: 4730,
      mapName: "crater",
    });

    fireEvent.click(replayButton(4730, "Watch"));
    expect(watched).toEqual(["4730.qvr"]);
    fireEvent.click(replayButton(4730, "Remove"));
    await settle();
    expect(invoked(game.bridge, "delete_local_replay").map((c) => c.args)).toEqual([{ filename: "4730.qvr" }]);
    expect(replayLabel(4730)).toBe("Download");
  });

  it("Enter on Download keeps the focus in the row while the download waits, starts, runs and ends", async () => {
    await show();
    fireEvent.click(replayButton(4730, "Download")); // runs first: 4729 waits behind it
    await settle();
    const download = replayButton(4729, "Download");
    download.focus();
    fireEvent.click(download);
    await settle();
    const focused = () => document.activeElement as HTMLElement;
    // Each state's own control takes the focus: the cancel of a waiting download, the
    // bar of one under way, the cancel of a pending one, then Watch.
    expect([replayLabel(4729), focused().getAttribute("aria-label")]).toEqual(["Queued", "Cancel download (queued)"]);
    expect(row(4729).contains(focused())).toBe(true);

    onDisk.add(4730);
    await act(async () => downloads[0].resolve(null));
    await settle();
    expect([replayLabel(4729), focused().getAttribute("role")]).toEqual(["Starting", "progressbar"]);
    expect(row(4729).contains(focused())).toBe(true);

    act(() => applyProgressInfoNow({ state: "pending", current: 0, total: 0 }));
    await settle();
    expect(focused()).toBe(replayButton(4729, "Pending"));
    act(() => applyProgressInfoNow({ state: "downloading", current: 5, total: 10 }));
    await settle();
    expect([replayLabel(4729), focused().getAttribute("aria-valuenow")]).toEqual(["Downloading 50%", "50"]);

    onDisk.add(4729);
    await act(async () => downloads[1].resolve(null));
    await settle();
    expect(replayLabel(4729)).toBe("Watch|Remove");
    expect(focused()).toBe(replayButton(4729, "Watch"));
  });

  it("a focus the player moved elsewhere stays there when the download changes", async () => {
    await show();
    const download = replayButton(4730, "Download");
    download.focus();
    fireEvent.click(download);
    await settle();
    const field = screen.getByRole("textbox", { name: "Match ID" });
    field.focus();
    act(() => applyProgressInfoNow({ state: "pending", current: 0, total: 0 }));
    await settle();
    expect(document.activeElement).toBe(field);
  });

  it.each([
    ["in a wide table", false, { queued: "Queued", started: "Starting", pending: "Pending", downloading: "Downloading 42%" }],
    ["in a narrow table", true, { queued: "Queued", started: "Starting", pending: "Pending", downloading: "42%" }],
  ])("every download state says what it is in visible text %s", async (_, compact, shown) => {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const match = community.seeds[0].match;
    const cell = () =>
      render(
        <QueryClientProvider client={client}>
          <ReplayActions match={match} profile="latest" channel="stable" status={undefined} watchReplay={async () => {}} compact={compact} />
        </QueryClientProvider>,
      );
    const running = new ReplayTask("latest", 1, "dunes", match.createdAt);
    enqueueTask(running);
    const view = cell();
    const seen: Record<string, string> = {};
    const state = () => shownText(view.container);
    // An icon alone in a narrow table: its name is for assistive technology and the tooltip.
    expect(state()).toBe(compact ? "" : "Download");
    fireEvent.click(view.getByRole("button", { name: "Download" }));
    seen.queued = state();
    act(() => cancelQueuedTask(running));
    await act(async () => downloads[0].reject("CANCELLED"));
    await settle();
    seen.started = state();
    act(() => applyProgressInfoNow({ state: "pending", current: 0, total: 0 }));
    seen.pending = state();
    act(() => applyProgressInfoNow({ state: "downloading", current: 42, total: 100 }));
    await settle();
    seen.downloading = state();
    expect(seen).toEqual(shown);
  });

  it("a pending download can be cancelled; a waiting one leaves the queue at once", async () => {
    await show();
    fireEvent.click(replayButton(4730, "Download"));
    fireEvent.click(replayButton(4729, "Download"));
    await settle();
    expect(replayLabel(4729)).toBe("Queued");
    fireEvent.click(within(row(4729)).getByRole("button", { name: "Cancel download (queued)" }));
    await settle();
    expect(replayLabel(4729)).toBe("Download");
    expect(invoked(game.bridge, "cancel_task")).toHaveLength(0);

    act(() => applyProgressInfoNow({ state: "pending", current: 0, total: 0 }));
    fireEvent.click(within(row(4730)).getByRole("button", { name: "Cancel download (pending)" }));
    await settle();
    expect(invoked(game.bridge, "cancel_task")).toHaveLength(1);
    await act(async () => downloads[0].reject("CANCELLED"));
    await settle();
    expect(replayLabel(4730)).toBe("Download");
    expect(useDialogStore.getState().open).toBe(false);
    expect(useDownloadHistoryStore.getState().entries).toEqual([]);
  });

  it("a failed removal shows the native text", async () => {
    onDisk.add(4730);
    game.bridge.command("delete_local_replay", () => {
      throw "Replay file not found: 4730.qvr";
    });
    await show();
    fireEvent.click(replayButton(4730, "Remove"));
    await settle();
    expect(useDialogStore.getState()).toMatchObject({ open: true, props: { error: "Replay file not found: 4730.qvr" } });
  });

  it("the queue entry names the channel, the match and its map", () => {
    const { container } = render(
      <ReplayQueueEntry task={new ReplayTask("beta", 4711, "Ashen Keep", "2026-03-14T10:03:00Z")} bannerMode={false} />,
    );
    expect(container.textContent).toBe("Beta Test Client — Match #4711Ashen KeepReplays");
  });
});
