import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ModManifest } from "../../api";
import { closeDialog, ErrorDialog } from "../../dialogs";
import { ctx, dialog, fake, invokedAfter, startFlowTest, store } from "../../test/modFlows";
import { FakeMods, installed, modFile, resetModsStores, seed } from "../../test/modsBridge";
import { importModFiles, nextLocalGroupName, scanImportable } from "./importFromGame";

beforeEach(startFlowTest);

describe("import from the game folder", () => {
  it("offers only files that no installed mod holds, by name or by content", async () => {
    seed("latest", [installed({ id: "a", files: [modFile("Hud.qvz", { hash: "AAA" })] })]);
    fake.bridge.command("scan_game_mods", () => [
      { filename: "hud.QVZ", hash: "zzz", size: 1 },
      { filename: "copy.qvz", hash: "aaa", size: 1 },
      { filename: "new.xml", hash: "bbb", size: 1 },
    ]);
    expect((await scanImportable("latest")).map((f) => f.filename)).toEqual(["new.xml"]);
  });

  it("names an unnamed group after the highest local group number", () => {
    const mods = [installed({ id: "a", name: "Local Mod Group 1" }), installed({ id: "b", name: "Local Mod Group  3" }), installed({ id: "c", name: "Local Mod Group x" })];
    expect(nextLocalGroupName(mods)).toBe("Local Mod Group 4");
    expect(nextLocalGroupName([])).toBe("Local Mod Group 1");
  });

  it("records the files as an imported mod at the end of the load order and enables it", async () => {
    vi.setSystemTime(new Date("2026-02-03T04:05:06.789Z"));
    seed("latest", [installed({ id: "a", loadOrder: 2 }), installed({ id: "map", isMap: true, loadOrder: 7 })]);
    expect(await importModFiles(ctx, ["x.qvz", "y.xml"], "  ")).toBe(true);
    const id = `custom-${Date.parse("2026-02-03T04:05:06.789Z")}`;
    expect(fake.calls("import_mod_files")[0].args).toEqual({ profile: "latest", modId: id, filenames: ["x.qvz", "y.xml"] });
    expect(store().getMod("latest", id)).toMatchObject({
      name: "Local Mod Group 1",
      author: "Custom",
      installedVersion: "1.0",
      apiModId: null,
      installedVersionId: null,
      enabled: true,
      loadOrder: 3,
      isCustom: true,
      isMap: false,
      installedAt: "2026-02-03T04:05:06.789Z",
    });
    expect(fake.calls("enable_mod")[0].args).toEqual({ profile: "latest", modId: id, loadOrder: 3 });
    expect(invokedAfter("save_mod_manifest", "enable_mod")).toBe(true);
  });

  it("lists the mod, switched off, before any file moves, so a mod folder an interrupted import leaves is never unlisted", async () => {
    vi.setSystemTime(new Date("2026-02-03T04:05:06.789Z"));
    const id = `custom-${Date.parse("2026-02-03T04:05:06.789Z")}`;
    expect(await importModFiles(ctx, ["x.QVZ", "y.xml", "noext"], "Mine")).toBe(true);
    const names = fake.commandNames();
    const firstSave = fake.calls("save_mod_manifest")[0].args as { manifest: ModManifest };
    expect(names.indexOf("save_mod_manifest")).toBeLessThan(names.indexOf("import_mod_files"));
    expect(firstSave.manifest.mods).toEqual([
      expect.objectContaining({
        id,
        name: "Mine",
        enabled: false,
        isCustom: true,
        files: [
          { filename: "x.QVZ", hash: "", type: "qvz", enabled: true, size: 0, modified: false },
          { filename: "y.xml", hash: "", type: "xml", enabled: true, size: 0, modified: false },
          { filename: "noext", hash: "", type: "", enabled: true, size: 0, modified: false },
        ],
      }),
    ]);
    expect(store().getMod("latest", id)).toMatchObject({ enabled: true, files: [{ hash: "h-x.QVZ", size: 10 }, { hash: "h-y.xml" }, { hash: "h-noext" }] });
  });

  it("takes the record back when the import fails or the record cannot be saved first", async () => {
    for (const failing of ["import_mod_files", "save_mod_manifest"]) {
      resetModsStores();
      const fake = new FakeMods();
      fake.failures[failing] = "File not found in game folder: y.xml";
      expect(await importModFiles(ctx, ["x.qvz", "y.xml"], "")).toBe(false);
      expect(store().getMods("latest")).toEqual([]);
      expect(fake.calls("enable_mod")).toHaveLength(0);
      expect(fake.calls("import_mod_files")).toHaveLength(failing === "import_mod_files" ? 1 : 0);
      expect(dialog().content).toBe(ErrorDialog);
      closeDialog();
    }
  });
});
