// An update or repair that fails or is cancelled after it moved the player's files:
// the folder's ledger names them once, and the page shows them with the error (or in
// a notice of their own when cancelled), in the page's language.
import type { ReactNode } from "react";
import { act } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { UntoldGameFiles } from "../api";
import { showNoticeDialog, useDialogStore } from "../dialogs";
import i18n from "../i18n";
import { FakeGame, resetGameStores, settle } from "../test/gameBridge";
import { readNotice } from "../test/notices";
import { InstallTask, UpdateTask, type PatchPurpose } from "./gameTasks";
import { cancelQueuedTask, enqueueTask } from "./queue";

let game: FakeGame;

beforeEach(() => {
  vi.useFakeTimers();
  resetGameStores();
  game = new FakeGame();
});

const HTTP_500 = "Failed to download data/pak1.dat: HTTP status 500";
const MOVED = "Files you had changed were moved out of the way of the game's own; yours are kept under these names:";
const MOVED_HINT =
  "The game does not read files under these names: copy the changes you want to keep into the game's own files, then delete these.";
const OLDER =
  "Files that were already here when the launcher began keeping its record of this folder, which it cannot tell for " +
  "an earlier version's or yours, were moved out of the way of the game's own; they are kept under these names:";
const OLDER_HINT =
  "The game does not read files under these names: if one of them is yours, take what you need from it, then delete these.";
const STRAY =
  "These hidden files may be yours (the names they stood for in brackets), set aside to make room for another " +
  "file; the launcher has no record of them, so they were left as they are:";
const STRAY_HINT = "Rename a hidden file to the name in brackets if you want it back.";
const TAKEN = `${STRAY.slice(0, -1)}. Another file now has the name each stood for:`;
const TAKEN_HINT =
  "To have one back, first move the file that now has its name elsewhere, then rename the hidden file to the name in brackets.";

const UNTOLD: UntoldGameFiles = {
  changed: [
    { path: "game/ui.xml", keptAs: "game/ui.xml.changed", reason: "changed" },
    { path: "vornhold2", keptAs: "vornhold2.changed", reason: "older" },
  ],
  setAside: [
    { path: "game/.hud.xml.aside-01", name: "game/hud.xml", taken: false },
    { path: "game/.keys.xml.aside-02", name: "game/keys.xml", taken: true },
  ],
};
const UNTOLD_LISTS = [
  { lead: MOVED, items: ["game/ui.xml.changed"], hint: MOVED_HINT },
  { lead: OLDER, items: ["vornhold2.changed"], hint: OLDER_HINT },
  { lead: STRAY, items: ["game/.hud.xml.aside-01 (game/hud.xml)"], hint: STRAY_HINT },
  { lead: TAKEN, items: ["game/.keys.xml.aside-02 (game/keys.xml)"], hint: TAKEN_HINT },
];

/** Queues an update (or repair) of the stable channel and waits until its call is out. */
async function started(purpose: PatchPurpose = "update") {
  const task = new UpdateTask("http://x/manifest.json", "stable", "latest", undefined, purpose);
  const seen: string[] = [];
  task.onError = () => seen.push("error");
  task.onCancel = () => seen.push("cancel");
  enqueueTask(task);
  await settle();
  return { task, seen };
}

const shown = () => useDialogStore.getState();
const closeShown = () => act(() => useDialogStore.setState({ open: false }));

describe("an update or repair that stops after moving files", () => {
  it("that fails shows the files it moved under the error, each list with its advice", async () => {
    game.untold = UNTOLD;
    const { seen } = await started();
    game.settle("patch_update", { error: HTTP_500 });
    await settle();
    expect(seen).toEqual(["error"]);
    expect(game.calls("untold_game_files").map((c) => c.args)).toEqual([{ appName: "Vornhold 2", profile: "latest" }]);
    const { open, props } = shown();
    expect(open).toBe(true);
    expect(props.error).toBe(HTTP_500);
    expect(readNotice(props.told as ReactNode)).toEqual({ first: null, lists: UNTOLD_LISTS, rest: [] });
  });

  it.each<[PatchPurpose, string]>([
    ["update", "The update was cancelled."],
    ["repair", "The repair was cancelled."],
  ])("that is cancelled (%s) tells the files it moved in a notice of their own", async (purpose, first) => {
    game.untold = UNTOLD;
    const { task, seen } = await started(purpose);
    cancelQueuedTask(task);
    await settle();
    expect(seen).toEqual(["cancel"]);
    const { open, props } = shown();
    expect(open).toBe(true);
    expect(props.error).toBeUndefined();
    expect(props.title).toBe("Some Files Were Moved");
    expect(readNotice(props.message as ReactNode)).toEqual({ first, lists: UNTOLD_LISTS, rest: [] });
  });

  it.each([
    ["nothing moved", { changed: [], setAside: [] }],
    ["the ledger could not be asked", "Lock error: the ledger is damaged"],
  ])("shows the error alone, and a cancel nothing, when %s", async (_name, untold) => {
    game.untold = untold;
    await started();
    game.settle("patch_update", { error: HTTP_500 });
    await settle();
    expect(shown().props).toEqual({ error: HTTP_500 });
    closeShown();

    game.untold = untold;
    const { task } = await started();
    cancelQueuedTask(task);
    await settle();
    expect(shown().open).toBe(false);
  });

  it("asks before the next task starts, and an install that fails asks nothing", async () => {
    game.untold = UNTOLD;
    const update = await started();
    const install = new InstallTask("http://x/a.tar.gz", undefined, "nightly", "beta");
    enqueueTask(install);
    game.settle("patch_update", { error: HTTP_500 });
    await settle();
    const order = game.bridge.calls.map((c) => c.name).filter((n) => n === "untold_game_files" || n === "download_and_install");
    expect(order).toEqual(["untold_game_files", "download_and_install"]);
    expect(update.seen).toEqual(["error"]);
    closeShown();
    game.settle("download_and_install", { error: "Error while extracting tar.gz.\nbroken" });
    await settle();
    expect(game.calls("untold_game_files")).toHaveLength(1);
    expect(shown().props).toEqual({ error: "Error while extracting tar.gz.\nbroken" });
  });

  it("waits for a dialog that shows meanwhile instead of dropping the files it names", async () => {
    game.untold = UNTOLD;
    const { task } = await started();
    void showNoticeDialog("Signed in without your password", "…");
    cancelQueuedTask(task);
    await settle();
    expect(shown().props.title).toBe("Signed in without your password");
    closeShown();
    await settle();
    expect(shown().open).toBe(true);
    expect(shown().props.title).toBe("Some Files Were Moved");
  });

  it("is worded in the page's language", async () => {
    await i18n.changeLanguage("de");
    try {
      game.untold = { changed: [UNTOLD.changed[0]], setAside: [] };
      const { task } = await started("repair");
      cancelQueuedTask(task);
      await settle();
      const notice = readNotice(shown().props.message as ReactNode);
      expect(shown().props.title).toBe("Einige Dateien wurden verschoben");
      expect(notice.first).toBe("Die Reparatur wurde abgebrochen.");
      expect(notice.lists).toEqual([
        {
          lead: "Dateien, die du geändert hattest, wurden den Dateien des Spiels aus dem Weg geräumt; deine bleiben unter diesen Namen erhalten:",
          items: ["game/ui.xml.changed"],
          hint: "Das Spiel liest keine Dateien unter diesen Namen: Übernimm die Änderungen, die du behalten willst, in die Dateien des Spiels und lösche diese danach.",
        },
      ]);
    } finally {
      await i18n.changeLanguage("en");
    }
  });
});
