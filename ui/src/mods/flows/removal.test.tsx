import { render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ModManifest } from "../../api";
import { closeDialog, DialogHost } from "../../dialogs";
import { settle } from "../../test/gameBridge";
import { ctx, dialog, fake, invokedAfter, readDialogs, startFlowTest, store } from "../../test/modFlows";
import { installed, modFile, seed } from "../../test/modsBridge";
import { ModifiedFilesDialog, RemoveModDialog } from "../modDialogs";
import { removeImportedMod, removeMod } from "./removal";
import { toggleMod } from "./switches";

beforeEach(startFlowTest);

describe("removal", () => {
  it("removing the second of three renames the third's archives from 3 to 2, then saves", async () => {
    const b = installed({ id: "b", loadOrder: 2, files: [modFile("b.qvz")] });
    seed("latest", [
      installed({ id: "a", loadOrder: 1, files: [modFile("a.qvz")] }),
      b,
      installed({ id: "c", loadOrder: 3, files: [modFile("c.qvz")] }),
      installed({ id: "d", loadOrder: 4, enabled: false, files: [modFile("d.qvz", { enabled: false })] }),
    ]);
    expect(await removeMod(ctx, b)).toBe(true);
    expect(fake.calls("uninstall_mod")[0].args).toEqual({ profile: "latest", modId: "b" });
    // A disabled mod has no copies in the game to rename.
    expect(fake.calls("reorder_mod").map((c) => c.args)).toEqual([{ profile: "latest", modId: "c", oldLoadOrder: 3, newLoadOrder: 2 }]);
    expect(invokedAfter("reorder_mod", "save_mod_manifest")).toBe(true);
    const saved = fake.calls("save_mod_manifest")[0].args.manifest as ModManifest;
    expect(saved.mods.map((m) => [m.id, m.loadOrder])).toEqual([
      ["a", 1],
      ["c", 2],
      ["d", 3],
    ]);
  });

  it.each([
    ["a map", installed({ id: "m", isMap: true, loadOrder: 0, files: [modFile("m.qvz")] }), "uninstall_map"],
    ["a tool", installed({ id: "t", loadOrder: 0, files: [modFile("t.sh")] }), "delete_mod_files"],
  ])("%s is removed by its own command without renumbering", async (_name, mod, command) => {
    seed("latest", [installed({ id: "a", loadOrder: 1 }), mod]);
    await removeMod(ctx, mod);
    expect(fake.calls(command)[0].args).toEqual({ profile: "latest", modId: mod.id });
    expect(fake.calls("reorder_mod")).toHaveLength(0);
    expect(store().getMods("latest").map((m) => m.id)).toEqual(["a"]);
  });

  it("asks before losing edited XML files; cancel keeps everything", async () => {
    const mod = installed({ id: "m", name: "Mod", files: [modFile("a.xml", { modified: true }), modFile("b.xml"), modFile("c.qvz")] });
    seed("latest", [mod]);
    const flow = removeMod(ctx, mod);
    await settle();
    expect(dialog().content).toBe(ModifiedFilesDialog);
    expect(dialog().props).toMatchObject({ modName: "Mod", fileNames: ["a.xml"] });
    closeDialog();
    expect(await flow).toBe(false);
    expect(fake.calls("uninstall_mod")).toHaveLength(0);
    expect(store().getMods("latest")).toHaveLength(1);
  });

  it("an imported mod: deleting its files disables it and deletes its folder", async () => {
    const mod = installed({ id: "custom-1", isCustom: true, name: "Group", files: [modFile("a.qvz"), modFile("b.xml")] });
    seed("latest", [mod]);
    const flow = removeMod(ctx, mod);
    await settle();
    expect(dialog().content).toBe(RemoveModDialog);
    expect(dialog().props).toMatchObject({ modName: "Group", fileCount: 2 });
    closeDialog("delete-files");
    expect(await flow).toBe(true);
    expect(fake.commandNames().filter((n) => n !== "save_mod_manifest")).toEqual(["disable_mod", "delete_mod_files"]);
  });

  it("an imported mod kept in the game: switched-off files go back in, archives get their plain names", async () => {
    const mod = installed({ id: "custom-1", isCustom: true, loadOrder: 2, files: [modFile("a.qvz"), modFile("b.qvz", { enabled: false })] });
    seed("latest", [installed({ id: "x", loadOrder: 1 }), mod, installed({ id: "y", loadOrder: 3, files: [modFile("y.qvz")] })]);
    const flow = removeMod(ctx, mod);
    await settle();
    closeDialog("remove-only");
    await flow;
    expect(fake.bridge.calls.filter((c) => c.kind === "invoke").map((c) => [c.name, c.args.modId])).toEqual([
      ["enable_mod_file", "custom-1"],
      ["restore_mod_filenames", "custom-1"],
      ["delete_mod_files", "custom-1"],
      ["reorder_mod", "y"],
      ["save_mod_manifest", undefined],
    ]);
    expect(fake.calls("enable_mod_file")[0].args).toMatchObject({ filename: "b.qvz", loadOrder: 2 });
    expect(fake.calls("restore_mod_filenames")[0].args).toEqual({ profile: "latest", modId: "custom-1", loadOrder: 2 });
  });

  it("an imported mod switched off as a whole: every file goes back into the game before its folder is deleted", async () => {
    const mod = installed({ id: "custom-1", isCustom: true, enabled: false, loadOrder: 1, files: [modFile("a.qvz"), modFile("b.xml")] });
    seed("latest", [mod]);
    const flow = removeMod(ctx, mod);
    await settle();
    closeDialog("remove-only");
    await flow;
    expect(fake.calls("enable_mod_file").map((c) => c.args.filename)).toEqual(["a.qvz", "b.xml"]);
    const names = fake.commandNames();
    expect(names.indexOf("restore_mod_filenames")).toBeLessThan(names.indexOf("delete_mod_files"));
    expect(names.lastIndexOf("enable_mod_file")).toBeLessThan(names.indexOf("delete_mod_files"));
  });

  it("an imported mod whose files cannot go back keeps its folder", async () => {
    const mod = installed({ id: "custom-1", isCustom: true, enabled: false, files: [modFile("a.qvz")] });
    seed("latest", [mod]);
    fake.failures.enable_mod_file = "Failed to copy mod file 'a.qvz' to game folder.";
    const flow = removeMod(ctx, mod);
    await settle();
    closeDialog("remove-only");
    await flow;
    expect(fake.calls("delete_mod_files")).toHaveLength(0);
    expect(store().getMods("latest")).toHaveLength(1);
  });
});

// "Remove" in the removal dialog with its box unticked keeps an imported mod's files
// in the game, from the mods list and from the mod's own page alike.
describe("an imported mod removed with its files kept in the game", () => {
  const flows = [
    ["the mods list", removeMod],
    ["the mod's own page", removeImportedMod],
  ] as const;
  const invoked = () => fake.bridge.calls.filter((c) => c.kind === "invoke").map((c) => [c.name, c.args.filename ?? c.args.modId]);

  // The player put a newer ui.xml into the game folder and then switched the mod on:
  // giving the files back hands the copies over and brings the player's file back
  // as ui.xml.original. That is told, and the removal goes on.
  it.each(flows)("from %s: a file back under another name is told and the mod leaves the list", async (_, remove) => {
    render(<DialogHost />);
    const mod = installed({ id: "custom-1", isCustom: true, name: "Pack", loadOrder: 1, files: [modFile("a.qvz"), modFile("ui.xml")] });
    seed("latest", [mod, installed({ id: "y", loadOrder: 2, files: [modFile("y.qvz")] })]);
    const BACK_AS = "The file that 'ui.xml' replaced is back as 'ui.xml.original'.";
    fake.notices.restore_mod_filenames = BACK_AS;
    const flow = remove(ctx, mod);
    await settle();
    const told = await readDialogs();
    expect(await flow).toBe(true);
    expect(told).toHaveLength(2);
    expect(told[0]).toContain("Remove Mod");
    expect(told[1]).toContain(BACK_AS);
    expect(invoked()).toEqual([
      ["restore_mod_filenames", "custom-1"],
      ["delete_mod_files", "custom-1"],
      ["reorder_mod", "y"],
      ["save_mod_manifest", undefined],
    ]);
    expect(store().getMods("latest").map((m) => [m.id, m.loadOrder])).toEqual([["y", 1]]);
    expect((fake.calls("save_mod_manifest")[0].args.manifest as ModManifest).mods.map((m) => m.id)).toEqual(["y"]);
  });

  // The imported ui.xml waits set aside under the copy of a mod switched on after it.
  // The copies are given back as they stand, none switched on again over that mod's
  // (which would hide its copy in turn): the player reads that their file waits, and
  // it comes back when that mod is removed or switched off. Nothing here needs the
  // web service.
  it.each(flows)("from %s: a file waiting under another mod's copy is told and comes back when that mod leaves", async (_, remove) => {
    render(<DialogHost />);
    const WAITS =
      "Your 'ui.xml' waits under another mod's copy of it and comes back to the game folder when that mod is switched off or removed.";
    const mod = installed({ id: "custom-1", isCustom: true, name: "Pack", loadOrder: 1, files: [modFile("ui.xml"), modFile("mine.qvz")] });
    seed("latest", [mod, installed({ id: "other", loadOrder: 2, files: [modFile("other.qvz"), modFile("ui.xml")] })]);
    fake.httpStatus = 503;
    fake.notices.restore_mod_filenames = WAITS;
    const flow = remove(ctx, mod);
    await settle();
    const told = await readDialogs();
    expect(await flow).toBe(true);
    expect(told).toHaveLength(2);
    expect(told[1]).toContain("About Your Game Files");
    expect(told[1]).toContain(WAITS);
    expect(invoked()).toEqual([
      ["restore_mod_filenames", "custom-1"],
      ["delete_mod_files", "custom-1"],
      ["reorder_mod", "other"],
      ["save_mod_manifest", undefined],
    ]);
    expect(fake.calls("reorder_mod")[0].args).toEqual({ profile: "latest", modId: "other", oldLoadOrder: 2, newLoadOrder: 1 });

    const other = () => store().getMod("latest", "other")!;
    for (const [leave, command] of [
      [() => toggleMod(ctx, other()), "disable_mod"],
      [() => removeMod(ctx, other()), "uninstall_mod"],
    ] as const) {
      const before = invoked().length;
      const left = leave();
      await settle();
      expect(await readDialogs()).toEqual([]); // the file is simply back: nothing to tell
      await left;
      expect(invoked().slice(before)[0]).toEqual([command, "other"]);
    }
    expect(store().getMods("latest")).toEqual([]);
    expect(fake.requests).toEqual([]);
  });

  // The player's newer archive holds a plain name: the files cannot all stay. What
  // the flow switched on goes out again, the record keeps the mod switched off, and
  // the player reads which file to move.
  it.each(flows)("from %s: a refused restore takes back what it switched on and says what to do", async (_, remove) => {
    render(<DialogHost />);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const mod = installed({
      id: "custom-1",
      isCustom: true,
      enabled: false,
      loadOrder: 1,
      files: [modFile("a.qvz", { enabled: false }), modFile("b.xml", { enabled: false })],
    });
    seed("latest", [mod]);
    const TAKEN =
      "Cannot rename 'a-1.qvz' to 'a.qvz': another file already has that name in the game folder.\nMove or rename 'a.qvz' in the game folder, then try again.";
    fake.failures.restore_mod_filenames = TAKEN;
    const flow = remove(ctx, mod);
    await settle();
    const told = await readDialogs();
    expect(await flow).toBe(false);
    expect(invoked()).toEqual([
      ["enable_mod_file", "a.qvz"],
      ["enable_mod_file", "b.xml"],
      ["restore_mod_filenames", "custom-1"],
      ["disable_mod_file", "b.xml"],
      ["disable_mod_file", "a.qvz"],
    ]);
    expect(store().getMods("latest")).toEqual([mod]);
    expect(told).toHaveLength(2);
    expect(told[1]).toContain(TAKEN);
  });
});
