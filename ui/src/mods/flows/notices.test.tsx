import { render } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { InstalledMod } from "../../api";
import { closeDialog, DialogHost } from "../../dialogs";
import { settle } from "../../test/gameBridge";
import { ctx, fake, readDialogs, startFlowTest, store } from "../../test/modFlows";
import { installed, modFile, seed } from "../../test/modsBridge";
import { editModFile } from "./editFile";
import { importModFiles } from "./importFromGame";
import { moveMod } from "./loadOrder";
import { removeMod } from "./removal";
import { toggleImportedMod, toggleMap, toggleMod, toggleModFile } from "./switches";
import { updateInstalledMod } from "./update";

beforeEach(startFlowTest);

// A mods command that did its work and has something to tell about the player's
// files answers it beside its result: the flow goes on as after any success, and
// the player reads it once the flow is done.
describe("a command that did its work and tells something", () => {
  const BACK_AS = "The file that 'b.xml' replaced is back as 'b.xml.original'.";
  const on = () => installed({ id: "m", loadOrder: 1, files: [modFile("a.qvz"), modFile("b.xml")] });
  const off = () =>
    installed({ id: "m", loadOrder: 1, enabled: false, files: [modFile("a.qvz", { enabled: false }), modFile("b.xml", { enabled: false })] });
  const map = () => installed({ id: "m", isMap: true, loadOrder: 0, files: [modFile("b.xml")] });
  const imported = () => installed({ id: "m", isCustom: true, loadOrder: 1, files: [modFile("a.qvz"), modFile("b.xml")] });
  const hud = () =>
    installed({ id: "crimson-hud", apiModId: 1, name: "Crimson HUD", installedVersion: "1.0", loadOrder: 1, files: [modFile("resources_hud.qvz", { hash: "h-hud-10" })] });
  const mod = (id = "m") => store().getMod("latest", id);

  it.each<[string, string, () => InstalledMod[], () => Promise<unknown>, () => boolean]>([
    ["switching a mod off", "disable_mod", () => [on()], () => toggleMod(ctx, on()), () => !mod()!.enabled],
    ["switching a mod on", "enable_mod", () => [off()], () => toggleMod(ctx, off()), () => mod()!.enabled],
    ["switching a map off", "disable_map", () => [map()], () => toggleMap(ctx, map()), () => !mod()!.enabled],
    ["switching a map on in the mods list", "enable_map", () => [{ ...map(), enabled: false, files: [modFile("b.xml", { enabled: false })] }],
      () => toggleMod(ctx, { ...map(), enabled: false, files: [modFile("b.xml", { enabled: false })] }), () => mod()!.enabled],
    ["switching one file off", "disable_mod_file", () => [on()], () => toggleModFile(ctx, on(), on().files[1]), () => !mod()!.files[1].enabled],
    ["switching one file on", "enable_mod_file", () => [off()], () => toggleModFile(ctx, off(), off().files[1]), () => mod()!.files[1].enabled === true],
    ["an imported mod's own switch", "disable_mod", () => [imported()], () => toggleImportedMod(ctx, imported()), () => !mod()!.enabled],
    ["moving a mod down", "reorder_mod", () => [on(), installed({ id: "n", loadOrder: 2 })], () => moveMod(ctx, 0, 1), () => mod()!.loadOrder === 2],
    ["removing a mod", "uninstall_mod", () => [on()], () => removeMod(ctx, on()), () => mod() === undefined],
    ["removing the mod before others renames theirs", "reorder_mod", () => [on(), installed({ id: "n", loadOrder: 2 })], () => removeMod(ctx, on()),
      () => mod() === undefined && mod("n")!.loadOrder === 1],
    ["removing an imported mod, its files kept in the game", "delete_mod_files", () => [imported()], () => removeMod(ctx, imported()), () => mod() === undefined],
    ["importing files", "import_mod_files", () => [], () => importModFiles(ctx, ["b.xml"], "Mine"), () => store().getMods("latest")[0]?.enabled === true],
    ["editing a file", "write_mod_file_content", () => [on()], () => editModFile(ctx, on(), on().files[1]), () => mod()!.files[1].modified === true],
    ["updating a mod", "disable_mod", () => [hud()], () => updateInstalledMod(ctx, hud()), () => mod("crimson-hud")!.installedVersion === "1.1"],
  ])("%s (%s tells): the flow carries on and the notice is shown", async (_, command, mods, start, done) => {
    render(<DialogHost />);
    seed("latest", mods());
    fake.notices[command] = BACK_AS;
    const flow = start();
    await settle();
    if (command === "write_mod_file_content") {
      closeDialog("<b edited/>"); // the editor
      await settle();
    }
    if (fake.downloads.length > 0) {
      fake.finishDownload();
      await settle();
    }
    const told = await readDialogs();
    await flow;
    expect(told.filter((text) => text.includes(BACK_AS))).toHaveLength(1);
    expect(told.find((text) => text.includes(BACK_AS))).toContain("About Your Game Files");
    expect(done()).toBe(true);
    const saves = fake.calls("save_mod_manifest");
    expect(saves[saves.length - 1].args.manifest).toEqual(store().toManifest("latest"));
  });

  it("what was told comes first, then the files the new copies replaced, one dialog after the other", async () => {
    render(<DialogHost />);
    seed("latest", [off()]);
    fake.replaced = ["b.xml"];
    fake.notices.enable_mod = BACK_AS;
    const flow = toggleMod(ctx, off());
    await settle();
    const told = await readDialogs();
    await flow;
    expect(told).toHaveLength(2);
    expect(told[0]).toContain(BACK_AS);
    expect(told[1]).toContain("File Conflict");
    expect(told[1]).toContain("b.xml");
  });

  it("files the launcher set aside and has no record of are named, each with the name it stood for", async () => {
    const hidden = (file: string, name: string) =>
      `'${file}' in the game folder may be your '${name}', set aside to make room for another file: the launcher ` +
      `has no record of it, so it was left as it is. Rename it to '${name}' if you want it back.`;
    const notice = [hidden(".ui.xml.aside-1a2b3c4d", "ui.xml"), hidden(".Hud-2.qvz.aside-00ff", "Hud-2.qvz")].join("\n");
    render(<DialogHost />);
    seed("latest", [on()]);
    fake.notices.uninstall_mod = notice;
    const flow = removeMod(ctx, on());
    await settle();
    const told = await readDialogs();
    await flow;
    expect(told).toHaveLength(1);
    expect(told[0]).toContain(notice);
    expect(mod()).toBeUndefined();
  });

  it("a failure after something was told shows both in the error dialog; the record stays as it was", async () => {
    render(<DialogHost />);
    seed("latest", [on(), installed({ id: "n", loadOrder: 2, files: [modFile("n.qvz")] })]);
    fake.notices.reorder_mod = BACK_AS;
    let renames = 0;
    fake.bridge.command("reorder_mod", () => {
      if (++renames === 2) throw "Cannot rename 'a-1.qvz': the file is locked by another process.";
      return { notice: BACK_AS };
    });
    const flow = moveMod(ctx, 0, 1);
    await settle();
    const told = await readDialogs();
    await flow;
    expect(told).toHaveLength(1);
    expect(told[0]).toContain(`${BACK_AS}\nCannot rename 'a-1.qvz'`);
    expect(mod()!.loadOrder).toBe(1);
  });
});
