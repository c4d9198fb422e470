import { beforeEach, describe, expect, it, vi } from "vitest";
import { ctx, dialog, fake, startFlowTest, store, throughDownload } from "../../test/modFlows";
import { installed, modFile, seed } from "../../test/modsBridge";
import { toggleImportedMod, toggleMap, toggleMod, toggleModFile } from "./switches";
import { updateInstalledMod } from "./update";

beforeEach(startFlowTest);

describe("a switch-off that took the copies out and then failed", () => {
  // The native side removes every copy it can, then names what stayed (no longer the
  // mod's copy) or what it could not put back yet: the mod is out of the game either way.
  const LEFT = "'b.xml' was left in the game folder: it is no longer the copy the mod put there.";
  const NOT_BACK = "Cannot put back 'b.xml': the file is locked by another process.\nClose the game and try again.\nText file busy (os error 26)";
  const MAP_LEFT = "'arena.xml' was left in the maps folder: it is no longer the copy the mod put there.";
  const BACK_AS = "The file that 'b.xml' replaced is back as 'b.xml.original'.";
  const mod = () => installed({ id: "m", loadOrder: 3, files: [modFile("a.qvz"), modFile("b.xml")] });
  const map = () => installed({ id: "arena", isMap: true, loadOrder: 0, files: [modFile("arena.qvz"), modFile("arena.xml")] });
  const imported = () => installed({ id: "custom-1", isCustom: true, loadOrder: 3, files: [modFile("a.qvz"), modFile("b.xml")] });
  const files = (id: string) => store().getMod("latest", id)!.files.map((f) => f.enabled);

  it.each([
    ["the mod's switch, a copy left", "disable_mod", LEFT, mod, () => toggleMod(ctx, mod()), [false, false]],
    ["the mod's switch, a replaced file not back yet", "disable_mod", NOT_BACK, mod, () => toggleMod(ctx, mod()), [false, false]],
    ["the mod's switch, a replaced file back beside the player's", "disable_mod", BACK_AS, mod, () => toggleMod(ctx, mod()), [false, false]],
    ["the mod's switch, left and back beside it", "disable_mod", `${LEFT}\n${BACK_AS}`, mod, () => toggleMod(ctx, mod()), [false, false]],
    ["a map's switch in the mods list", "disable_map", MAP_LEFT, map, () => toggleMod(ctx, map()), [false, false]],
    ["a map's own switch", "disable_map", MAP_LEFT, map, () => toggleMap(ctx, map()), [false, false]],
    ["one file's switch", "disable_mod_file", LEFT, mod, () => toggleModFile(ctx, mod(), mod().files[1]), [true, false]],
    ["an imported mod's page", "disable_mod", LEFT, imported, () => toggleImportedMod(ctx, imported()), [false, false]],
  ])("%s: the record says off, is saved, and the failure is told", async (_, command, error, record, flow, after) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const id = record().id;
    seed("latest", [record()]);
    fake.failures[command] = error;
    await flow();
    expect(fake.calls(command)).toHaveLength(1);
    expect(files(id)).toEqual(after);
    expect(store().getMod("latest", id)!.enabled).toBe(after.some(Boolean));
    const saves = fake.calls("save_mod_manifest");
    expect(saves).toHaveLength(1);
    expect(saves[0].args.manifest).toEqual(store().toManifest("latest"));
    if (!record().isCustom) expect(dialog().props.error).toBe(error);
  });

  it("an update whose switch-off failed that way stops, with the old version recorded as off", async () => {
    const hud = installed({
      id: "crimson-hud",
      apiModId: 1,
      name: "Crimson HUD",
      installedVersion: "1.0",
      loadOrder: 2,
      files: [modFile("resources_hud.qvz", { hash: "h-hud-10" }), modFile("hud.xml", { hash: "h-xml-10" })],
    });
    seed("latest", [hud]);
    const left = "'hud.xml' was left in the game folder: it is no longer the copy the mod put there.";
    fake.failures.disable_mod = left;
    const result = await throughDownload(updateInstalledMod(ctx, hud));
    expect(result).toMatchObject({ ok: false, reason: "failed", error: left });
    expect(dialog().props.error).toBe(left);
    expect(fake.calls("commit_mod_package")).toHaveLength(0);
    expect(store().getMod("latest", "crimson-hud")).toEqual({ ...hud, enabled: false, files: hud.files.map((f) => ({ ...f, enabled: false })) });
    expect(fake.calls("save_mod_manifest")).toHaveLength(1);
  });
});
