import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { createMemoryRouter, RouterProvider } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { routerFuture } from "../frame/routes";
import { FakeGame, resetGameStores, settle } from "../test/gameBridge";
import { reply } from "../test/bridge";
import { InstallTask } from "../tasks/gameTasks";
import { PROGRESS_DISPLAY_MS, ProgressStore } from "../tasks/progressStore";
import { enqueueTask } from "../tasks/queue";
import { ButtonColor } from "../components";
import { ChangelogPage } from "./ChangelogPage";
import { fetchChangelog } from "./changelog";
import { GameState } from "./gameState";
import type { GameControllerResult } from "./GameController";
import { GamePage, MODS_TAB_TIP_KEY } from "./GamePage";
import { PlayButton } from "./PlayButton";
import { StableChannelPage } from "./ChannelPages";
import { ChannelSelector, isChannelPage, SidebarChannelList, sidebarStatus, type ChannelStatus } from "./SidebarChannelList";
import { useBrowsePrefsStore } from "../stores";
import { VERSION_RETRY_MS } from "./controller/status";

let game: FakeGame;

beforeEach(() => {
  vi.useFakeTimers();
  resetGameStores();
  game = new FakeGame();
});

function inRouter(element: ReactNode, path = "/qv/stable", state?: unknown) {
  const router = createMemoryRouter(
    [
      { path: "*", element },
      { path: "/queue", element: <div>queue page</div> },
    ],
    { initialEntries: [{ pathname: path, state }], future: routerFuture },
  );
  // The tabs' contents read the request cache.
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} future={{ v7_startTransition: true }} />
    </QueryClientProvider>,
  );
  return router;
}

type Action = Exclude<keyof GameControllerResult, "state" | "task" | "payload" | "verificationWarning" | "warning" | "installedVersion" | "latestVersion" | "installPath" | "downloadLocation" | "releaseDate">;

function stubController(fields: Partial<GameControllerResult>) {
  const calls: string[] = [];
  const action = (name: Action) => async (arg?: unknown) => {
    calls.push(arg === undefined ? name : `${name}(${String(arg)})`);
  };
  const controller = {
    state: undefined,
    verificationWarning: false,
    task: undefined,
    payload: undefined,
    play: action("play"),
    connectToServer: action("connectToServer"),
    watchReplay: action("watchReplay"),
    stopGame: action("stopGame"),
    download: action("download"),
    cancel: action("cancel"),
    uninstall: action("uninstall"),
    revealFolder: action("revealFolder"),
    checkForUpdates: action("checkForUpdates"),
    changeInstallLocation: action("changeInstallLocation"),
    verifyInstallation: action("verifyInstallation"),
    ...fields,
  } as GameControllerResult;
  return { controller, calls };
}

async function menuItems() {
  const trigger = screen.getByRole("button", { name: "More" });
  fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: "mouse" });
  await settle();
  return screen.getAllByRole("menuitem").map((item) => item.textContent);
}

describe("play button", () => {
  it.each([
    [GameState.NEW_UPDATE, "install", ButtonColor.BLUE, "Install Community Edition", "download", ["Choose Install Location"]],
    [
      GameState.UPDATE_AVAILABLE,
      "update",
      ButtonColor.BLUE,
      "Update Community Edition",
      "download",
      ["Play Anyway", "Verify Installation", "Change Install Location", "Open Install Folder", "Uninstall"],
    ],
    [GameState.DOWNLOADING, "downloading", ButtonColor.YELLOW, "Loading...", "/queue", ["Cancel"]],
    [GameState.UPDATING, "updating", ButtonColor.YELLOW, "Updating", "/queue", ["Cancel"]],
    [GameState.REPAIRING, "repairing", ButtonColor.YELLOW, "Repairing", "/queue", ["Cancel"]],
    [GameState.UNINSTALLING, "uninstalling", ButtonColor.RED, "Uninstalling", "/queue", ["Cancel"]],
    [
      GameState.AVAILABLE,
      "play",
      ButtonColor.GREEN,
      "Play Community Edition",
      "play",
      ["Verify Installation", "Check for Updates", "Change Install Location", "Open Install Folder", "Uninstall"],
    ],
    [GameState.PLAYING, "playing", ButtonColor.GRAY, "Playing", "stopGame", null],
    [GameState.LOADING, "loading", ButtonColor.GRAY, "Verifying", null, null],
    [GameState.ERROR, "error", ButtonColor.RED, "Error!", null, null],
    [undefined, "unset", undefined, "Loading...", null, null],
  ])("state %s: %s", async (state, row, color, label, click, items) => {
    const { controller, calls } = stubController({ state });
    const router = inRouter(<PlayButton controller={controller} playName="Community Edition" />);
    await settle();
    const button = screen.getByTestId("play-button");
    expect(button.dataset.row).toBe(row);
    expect(button.dataset.color).toBe(color === undefined ? undefined : String(color));
    const main = within(button).getAllByRole("button")[0];
    expect(within(main).getByTestId("button-colour").textContent).toBe(label);
    if (items) expect(await menuItems()).toEqual(items);
    else expect(within(button).queryByRole("button", { name: "More" })).toBeNull();
    fireEvent.click(main);
    await settle();
    if (click === "/queue") expect(router.state.location.pathname).toBe("/queue");
    else expect(calls).toEqual(click ? [click] : []);
  });

  it("a channel whose task waits behind another shows Queued, and its cancel removes it", async () => {
    const other = new InstallTask("u", undefined, "nightly", "beta");
    const mine = new InstallTask("u", undefined, "stable", "latest");
    enqueueTask(other);
    enqueueTask(mine);
    const { controller, calls } = stubController({ state: GameState.DOWNLOADING, task: mine });
    inRouter(<PlayButton controller={controller} playName="" />);
    await settle();
    expect(screen.getByTestId("play-button").dataset.row).toBe("queued");
    expect(screen.getByTestId("play-button").dataset.color).toBe(String(ButtonColor.GRAY));
    expect(await menuItems()).toEqual(["Cancel"]);
    fireEvent.click(screen.getByRole("menuitem"));
    expect(calls).toEqual(["cancel"]);
  });

  it("fills with the download's progress and shows percent and speed as they stream", async () => {
    const task = new InstallTask("u", undefined, "stable", "latest");
    ProgressStore.set(task.taskUUID, { state: "downloading", current: 35, total: 100, speed: 2048 });
    const { controller } = stubController({ state: GameState.DOWNLOADING, task });
    inRouter(<PlayButton controller={controller} playName="" />);
    await settle();
    const colour = () => within(screen.getByTestId("play-button")).getByTestId("button-colour");
    expect(colour().style.clipPath).toBe("inset(0 65% 0 0)");
    expect(colour().textContent).toBe("35% (2.0 KB/s)");
    // Updates that stream in faster than a few a second are drawn a few times a second, the newest one each time.
    await act(() => vi.advanceTimersByTimeAsync(PROGRESS_DISPLAY_MS));
    act(() => ProgressStore.set(task.taskUUID, { state: "downloading", current: 50, total: 100, speed: 1024 }));
    expect(colour().textContent).toBe("50% (1.0 KB/s)");
    act(() => ProgressStore.set(task.taskUUID, { state: "downloading", current: 55, total: 100, speed: 1024 }));
    act(() => ProgressStore.set(task.taskUUID, { state: "downloading", current: 61.7, total: 100, speed: 3 * 1024 * 1024 }));
    expect(colour().textContent).toBe("50% (1.0 KB/s)");
    await act(() => vi.advanceTimersByTimeAsync(PROGRESS_DISPLAY_MS));
    expect(colour().style.clipPath).toBe("inset(0 38.3% 0 0)");
    expect(colour().textContent).toBe("62% (3.0 MB/s)");
    act(() => ProgressStore.set(task.taskUUID, { state: "installing", current: 0, total: 0, speed: 0 }));
    await act(() => vi.advanceTimersByTimeAsync(PROGRESS_DISPLAY_MS));
    expect(colour().style.clipPath).toBe("inset(0 0% 0 0)");
    expect(colour().textContent).toBe("Installing");
  });

  it("play-anyway skips verification", async () => {
    const update = stubController({ state: GameState.UPDATE_AVAILABLE });
    inRouter(<PlayButton controller={update.controller} playName="" />);
    await settle();
    await menuItems();
    fireEvent.click(screen.getByRole("menuitem", { name: "Play Anyway" }));
    expect(update.calls).toEqual(["play(true)"]);
  });

  it("playing: hovering shows Stop", async () => {
    const { controller } = stubController({ state: GameState.PLAYING });
    inRouter(<PlayButton controller={controller} playName="" />);
    await settle();
    const main = within(screen.getByTestId("play-button")).getByRole("button");
    fireEvent.mouseEnter(main);
    expect(within(main).getByTestId("button-colour").textContent).toBe("Stop");
    fireEvent.mouseLeave(main);
    expect(within(main).getByTestId("button-colour").textContent).toBe("Playing");
  });

  it.each([
    [GameState.AVAILABLE, { count: 2 }, "Some files could not be verified"],
    // A failed update leaves the channel offering the update again: the mark stays.
    [GameState.UPDATE_AVAILABLE, { count: 1, failedUpdate: "1.0.4.4" }, "Update to v1.0.4.4 failed: 1 file(s) could not be verified"],
    [GameState.PLAYING, { count: 1, failedUpdate: "1.0.4.4" }, "Update to v1.0.4.4 failed: 1 file(s) could not be verified"],
    [GameState.UPDATING, { count: 3 }, "Some files could not be verified"],
    [GameState.LOADING, { count: 3 }, "Some files could not be verified"],
    [GameState.ERROR, { count: 3 }, "Some files could not be verified"],
  ])("state %s with a verification warning shows its mark", async (state, warning, title) => {
    const { controller } = stubController({ state, verificationWarning: true, warning });
    inRouter(<PlayButton controller={controller} playName="" />);
    await settle();
    expect(screen.getAllByTestId("verification-warning")[0].title).toBe(title);
  });

  it("no warning, no mark", async () => {
    const { controller } = stubController({ state: GameState.UPDATE_AVAILABLE });
    inRouter(<PlayButton controller={controller} playName="" />);
    await settle();
    expect(screen.queryByTestId("verification-warning")).toBeNull();
  });
});

describe("sidebar channel list", () => {
  it.each([
    [GameState.AVAILABLE, "installed"],
    [GameState.PLAYING, "installed"],
    [GameState.DOWNLOADING, "downloading"],
    [GameState.UPDATING, "downloading"],
    [GameState.LOADING, "downloading"],
    [GameState.REPAIRING, "downloading"],
    [GameState.UNINSTALLING, "downloading"],
    [GameState.UPDATE_AVAILABLE, "update-available"],
    [GameState.NEW_UPDATE, "not-installed"],
    [GameState.ERROR, undefined],
    [undefined, undefined],
  ])("state %s has the status %s", (state, status) => {
    expect(sidebarStatus({ state, task: undefined }, undefined)).toBe(status);
  });

  // The status is drawn on the version's chip: without a version there is no chip to draw it on.
  it.each([
    ["1.0.4.2", "installed", "installed"],
    ["1.0.4.2", undefined, ""],
    [undefined, "downloading", null],
    ["", "not-installed", null],
    [undefined, undefined, null],
  ] as const)("version %j with the status %s shows a chip with the status %j", (version, status, shown) => {
    render(
      <ChannelSelector icon="" programName="Vornhold 2: CE" versionChannel="Community Edition" version={version} status={status as ChannelStatus | undefined} />,
    );
    const chip = screen.queryByTestId("channel-status");
    expect(chip?.dataset.status ?? null).toBe(shown);
    if (chip) expect(chip.textContent).toBe(version);
  });

  it("a task waiting behind another running task is queued, whatever the state", () => {
    const running = new InstallTask("u", undefined, "nightly", "beta");
    running.startedAt = new Date();
    const mine = new InstallTask("u", undefined, "stable", "latest");
    expect(sidebarStatus({ state: GameState.UPDATE_AVAILABLE, task: mine }, running)).toBe("queued");
    expect(sidebarStatus({ state: GameState.DOWNLOADING, task: running }, running)).toBe("downloading");
  });

  it.each([
    ["/", "", "stable", true],
    ["/", "", "nightly", false],
    ["/QV/Nightly", "", "nightly", true],
    ["/mods/12", "", "stable", true],
    ["/mods/12", "?channel=legacy", "legacy", true],
    ["/mods/12", "?channel=legacy", "stable", false],
    ["/changelog/nightly", "", "nightly", true],
    ["/queue", "", "stable", false],
  ] as const)("%s%s marks %s: %s", (path, search, channel, marked) =>
    expect(isChannelPage(path, search, channel)).toBe(marked),
  );

  it("shows versions, opens the legacy section on demand, and double-click starts the right action", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    inRouter(<SidebarChannelList />, "/");
    await settle();
    const stable = screen.getByTestId("channel-stable");
    expect(stable.getAttribute("href")).toBe("/QV/stable");
    expect(stable.getAttribute("aria-current")).toBe("page");
    expect(within(stable).getByTestId("channel-status").dataset.status).toBe("update-available");
    expect(within(stable).getByTestId("channel-status").textContent).toBe("1.0.4.1");
    expect(within(screen.getByTestId("channel-nightly")).getByTestId("channel-status").textContent).toBe("1.1.0.7");

    // Closed at first, yet mounted, so that its controller keeps the tray's legacy entry current.
    const legacy = screen.getByTestId("channel-legacy");
    expect(legacy.parentElement!.hidden).toBe(true);
    expect(game.calls("set_tray_play_enabled").some((c) => c.args.profile === "legacy")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Legacy" }));
    await settle();
    expect(legacy.parentElement!.hidden).toBe(false);

    // Update available: double-click updates rather than plays.
    fireEvent.doubleClick(stable);
    await settle();
    expect(game.calls("patch_update")).toHaveLength(1);
    expect(game.calls("launch")).toHaveLength(0);
    // Loading-like states do nothing.
    fireEvent.doubleClick(stable);
    await settle();
    expect(game.calls("patch_update")).toHaveLength(1);
  });
});

describe("game page", () => {
  it("shows the channel, its versions and folder, and keeps the tip until dismissed", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.1";
    inRouter(<StableChannelPage />);
    await settle();
    expect(screen.getByTestId("version-badge").textContent).toBe("1.0.4.1");
    expect(screen.getByTestId("installed-version").textContent).toBe("Installed: 1.0.4.1");
    expect(screen.getByText("Update Available")).toBeTruthy();
    expect(screen.getByTestId("latest-version").textContent).toBe("Latest: 1.0.4.2");
    expect(screen.getByText("January 1, 2026")).toBeTruthy();
    expect(screen.getByTestId("view-changelog").getAttribute("href")).toBe("/changelog/stable");
    fireEvent.click(screen.getByText("/games/latest"));
    await settle();
    expect(game.calls("reveal_folder")).toHaveLength(1);

    expect(screen.getByTestId("mods-tab-tip")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Mods" }));
    expect(screen.queryByTestId("mods-tab-tip")).toBeNull();
    expect(localStorage.getItem(MODS_TAB_TIP_KEY)).toBe("1");
    expect(useBrowsePrefsStore.getState().activeTab).toBe("mods");
  });

  it("says at once that the version check failed, and shows the version a later try finds", async () => {
    game.installed.latest = true;
    game.recorded.latest = "1.0.4.2";
    delete game.remote.latest;
    game.bridge.command("fetch_last_modified", () => new Promise(() => {}));
    inRouter(<StableChannelPage />);
    await settle();
    expect(screen.getByTestId("latest-version").textContent).toBe("Latest: check failed");
    game.remote.latest = "1.0.4.2";
    await act(() => vi.advanceTimersByTimeAsync(VERSION_RETRY_MS));
    expect(screen.getByTestId("latest-version").textContent).toBe("Latest: 1.0.4.2");
  });

  it("opens the tab the link asks for", async () => {
    useBrowsePrefsStore.setState({ activeTab: "news" });
    inRouter(<StableChannelPage />, "/qv/stable", { activeTab: "matches" });
    await settle();
    expect(screen.getByRole("tab", { name: "Matches" }).getAttribute("aria-selected")).toBe("true");
  });

  it.each([
    [{ count: 3, failedUpdate: "1.0.4.2" }, GameState.UPDATE_AVAILABLE, "Update to v1.0.4.2 failed: 3 file(s) could not be verified"],
    [{ count: 2 }, GameState.AVAILABLE, "Some files could not be verified"],
  ])("tells in words why the last update or repair fell short (%j), and the play button's name says it", async (warning, state, text) => {
    const { controller } = stubController({ state, verificationWarning: true, warning, installedVersion: "1.0.4.1" });
    inRouter(<GamePage version={controller} playName="Community Edition" description="" websiteUrl="" icon="" banner="" channel="stable" />);
    await settle();
    expect(screen.getByTestId("play-warning").textContent).toBe(text);
    const main = within(screen.getByTestId("play-button")).getAllByRole("button")[0];
    expect(screen.getByRole("button", { name: (name) => name.endsWith(text) })).toBe(main);
  });

  it("without a warning says nothing of one", async () => {
    const { controller } = stubController({ state: GameState.UPDATE_AVAILABLE, installedVersion: "1.0.4.1" });
    inRouter(<GamePage version={controller} playName="Community Edition" description="" websiteUrl="" icon="" banner="" channel="stable" />);
    await settle();
    expect(screen.queryByTestId("play-warning")).toBeNull();
    expect(within(screen.getByTestId("play-button")).getAllByRole("button")[0].textContent).not.toMatch(/verified/);
  });

  it("without a controller says so", () => {
    inRouter(
      <GamePage version={undefined} playName="" description="" websiteUrl="" icon="" banner="" channel="stable" />,
    );
    expect(screen.getByText("Error: No version.")).toBeTruthy();
  });
});

describe("change log", () => {
  const url = (path: string) => `http://127.0.0.1:8781${path}`;

  function serve(pages: Record<string, { status: number; body: string }>) {
    game.bridge.facility("http", "fetch", (args) => {
      const page = pages[String(args.url)] ?? { status: 404, body: "<!DOCTYPE html><p>404</p>" };
      return { ...reply(page.status, page.body), url: String(args.url) };
    });
  }

  it.each([
    ["the installed file first", "local notes", {}, "local notes"],
    ["the channel's file next", null, { [url("/lr1/x86_64/latest/change_log.txt")]: { status: 200, body: "channel notes" } }, "channel notes"],
    [
      "the general file when the channel's is an error page",
      null,
      {
        [url("/lr1/x86_64/latest/change_log.txt")]: { status: 200, body: "  <html><body>oops</body></html>" },
        [url("/lr1/x86_64/change_log.txt")]: { status: 200, body: "general notes" },
      },
      "general notes",
    ],
  ])("uses %s", async (_name, local, pages, text) => {
    game.bridge.command("read_local_changelog", () => local);
    serve(pages);
    await expect(fetchChangelog("stable")).resolves.toBe(text);
  });

  it("fails when the general file is an error page too", async () => {
    game.bridge.command("read_local_changelog", () => {
      throw "Failed to convert install path to string.";
    });
    serve({ [url("/lr1/x86_64/change_log.txt")]: { status: 200, body: "<HTML>down</HTML>" } });
    await expect(fetchChangelog("stable")).rejects.toThrow("Changelog not available");
  });

  it("the page shows the stable log for an unknown channel and the failure text", async () => {
    game.bridge.command("read_local_changelog", (a) => (a.profile === "latest" ? "Stable notes\nline 2" : null));
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    inRouter(
      <QueryClientProvider client={client}>
        <ChangelogPage />
      </QueryClientProvider>,
      "/changelog/nope",
    );
    await settle();
    expect(screen.getByText("Community Edition")).toBeTruthy();
    expect(screen.getByTestId("changelog-text").textContent).toBe("Stable notes\nline 2");

    game.bridge.command("read_local_changelog", () => null);
    serve({});
    const failing = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    render(
      <QueryClientProvider client={failing}>
        {(() => {
          const router = createMemoryRouter([{ path: "/changelog/:channel", element: <ChangelogPage /> }], {
            initialEntries: ["/changelog/nightly"],
            future: routerFuture,
          });
          return <RouterProvider router={router} future={{ v7_startTransition: true }} />;
        })()}
      </QueryClientProvider>,
    );
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.getByText(/^Failed to load changelog: /).textContent).toBe(
      "Failed to load changelog: HTTP 404: Failed to fetch http://127.0.0.1:8781/lr1/x86_64/change_log.txt",
    );
  });
});

describe("progress in the play button of a real controller", () => {
  it("moves with the running install", async () => {
    inRouter(<StableChannelPage />);
    await settle();
    fireEvent.click(within(screen.getByTestId("play-button")).getAllByRole("button")[0]);
    await settle();
    const task = [...(await import("../tasks/queue")).taskQueue.tasks][0];
    act(() => ProgressStore.set(task.taskUUID, { state: "downloading", current: 50, total: 200, speed: 0 }));
    expect(within(screen.getByTestId("play-button")).getByTestId("button-colour").textContent).toBe("25% (\u2014)");
  });
});
