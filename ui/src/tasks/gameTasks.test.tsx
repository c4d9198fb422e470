import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { useDialogStore } from "../dialogs";
import { readNotice } from "../test/notices";
import { resetGameStores } from "../test/gameBridge";
import { showPatchNotice, UpdateTask } from "./gameTasks";

beforeEach(resetGameStores);

const HINT = 'To get the game\'s own files in place of the ones listed above, move those elsewhere and choose "Verify Installation".';
const KEPT_AS_HINT =
  "The game does not read files under these names: copy the changes you want to keep into the game's own files, then delete these.";
const NOT_PLACED = "The launcher did not put these files there, so it left them as they are:";
const KEPT_AS = "Files you had changed were replaced by the game's own; yours are kept under these names:";

describe("the notice of an update that kept files", () => {
  const updated = (kept: UpdateTask["keptFiles"], changed: UpdateTask["changedFiles"]) => {
    const task = new UpdateTask("http://x/manifest.json", "stable", "latest");
    task.keptFiles = kept;
    task.changedFiles = changed;
    return task;
  };
  const names = (n: number) => Array.from({ length: n }, (_, i) => `data/file${i}.dat`);

  it.each([
    ["nothing kept: no notice", [], [], null],
    [
      "files kept as they were: their list, the first twenty and how many more, then what to do",
      names(23).map((path) => ({ path, reason: "notPlaced" as const })),
      [],
      { first: null, lists: [{ lead: NOT_PLACED, items: [...names(20), "and 3 more"], hint: HINT }], rest: [] },
    ],
    [
      "only the player's changed files kept under other names: their list, and what to do with them",
      [],
      [{ path: "game/a.cfg", keptAs: "game/a.cfg.yours", reason: "changed" as const }],
      { first: null, lists: [{ lead: KEPT_AS, items: ["game/a.cfg.yours"], hint: KEPT_AS_HINT }], rest: [] },
    ],
  ])("%s", (_name, kept, changed, expected) => {
    const shown = showPatchNotice(updated(kept, changed));
    if (expected === null) {
      expect(shown).toBeUndefined();
      expect(useDialogStore.getState().open).toBe(false);
      return;
    }
    expect(useDialogStore.getState().props.title).toBe("Some Files Were Kept");
    expect(readNotice(useDialogStore.getState().props.message as ReactNode)).toEqual(expected);
  });
});
