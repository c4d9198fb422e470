import { act } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useDialogStore } from "../dialogs";
import { FakeGame, resetGameStores, settle } from "../test/gameBridge";
import { readNotice } from "../test/notices";
import { InstallTask, UninstallTask, UpdateTask } from "./gameTasks";
import {
  applyProgressInfo,
  applyProgressInfoNow,
  listenToProgress,
  ProgressStore,
  speedSample,
  SPEED_WINDOW_MS,
} from "./progressStore";
import { cancelQueuedTask, enqueueTask, taskQueue } from "./queue";

let game: FakeGame;

beforeEach(() => {
  vi.useFakeTimers();
  resetGameStores();
  game = new FakeGame();
});

function tracked<T extends InstallTask | UpdateTask | UninstallTask>(task: T) {
  const seen: string[] = [];
  task.onFinish = () => seen.push("finish");
  task.onError = (e) => seen.push(`error:${String(e)}`);
  task.onCancel = () => seen.push("cancel");
  return { task, seen };
}

const install = (profile: "latest" | "beta" = "latest") =>
  tracked(new InstallTask("http://x/a.tar.gz", undefined, profile === "latest" ? "stable" : "nightly", profile));
const dialogShown = () => (useDialogStore.getState().open ? useDialogStore.getState().props.error : undefined);

describe("task queue", () => {
  it("runs one task at a time; the next starts once the first has answered and the first leaves then", async () => {
    const a = install("latest");
    const b = install("beta");
    enqueueTask(a.task);
    enqueueTask(b.task);
    await settle();
    expect(game.calls("download_and_install").map((c) => c.args.profile)).toEqual(["latest"]);
    expect(a.task.startedAt).toBeInstanceOf(Date);
    expect(b.task.startedAt).toBeUndefined();
    expect([...taskQueue.tasks]).toEqual([a.task, b.task]);

    game.settle("download_and_install");
    await settle();
    expect(a.seen).toEqual(["finish"]);
    expect([...taskQueue.tasks]).toEqual([b.task]);
    expect(game.calls("download_and_install").map((c) => c.args.profile)).toEqual(["latest", "beta"]);

    game.settle("download_and_install");
    await settle();
    expect(taskQueue.tasks.size).toBe(0);
  });

  it("passes the task's arguments and answers to the native commands", async () => {
    const update = tracked(new UpdateTask("http://x/manifest.json", "stable", "latest"));
    const signed = tracked(new InstallTask("http://x/a.tar.gz", "http://x/a.sig", "stable", "latest"));
    enqueueTask(update.task);
    enqueueTask(signed.task);
    await settle();
    expect(game.settle("patch_update", { value: { repaired: ["r"], skipped: ["s"], kept: [], changed: [] } })).toEqual({
      appName: "Vornhold 2",
      profile: "latest",
      manifestUrl: "http://x/manifest.json",
    });
    await settle();
    expect([update.task.repairedFiles, update.task.skippedFiles]).toEqual([["r"], ["s"]]);
    expect(game.settle("download_and_install").sigUrls).toEqual(["http://x/a.sig"]);
  });

  it("cancelling a waiting task removes it at once and never raises the native flag", async () => {
    const a = install();
    const b = install("beta");
    enqueueTask(a.task);
    enqueueTask(b.task);
    ProgressStore.set(b.task.taskUUID, { state: "downloading", current: 1, total: 2, speed: 0 });
    cancelQueuedTask(b.task);
    expect(b.seen).toEqual(["cancel"]);
    expect([...taskQueue.tasks]).toEqual([a.task]);
    expect(ProgressStore.get(b.task.taskUUID)).toBeUndefined();
    expect(game.calls("cancel_task")).toHaveLength(0);
  });

  it("cancelling the running task only raises the flag; its CANCELLED answer is no error", async () => {
    const a = install();
    enqueueTask(a.task);
    await settle();
    cancelQueuedTask(a.task);
    expect(game.calls("cancel_task")).toHaveLength(1);
    await settle();
    expect(a.seen).toEqual(["cancel"]);
    expect(dialogShown()).toBeUndefined();
  });

  it("a task that ignores the flag finishes normally", async () => {
    const a = tracked(new UninstallTask("http://x/manifest.json", "stable", "latest"));
    enqueueTask(a.task);
    await settle();
    game.bridge.command("cancel_task", () => null); // uninstall does not watch it
    cancelQueuedTask(a.task);
    game.settle("uninstall");
    await settle();
    expect(a.seen).toEqual(["finish"]);
  });

  const uninstalled = (answer: Record<string, unknown>) => ({
    folder: "/home/ann/Documents",
    offline: false,
    left: [],
    leftCount: 0,
    notPlaced: [],
    notPlacedCount: 0,
    older: [],
    olderCount: 0,
    ...answer,
  });

  const KEEP = "Remove the files listed above yourself if you no longer need them.";
  const CHANGED = "These files changed after the launcher put them there, so they are yours now and stayed:";
  const NOT_PLACED = "The launcher did not put these files there, so they stayed:";
  const STRAY =
    "These hidden files may be yours (the names they stood for in brackets), set aside to make room for another " +
    "file; the launcher has no record of them, so they were left as they are:";
  const STRAY_HINT = "Rename a hidden file to the name in brackets if you want it back.";
  const TAKEN = `${STRAY.slice(0, -1)}. Another file now has the name each stood for:`;
  const TAKEN_HINT =
    "To have one back, first move the file that now has its name elsewhere, then rename the hidden file to the name in brackets.";
  const MOVED =
    "An update or a repair had moved these files of yours (or perhaps of an earlier launcher's) out of the way of " +
    "the game's own; they stayed under these names:";
  const MOVED_HINT = "Take what you need from them, then delete them yourself.";
  const OLDER =
    "These files were already here when the launcher began keeping its record of this folder, and they are not " +
    "this release's. An earlier version of the launcher may have put them there; they count as yours and stayed:";
  const OFFLINE = "The game's file list could not be fetched, so the launcher removed only the files it knows it put there.";
  const REMOVED = 'The game was removed from "/home/ann/Documents".';
  const STILL_THERE = 'Not all of the game could be removed from "/home/ann/Documents", so it is still installed.';
  const EVERYTHING_ELSE = 'Everything else stayed in "/home/ann/Documents":';
  it.each([
    // The answer names the first few files and counts them all: the list says how many more.
    [
      "offline, what stayed",
      { offline: true, left: ["notes.txt", "photos"], leftCount: 3 },
      OFFLINE,
      [{ lead: EVERYTHING_ELSE, items: ["notes.txt", "photos", "and 1 more"], hint: KEEP }],
    ],
    [
      "offline, all of it",
      { offline: true, left: ["notes.txt", "photos"], leftCount: 2 },
      OFFLINE,
      [{ lead: EVERYTHING_ELSE, items: ["notes.txt", "photos"], hint: KEEP }],
    ],
    [
      "online, files the player changed",
      { left: ["game/cfg/x.cfg"], leftCount: 250 },
      REMOVED,
      [{ lead: CHANGED, items: ["game/cfg/x.cfg", "and 249 more"], hint: KEEP }],
    ],
    [
      "online, files the launcher did not put there",
      { notPlaced: ["data/pak0.dat"], notPlacedCount: 1 },
      REMOVED,
      [{ lead: NOT_PLACED, items: ["data/pak0.dat"], hint: KEEP }],
    ],
    [
      "online, both: one piece of advice under the last of them",
      { left: ["vornhold2"], leftCount: 1, notPlaced: ["data/pak0.dat"], notPlacedCount: 1 },
      REMOVED,
      [
        { lead: CHANGED, items: ["vornhold2"] },
        { lead: NOT_PLACED, items: ["data/pak0.dat"], hint: KEEP },
      ],
    ],
    [
      "online, files there before the launcher's record of the folder",
      { older: ["data/pak0.dat"], olderCount: 1 },
      REMOVED,
      [{ lead: OLDER, items: ["data/pak0.dat"], hint: KEEP }],
    ],
    [
      "online, not placed and there before the record",
      { notPlaced: ["data/mine.dat"], notPlacedCount: 1, older: ["data/pak0.dat"], olderCount: 1 },
      REMOVED,
      [
        { lead: NOT_PLACED, items: ["data/mine.dat"] },
        { lead: OLDER, items: ["data/pak0.dat"], hint: KEEP },
      ],
    ],
    [
      "online, hidden files the launcher has no record of",
      { setAside: [{ path: "game/.ui.xml.aside-0badcafe", name: "game/ui.xml" }] },
      REMOVED,
      [{ lead: STRAY, items: ["game/.ui.xml.aside-0badcafe (game/ui.xml)"], hint: STRAY_HINT }],
    ],
    [
      "offline, what stayed and what hides in it",
      {
        offline: true,
        left: ["data"],
        leftCount: 1,
        setAside: [
          { path: "data/.pak0.dat.aside-0badcafe", name: "data/pak0.dat" },
          { path: "data/.pak1.dat.aside-00ff", name: "data/pak1.dat" },
        ],
      },
      OFFLINE,
      [
        { lead: EVERYTHING_ELSE, items: ["data"], hint: KEEP },
        {
          lead: STRAY,
          items: ["data/.pak0.dat.aside-0badcafe (data/pak0.dat)", "data/.pak1.dat.aside-00ff (data/pak1.dat)"],
          hint: STRAY_HINT,
        },
      ],
    ],
    [
      "online, the player's files the launcher had moved to visible names, and hidden ones whose name is taken",
      {
        notPlaced: ["user.cfg"],
        notPlacedCount: 1,
        changed: [
          { path: "vornhold2", keptAs: "vornhold2.changed", reason: "older" },
          { path: "game/ui.xml", keptAs: "game/ui.xml.changed-2", reason: "changed" },
        ],
        setAside: [
          { path: "game/.hud.xml.aside-01", name: "game/hud.xml", taken: false },
          { path: "game/.keys.xml.aside-02", name: "game/keys.xml", taken: true },
        ],
      },
      REMOVED,
      [
        { lead: NOT_PLACED, items: ["user.cfg"], hint: KEEP },
        { lead: MOVED, items: ["vornhold2.changed", "game/ui.xml.changed-2"], hint: MOVED_HINT },
        { lead: STRAY, items: ["game/.hud.xml.aside-01 (game/hud.xml)"], hint: STRAY_HINT },
        { lead: TAKEN, items: ["game/.keys.xml.aside-02 (game/keys.xml)"], hint: TAKEN_HINT },
      ],
    ],
    [
      "offline, the player's files the launcher had moved to visible names",
      {
        offline: true,
        left: ["vornhold2.changed"],
        leftCount: 1,
        changed: [{ path: "vornhold2", keptAs: "vornhold2.changed", reason: "older" }],
      },
      OFFLINE,
      [
        { lead: EVERYTHING_ELSE, items: ["vornhold2.changed"], hint: KEEP },
        { lead: MOVED, items: ["vornhold2.changed"], hint: MOVED_HINT },
      ],
    ],
  ])("an uninstall says what it left and why, each list with what to do about it under it: %s", async (_name, answer, first, lists) => {
    const a = tracked(new UninstallTask("http://x/manifest.json", "stable", "latest"));
    enqueueTask(a.task);
    await settle();
    game.settle("uninstall", { value: uninstalled(answer) });
    await settle();
    expect(a.seen).toEqual(["finish"]);
    const { open, props } = useDialogStore.getState();
    expect(open).toBe(true);
    expect(props.title).toBe("Some Files Were Kept");
    expect(readNotice(props.message as ReactNode)).toEqual({ first, lists, rest: [] });
  });

  it.each([
    ["files the player changed", { left: ["game/cfg/x.cfg"], leftCount: 1 }, STILL_THERE, { lead: CHANGED, items: ["game/cfg/x.cfg"], hint: KEEP }],
    [
      "files the launcher did not put there",
      { notPlaced: ["vornhold2"], notPlacedCount: 1 },
      STILL_THERE,
      { lead: NOT_PLACED, items: ["vornhold2"], hint: KEEP },
    ],
    // Without the game's file list the launcher removed only its own files; the older launcher's stayed.
    [
      "offline, an older launcher's executable",
      { offline: true, left: ["libs", "vornhold2"], leftCount: 2 },
      `${STILL_THERE} ${OFFLINE}`,
      { lead: EVERYTHING_ELSE, items: ["libs", "vornhold2"], hint: KEEP },
    ],
  ])("an uninstall that leaves a game there says it is still installed: %s", async (_name, answer, first, list) => {
    game.installed.latest = true;
    const a = tracked(new UninstallTask("http://x/manifest.json", "stable", "latest"));
    enqueueTask(a.task);
    await settle();
    game.settle("uninstall", { value: uninstalled(answer) });
    await settle();
    expect(a.seen).toEqual(["finish"]);
    expect(game.calls("exists")).toHaveLength(1);
    const { open, props } = useDialogStore.getState();
    expect(open).toBe(true);
    expect(readNotice(props.message as ReactNode)).toEqual({ first, lists: [list], rest: [] });
  });

  it("shows a failure once and goes on with the next task", async () => {
    const a = install();
    const b = install("beta");
    enqueueTask(a.task);
    enqueueTask(b.task);
    await settle();
    ProgressStore.set(a.task.taskUUID, { state: "downloading", current: 5, total: 10, speed: 100 });
    game.settle("download_and_install", { error: "Error while extracting tar.gz.\nbroken" });
    await settle();
    expect(a.seen).toEqual(["error:Error while extracting tar.gz.\nbroken"]);
    expect(ProgressStore.get(a.task.taskUUID)).toBeUndefined();
    expect(dialogShown()).toBe("Error while extracting tar.gz.\nbroken");
    expect(game.calls("download_and_install")).toHaveLength(2);
  });
});

describe("progress", () => {
  const payload = (state: "downloading" | "checking" | "verifying", current: number, total: number) => ({
    state,
    current,
    total,
  });

  it("applies events to the running task only", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    applyProgressInfoNow(payload("verifying", 0, 0)); // nothing queued
    expect(warn).toHaveBeenCalledWith("Received a payload but no current task is loaded.");

    // A task that waits (here: added without the runner) gets nothing from a
    // verification that runs outside the queue.
    const waiting = install();
    taskQueue.add(waiting.task);
    applyProgressInfoNow(payload("verifying", 0, 0));
    expect(ProgressStore.get(waiting.task.taskUUID)).toBeUndefined();
    taskQueue.remove(waiting.task);

    const running = install();
    enqueueTask(running.task);
    await settle();
    expect(ProgressStore.get(running.task.taskUUID)).toEqual({ state: "waiting", current: 0, total: 0, speed: 0 });
    applyProgressInfoNow(payload("checking", 0, 12));
    expect(ProgressStore.get(running.task.taskUUID)).toEqual({ state: "checking", current: 0, total: 12, speed: 0 });

    game.settle("download_and_install");
    await settle();
    expect(ProgressStore.get(running.task.taskUUID)).toBeUndefined();
    warn.mockRestore();
  });

  it("measures the speed over the last three seconds, keeping the last speed when it cannot", () => {
    const id = "speed";
    expect(speedSample(id, 0, 1000)).toBe(0); // one sample
    expect(speedSample(id, 500, 1000)).toBe(0); // no time between them
    expect(speedSample(id, 2000, 2000)).toBe(2000);
    expect(speedSample(id, 5000, 3000)).toBe(2500); // (5000 - 0) / 2 s
    expect(speedSample(id, 9000, 4500)).toBe(2800); // the samples of 1000 ms are gone: (9000 - 2000) / 2.5 s
    expect(speedSample(id, 9000, 4500 + SPEED_WINDOW_MS + 1)).toBe(2800); // alone in the window again
  });

  it("shows no speed once bytes stop arriving, and measures afresh when they come back", async () => {
    const running = install();
    enqueueTask(running.task);
    await settle();
    const speed = () => ProgressStore.get(running.task.taskUUID)?.speed;
    applyProgressInfoNow(payload("downloading", 0, 1_000_000));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    applyProgressInfoNow(payload("downloading", 50_000, 1_000_000));
    expect(speed()).toBe(50_000);

    // The server goes quiet: within one window the speed is gone.
    await act(() => vi.advanceTimersByTimeAsync(SPEED_WINDOW_MS - 1));
    expect(speed()).toBe(50_000);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(speed()).toBe(0);
    expect(ProgressStore.get(running.task.taskUUID)?.current).toBe(50_000);

    // Bytes again: no old speed comes back; two new samples measure the new rate.
    applyProgressInfoNow(payload("downloading", 60_000, 1_000_000));
    expect(speed()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(500));
    applyProgressInfoNow(payload("downloading", 70_000, 1_000_000));
    expect(speed()).toBe(20_000);
  });

  it("throttles events to one per 25 ms, keeping the first and the last", async () => {
    const running = install();
    enqueueTask(running.task);
    await settle();
    listenToProgress();
    game.emit("progress_info", payload("downloading", 10, 100));
    game.emit("progress_info", payload("downloading", 20, 100));
    game.emit("progress_info", payload("downloading", 30, 100));
    expect(ProgressStore.get(running.task.taskUUID)?.current).toBe(10);
    await act(() => vi.advanceTimersByTimeAsync(25));
    expect(ProgressStore.get(running.task.taskUUID)?.current).toBe(30);
    applyProgressInfo.cancel();
  });
});
