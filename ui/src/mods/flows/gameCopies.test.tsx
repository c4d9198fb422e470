import { beforeEach, describe, expect, it, vi } from "vitest";
import { ctx, dialog, fake, startFlowTest, store, throughDownload } from "../../test/modFlows";
import { installed, modFile, seed } from "../../test/modsBridge";
import { toggleImportedMod, toggleMap, toggleMod, toggleModFile } from "./switches";
import { updateInstalledMod } from "./update";

beforeEach(startFlowTest);

describe("a switch-off that took the copies out and then failed", () => {
  // The native side removes every copy it can, then fails only when a replaced file
  // cannot come back yet, naming it after whatever it told: the mod is out of the
  // game. A failure that took nothing out may follow a notice too.
  const LEFT = "'b.xml' was left in the game folder: it is no longer the copy the mod put there.";
  const NOT_BACK = "Cannot put back 'b.xml': the file is locked by another process.\nClose the game and try again.\nText file busy (os error 26)";
  const MAP_NOT_BACK = "Cannot put back 'arena.xml': the file is locked by another process.\nClose the game and try again.\nText file busy (os error 26)";
  const LOCKED = "Cannot remove 'a-3.qvz': the file is locked by another process.\nClose the game and try again.\nText file busy (os error 26)";
  const mod = () => installed({ id: "m", loadOrder: 3, files: [modFile("a.qvz"), modFile("b.xml")] });
  const map = () => installed({ id: "arena", isMap: true, loadOrder: 0, files: [modFile("arena.qvz"), modFile("arena.xml")] });
  const imported = () => installed({ id: "custom-1", isCustom: true, loadOrder: 3, files: [modFile("a.qvz"), modFile("b.xml")] });
  const files = (id: string) => store().getMod("latest", id)!.files.map((f) => f.enabled);

  it.each([
    ["the mod's switch", "disable_mod", NOT_BACK, mod, () => toggleMod(ctx, mod()), [false, false]],
    ["the mod's switch, after telling what it left", "disable_mod", `${LEFT}\n${NOT_BACK}`, mod, () => toggleMod(ctx, mod()), [false, false]],
    ["a map's switch in the mods list", "disable_map", MAP_NOT_BACK, map, () => toggleMod(ctx, map()), [false, false]],
    ["a map's own switch", "disable_map", MAP_NOT_BACK, map, () => toggleMap(ctx, map()), [false, false]],
    ["one file's switch", "disable_mod_file", NOT_BACK, mod, () => toggleModFile(ctx, mod(), mod().files[1]), [true, false]],
    ["an imported mod's page", "disable_mod", NOT_BACK, imported, () => toggleImportedMod(ctx, imported()), [false, false]],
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

  it.each([
    ["a failure alone", LOCKED],
    ["a failure after a notice of a copy the player had replaced", `${LEFT}\n${LOCKED}`],
  ])("%s that took nothing out leaves the record on", async (_, error) => {
    seed("latest", [mod()]);
    fake.failures.disable_mod = error;
    await toggleMod(ctx, mod());
    expect(files("m")).toEqual([true, true]);
    expect(fake.calls("save_mod_manifest")).toHaveLength(0);
    expect(dialog().props.error).toBe(error);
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
    const notBack = "Cannot put back 'hud.xml': the file is locked by another process.\nClose the game and try again.";
    fake.failures.disable_mod = notBack;
    const result = await throughDownload(updateInstalledMod(ctx, hud));
    expect(result).toMatchObject({ ok: false, reason: "failed", error: notBack });
    expect(dialog().props.error).toBe(notBack);
    expect(fake.calls("commit_mod_package")).toHaveLength(0);
    expect(store().getMod("latest", "crimson-hud")).toEqual({ ...hud, enabled: false, files: hud.files.map((f) => ({ ...f, enabled: false })) });
    expect(fake.calls("save_mod_manifest")).toHaveLength(1);
  });
});
