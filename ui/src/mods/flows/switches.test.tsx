import { beforeEach, describe, expect, it } from "vitest";
import { ErrorDialog } from "../../dialogs";
import { ctx, dialog, fake, startFlowTest, store } from "../../test/modFlows";
import { installed, modFile, seed } from "../../test/modsBridge";
import { toggleMap, toggleMod, toggleModFile } from "./switches";

beforeEach(startFlowTest);

describe("switches", () => {
  const mod = (fields = {}) =>
    installed({ id: "m", loadOrder: 3, files: [modFile("a.qvz"), modFile("b.xml", { enabled: false })], ...fields });

  it("a partly enabled mod switches on with the names of its files that are off", async () => {
    seed("latest", [mod()]);
    await toggleMod(ctx, mod());
    expect(fake.calls("enable_mod")[0].args).toEqual({ profile: "latest", modId: "m", loadOrder: 3, filenames: ["b.xml"] });
    expect(store().getMod("latest", "m")!.files.every((f) => f.enabled)).toBe(true);
    expect(fake.calls("save_mod_manifest")[0].args.manifest).toEqual(store().toManifest("latest"));
  });

  it("a fully enabled mod switches off; a map by its own commands", async () => {
    const on = mod({ files: [modFile("a.qvz")] });
    const map = installed({ id: "map", isMap: true, loadOrder: 0, files: [modFile("x.qvz")] });
    seed("latest", [on, map]);
    await toggleMod(ctx, on);
    await toggleMod(ctx, map);
    expect(fake.calls("disable_mod")[0].args).toEqual({ profile: "latest", modId: "m" });
    expect(fake.calls("disable_map")[0].args).toEqual({ profile: "latest", modId: "map" });
    expect(store().getMod("latest", "m")!.enabled).toBe(false);
    await toggleMap(ctx, store().getMod("latest", "map")!);
    expect(fake.calls("enable_map")).toHaveLength(1);
    expect(store().getMod("latest", "map")!.enabled).toBe(true);
  });

  it("a failing command shows its error and leaves the store and the file alone", async () => {
    seed("latest", [mod()]);
    fake.failures.enable_mod = "Mod directory not found: /mods/latest/m";
    await toggleMod(ctx, mod());
    expect(dialog().props.error).toBe("Mod directory not found: /mods/latest/m");
    expect(store().getMod("latest", "m")).toEqual(mod());
    expect(fake.calls("save_mod_manifest")).toHaveLength(0);
  });

  it("one file switches with the mod's load order", async () => {
    seed("latest", [mod()]);
    await toggleModFile(ctx, mod(), mod().files[1]);
    await toggleModFile(ctx, store().getMod("latest", "m")!, mod().files[0]);
    expect(fake.calls("enable_mod_file")[0].args).toEqual({ profile: "latest", modId: "m", filename: "b.xml", loadOrder: 3 });
    expect(fake.calls("disable_mod_file")[0].args).toEqual({ profile: "latest", modId: "m", filename: "a.qvz" });
    expect(store().getMod("latest", "m")!.files.map((f) => f.enabled)).toEqual([false, true]);
    expect(fake.calls("save_mod_manifest")).toHaveLength(2);
  });

  it.each([
    ["enable_mod_file", 1, "Failed to copy mod file 'b.xml' to game folder.\nNo space left on device (os error 28)"],
    ["disable_mod_file", 0, "Cannot remove 'a.qvz': the file is locked by another process.\nClose the game and try again."],
  ])("a failed %s shows its error and leaves the store and the manifest alone", async (command, index, error) => {
    seed("latest", [mod()]);
    fake.failures[command] = error;
    await toggleModFile(ctx, mod(), mod().files[index]);
    expect(fake.calls(command)).toHaveLength(1);
    expect(dialog().content).toBe(ErrorDialog);
    expect(dialog().props.error).toBe(error);
    expect(store().getMod("latest", "m")).toEqual(mod());
    expect(fake.calls("save_mod_manifest")).toHaveLength(0);
  });

  it("switches clicked before the first one finished run one after another, each on the mod as it is then", async () => {
    seed("latest", [mod()]);
    // Two clicks on the same file's switch: off, then on again.
    const first = toggleModFile(ctx, mod(), mod().files[0]);
    const second = toggleModFile(ctx, mod(), mod().files[0]);
    await Promise.all([first, second]);
    expect(fake.commandNames().filter((n) => n.endsWith("_mod_file") || n === "save_mod_manifest")).toEqual([
      "disable_mod_file",
      "save_mod_manifest",
      "enable_mod_file",
      "save_mod_manifest",
    ]);
    expect(store().getMod("latest", "m")!.files.map((f) => f.enabled)).toEqual([true, false]);
  });
});
