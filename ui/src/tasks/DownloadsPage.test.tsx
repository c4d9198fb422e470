import { act, fireEvent, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { routerFuture } from "../frame/routes";
import i18n from "../i18n";
import { FakeGame, resetGameStores, settle } from "../test/gameBridge";
import { DownloadsPage, progressBarValue } from "./DownloadsPage";
import { formatSize, formatSpeed, percentText } from "./format";
import { InstallTask, UpdateTask } from "./gameTasks";
import { historyDetail, historyHeader, historyTime } from "./HistoryRow";
import { HISTORY_LIMIT, useDownloadHistoryStore, type DownloadHistoryEntry } from "./historyStore";
import { PROGRESS_DISPLAY_MS, ProgressStore } from "./progressStore";
import { ProgressText } from "./ProgressText";
import { enqueueTask, taskQueue } from "./queue";

const t = i18n.getFixedT("en", "common");

describe("sizes, speeds and percentages", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [1024 * 1024, "1.00 MB"],
    [314_572_800, "300.00 MB"],
    [1024 ** 3, "1.00 GB"],
    [5.5 * 1024 ** 3, "5.50 GB"],
  ])("size %d is %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    [0, "\u2014"],
    [-5, "\u2014"],
    [512, "512 B/s"],
    [1024, "1.0 KB/s"],
    [1536, "1.5 KB/s"],
    [1024 * 1024, "1.0 MB/s"],
    [12.34 * 1024 * 1024, "12.3 MB/s"],
    [1.5 * 1024 ** 3, "1.50 GB/s"],
  ])("speed %d is %s", (speed, text) => expect(formatSpeed(speed)).toBe(text));

  it.each([
    [0, 0, "0"],
    [5, 0, "0"],
    [1, 3, "33"],
    [2, 3, "67"],
    [3, 3, "100"],
  ])("%d of %d is %s %", (current, total, text) => expect(percentText({ current, total })).toBe(text));

  it.each([
    ["downloading", 50, 200, 25],
    ["downloading", 0, 200, undefined],
    ["downloading", 5, 0, undefined],
    ["downloading", 200, 200, 99.9],
    ["checking", 3, 10, undefined],
  ] as const)("the bar of %s %d/%d has the value %s", (state, current, total, value) =>
    expect(progressBarValue({ state, current, total, speed: 0 })).toBe(value),
  );
});

describe("progress text", () => {
  const record = (state: string, current = 0, total = 0, speed = 0) =>
    ({ state, current, total, speed }) as Parameters<typeof ProgressText>[0]["progress"];

  it.each([
    ["no record, no default", undefined, undefined, false, "Loading..."],
    ["no record, a default", undefined, "Updating", false, "Updating"],
    ["compact download", record("downloading", 512 * 1024, 1024 * 1024, 2 * 1024 * 1024), undefined, false, "50% (2.0 MB/s)"],
    ["compact download without speed", record("downloading", 0, 0), undefined, false, "0% (\u2014)"],
    ["pending", record("pending"), undefined, false, "Pending"],
    ["checking", record("checking", 0, 40), undefined, false, "Checking files..."],
    ["installing", record("installing"), undefined, true, "Installing"],
    ["verifying", record("verifying"), undefined, false, "Verifying"],
    ["waiting", record("waiting"), "Updating", false, "Queued"],
  ])("%s", (_name, progress, defaultText, full, text) => {
    const { container } = render(<ProgressText progress={progress} defaultText={defaultText} full={full} />);
    expect(container.textContent).toBe(text);
  });

  it("full download line: percent, sizes and speed", () => {
    render(<ProgressText progress={record("downloading", 157_286_400, 314_572_800, 5_452_595)} full />);
    expect(screen.getByTestId("progress-percent").textContent).toBe("Downloading 50%");
    expect(screen.getByTestId("progress-size").textContent).toBe("150.00 MB / 300.00 MB");
    expect(screen.getByTestId("progress-speed").textContent).toBe("5.2 MB/s");
  });
});

describe("history", () => {
  const entry = (fields: Partial<DownloadHistoryEntry>): DownloadHistoryEntry => ({
    id: "x",
    timestamp: new Date().toISOString(),
    game: "Vornhold 2",
    channel: "stable",
    type: "install",
    ...fields,
  });

  it.each([
    [{ type: "install", version: "1.0.4.2" }, "v1.0.4.2"],
    [{ type: "install" }, "New install"],
    [{ type: "update", version: "1.0.4.3", previousVersion: "1.0.4.2" }, "v1.0.4.2 \u2192 v1.0.4.3"],
    [{ type: "update", version: "1.0.4.3" }, "Updated to v1.0.4.3"],
    [{ type: "update" }, "Updated"],
    // An update that could not fetch every file did not take: it reads as failed.
    [
      { type: "update", version: "1.0.4.4", previousVersion: "1.0.4.3", skippedFiles: ["a"] },
      "Update to v1.0.4.4 failed \u2014 1 file(s) could not be verified",
    ],
    [{ type: "update", skippedFiles: ["a", "b"] }, "Update failed \u2014 2 file(s) could not be verified"],
    [{ type: "repair", version: "1.0.4.2", repairedFiles: ["a", "b", "c"] }, "v1.0.4.2 \u2014 3 file(s) repaired"],
    [{ type: "repair", repairedFiles: [] }, "All files verified and up-to-date"],
    [{ type: "uninstall", version: "1.0.4.2" }, "v1.0.4.2 removed"],
    [{ type: "uninstall" }, "Uninstalled"],
    [{ type: "replay", mapName: "Ancient Cliffs" }, "Ancient Cliffs"],
    [{ type: "replay" }, "Replays"],
  ] as [Partial<DownloadHistoryEntry>, string][])("detail of %j", (fields, text) =>
    expect(historyDetail(entry(fields), t)).toBe(text),
  );

  it.each([
    [{ channel: "nightly" }, "Vornhold 2 \u2014 Beta Test Client"],
    [{ channel: "latest" }, "Vornhold 2 \u2014 Community Edition"],
    [{ channel: "Legacy Client" }, "Vornhold 2 \u2014 Legacy Client"],
    [{ channel: "weird" }, "Vornhold 2 \u2014 weird"],
    [{ channel: "beta", modName: "Big Maps" }, "Beta Test Client \u2014 Big Maps"],
    [{ channel: "stable", type: "replay", matchId: 4711 }, "Community Edition \u2014 Match #4711"],
  ] as [Partial<DownloadHistoryEntry>, string][])("header of %j", (fields, text) =>
    expect(historyHeader(entry(fields), t)).toBe(text),
  );

  it.each([
    [30 * 1000, "Just now"],
    [59 * 60 * 1000, "59m ago"],
    [60 * 60 * 1000, "1h ago"],
    [23.9 * 3600 * 1000, "23h ago"],
    [6.9 * 24 * 3600 * 1000, "6d ago"],
  ])("%d ms ago reads %s", (ago, text) => {
    const now = new Date("2026-06-15T12:00:00Z");
    expect(historyTime(new Date(now.getTime() - ago).toISOString(), t, "en", now)).toBe(text);
  });

  it("older entries show the date, with the year only when it is another year", () => {
    const now = new Date("2026-06-15T12:00:00Z");
    expect(historyTime("2026-05-02T12:00:00Z", t, "en", now)).toBe("May 2");
    expect(historyTime("2025-05-02T12:00:00Z", t, "en", now)).toBe("May 2, 2025");
  });

  it("keeps the 100 newest entries, newest first", () => {
    useDownloadHistoryStore.setState({ entries: [] });
    const add = useDownloadHistoryStore.getState().addEntry;
    for (let i = 0; i < HISTORY_LIMIT + 5; i++) add({ game: "Vornhold 2", channel: "stable", type: "install", version: `${i}` });
    const entries = useDownloadHistoryStore.getState().entries;
    expect(entries).toHaveLength(HISTORY_LIMIT);
    expect(entries[0].version).toBe(`${HISTORY_LIMIT + 4}`);
    expect(entries[HISTORY_LIMIT - 1].version).toBe("5");
    expect(JSON.parse(localStorage.getItem("download-history")!)).toMatchObject({ version: 0 });
    expect(JSON.parse(localStorage.getItem("download-history")!).state.entries).toHaveLength(HISTORY_LIMIT);
  });
});

describe("downloads page", () => {
  let game: FakeGame;

  beforeEach(() => {
    vi.useFakeTimers();
    resetGameStores();
    game = new FakeGame();
  });

  function renderPage() {
    const router = createMemoryRouter(
      [
        { path: "/queue", element: <DownloadsPage /> },
        { path: "/qv/:channel", element: <div>channel page</div> },
      ],
      { initialEntries: ["/queue"], future: routerFuture },
    );
    render(<RouterProvider router={router} future={{ v7_startTransition: true }} />);
    return router;
  }

  it("shows the running task with its progress, the waiting ones, and cancels them", async () => {
    const running = new InstallTask("http://x/a.tar.gz", undefined, "nightly", "beta");
    const waiting = new UpdateTask("http://x/manifest.json", "stable", "latest");
    let cancelled = false;
    waiting.onCancel = () => (cancelled = true);
    enqueueTask(running);
    enqueueTask(waiting);
    const router = renderPage();
    await settle();
    expect(screen.getByTestId("progress-text").textContent).toBe("Queued");
    expect(screen.getByTestId("progress-bar").firstElementChild!.className).toMatch(/indeterminate/);

    act(() => ProgressStore.set(running.taskUUID, { state: "downloading", current: 0, total: 0, speed: 0 }));
    expect(screen.getByTestId("progress-percent").textContent).toBe("Downloading 0%");
    expect(screen.getByTestId("progress-bar").firstElementChild!.className).toMatch(/indeterminate/);
    act(() => ProgressStore.set(running.taskUUID, { state: "downloading", current: 25, total: 100, speed: 0 }));
    // Within a state the counts are drawn a few times a second.
    await act(() => vi.advanceTimersByTimeAsync(PROGRESS_DISPLAY_MS));
    expect((screen.getByTestId("progress-bar").firstElementChild as HTMLElement).style.width).toBe("25%");

    const queued = screen.getByTestId("queued-list");
    expect(queued.textContent).toContain("Community Edition");
    expect(queued.textContent).toContain("Update");
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(cancelled).toBe(true);
    expect(taskQueue.tasks.size).toBe(1);
    expect(screen.queryByTestId("queued-list")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(game.calls("cancel_task")).toHaveLength(1);

    fireEvent.click(screen.getByText("Beta Test Client"));
    await settle();
    expect(router.state.location.pathname).toBe("/qv/nightly");
  });

  it("lists the history and clears it", async () => {
    useDownloadHistoryStore.getState().addEntry({ game: "Vornhold 2", channel: "stable", type: "install", version: "1.0.4.2" });
    renderPage();
    await settle();
    expect(screen.getByTestId("history-row").textContent).toContain("Installed");
    const badges = () => [...screen.getAllByTestId("history-row")[0].querySelectorAll("span")].map((e) => e.textContent);
    // An update that skipped files is badged as failed, not as updated.
    act(() =>
      useDownloadHistoryStore.getState().addEntry({
        game: "Vornhold 2",
        channel: "stable",
        type: "update",
        version: "1.0.4.4",
        previousVersion: "1.0.4.3",
        skippedFiles: ["game/resources0.qvz"],
      }),
    );
    expect(badges()).toContain("Update failed");
    expect(badges()).not.toContain("Updated");
    fireEvent.click(screen.getByRole("button", { name: "Clear History" }));
    expect(screen.getByText("No download history yet.")).toBeTruthy();
  });
});
