import { beforeEach, describe, expect, it } from "vitest";
import { closeDialog, ErrorDialog } from "../../dialogs";
import { settle } from "../../test/gameBridge";
import { ctx, dialog, fake, history, invokedAfter, startFlowTest, store, throughDownload } from "../../test/modFlows";
import { installed, modFile, seed } from "../../test/modsBridge";
import { AlreadyInstalledDialog, EditFileDialog } from "../modDialogs";
import { editModFile } from "./editFile";
import { updateInstalledMod } from "./update";

beforeEach(startFlowTest);

describe("updating an installed mod", () => {
  const old = () =>
    installed({
      id: "crimson-hud",
      apiModId: 1,
      name: "Crimson HUD",
      installedVersion: "1.0",
      installedVersionId: 101,
      loadOrder: 2,
      files: [
        modFile("RESOURCES_HUD.qvz", { hash: "h-hud-10" }),
        modFile("hud.xml", { hash: "h-edit", modified: true }),
        modFile("old.xml", { enabled: false }),
      ],
    });

  it("keeps switches and edits, puts the edits back and enables the files that are on", async () => {
    const mod = old();
    seed("latest", [mod]);
    fake.contents["crimson-hud/hud.xml"] = "<hud edited/>";
    const result = await throughDownload(updateInstalledMod(ctx, mod));
    expect(result).toEqual({ ok: true, changed: true });
    const names = fake.commandNames().filter((n) => !["hash_file", "get_mods_dir", "extract_mod_package", "download_mod_file"].includes(n));
    expect(names).toEqual([
      "read_mod_file_content",
      "disable_mod",
      "commit_mod_package",
      "save_mod_manifest",
      "write_mod_file_content",
      "enable_mod",
    ]);
    expect(fake.calls("commit_mod_package")[0].args).toEqual({ profile: "latest", modId: "crimson-hud" });
    const updated = store().getMod("latest", "crimson-hud")!;
    expect(updated).toMatchObject({ installedVersion: "1.1", installedVersionId: 102, loadOrder: 2 });
    expect(updated.files.map((f) => [f.filename, f.enabled, f.modified])).toEqual([
      ["resources_hud.qvz", true, undefined],
      ["hud.xml", true, true],
      ["readme.txt", true, undefined],
    ]);
    expect(fake.calls("write_mod_file_content")[0].args).toEqual({
      profile: "latest",
      modId: "crimson-hud",
      filename: "hud.xml",
      content: "<hud edited/>",
      loadOrder: 2,
      isEnabled: true,
    });
    expect(fake.calls("enable_mod")[0].args).toEqual({
      profile: "latest",
      modId: "crimson-hud",
      loadOrder: 2,
      filenames: ["resources_hud.qvz", "hud.xml", "readme.txt"],
    });
    expect(history()[0]).toMatchObject({ type: "update", version: "1.1", previousVersion: "1.0", modName: "Crimson HUD" });
  });

  it.each([
    ["edited before and again while the new version downloads", true],
    ["first edited while the new version downloads", false],
  ])("keeps an XML file %s: the edit saved last is put back", async (_, editedBefore) => {
    const mod = installed({
      id: "crimson-hud",
      apiModId: 1,
      name: "Crimson HUD",
      installedVersion: "1.0",
      loadOrder: 2,
      files: [modFile("resources_hud.qvz", { hash: "h-hud-10" }), modFile("hud.xml", { hash: "h-xml-10", modified: editedBefore })],
    });
    seed("latest", [mod]);
    fake.contents["crimson-hud/hud.xml"] = editedBefore ? "<hud first-edit/>" : "<hud/>";
    const update = updateInstalledMod(ctx, mod);
    await settle();
    expect(fake.downloads).toHaveLength(1);

    const edit = editModFile(ctx, mod, mod.files[1]);
    await settle();
    expect(dialog().content).toBe(EditFileDialog);
    closeDialog("<hud second-edit/>");
    await edit;

    fake.finishDownload();
    await settle();
    expect(await update).toEqual({ ok: true, changed: true });
    const writes = fake.calls("write_mod_file_content");
    const restored = writes[writes.length - 1].args;
    expect(restored).toMatchObject({ modId: "crimson-hud", filename: "hud.xml", content: "<hud second-edit/>" });
    expect(invokedAfter("commit_mod_package", "write_mod_file_content")).toBe(true);
    expect(store().getMod("latest", "crimson-hud")!.files.find((f) => f.filename === "hud.xml")!.modified).toBe(true);
  });

  it("a new version that duplicates another mod is dropped unseen: the installed version and its edits stay", async () => {
    const mod = old();
    seed("latest", [mod, installed({ id: "classic", name: "Classic", files: [modFile("resources_hud.qvz", { hash: "h-hud-11" })] })]);
    const result = await throughDownload(updateInstalledMod(ctx, mod));
    expect(result).toEqual({ ok: false, reason: "duplicate" });
    expect(dialog().content).toBe(AlreadyInstalledDialog);
    expect(fake.calls("download_mod_file")).toHaveLength(1);
    expect(fake.calls("discard_mod_package").map((c) => c.args)).toEqual([{ profile: "latest", modId: "crimson-hud" }]);
    for (const touching of ["commit_mod_package", "disable_mod", "delete_mod_files", "save_mod_manifest", "write_mod_file_content"]) {
      expect(fake.calls(touching)).toHaveLength(0);
    }
    expect(store().getMod("latest", "crimson-hud")).toEqual(mod);
  });


  it("a failed swap puts the old version back into the game and leaves the record", async () => {
    const mod = old();
    seed("latest", [mod]);
    fake.failures.commit_mod_package = "Failed to replace mod file 'hud.xml'.\nNo space left on device (os error 28)";
    const result = await throughDownload(updateInstalledMod(ctx, mod));
    expect(result).toMatchObject({ ok: false, reason: "failed" });
    expect(dialog().props.error).toBe("Failed to replace mod file 'hud.xml'.\nNo space left on device (os error 28)");
    expect(fake.calls("enable_mod").map((c) => c.args)).toEqual([
      { profile: "latest", modId: "crimson-hud", loadOrder: 2, filenames: ["RESOURCES_HUD.qvz", "hud.xml"] },
    ]);
    expect(store().getMod("latest", "crimson-hud")).toEqual(mod);
    expect(fake.calls("save_mod_manifest")).toHaveLength(0);
  });

  it("a failure after the download shows the error and fails the update", async () => {
    const mod = old();
    seed("latest", [mod]);
    fake.failures.disable_mod = "Cannot remove 'hud.xml': the file is locked by another process.";
    const result = await throughDownload(updateInstalledMod(ctx, mod));
    expect(result).toMatchObject({ ok: false, reason: "failed" });
    expect(dialog().content).toBe(ErrorDialog);
    expect(store().getMod("latest", "crimson-hud")!.installedVersion).toBe("1.0");
  });
});
