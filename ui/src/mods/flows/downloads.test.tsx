import { render } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { DialogHost } from "../../dialogs";
import { settle } from "../../test/gameBridge";
import { ctx, fake, HUD, readDialogs, startFlowTest, store } from "../../test/modFlows";
import { installed, modFile, seed } from "../../test/modsBridge";
import { installMod } from "./install";
import { installOtherVersion, updateInstalledMod } from "./update";

beforeEach(startFlowTest);

describe("a refused download whose files cannot be removed", () => {
  const DENIED = "Failed to discard mod package.\nPermission denied (os error 13)";
  const LOCKED = "Failed to delete mod folder `/mods/latest/crimson-hud`.\nPermission denied (os error 13)";
  const installedHud = () =>
    installed({ id: "crimson-hud", apiModId: 1, name: "Crimson HUD", installedVersion: "1.0", files: [modFile("resources_hud.qvz", { hash: "h-hud-10" })] });
  // Another mod already holds the new version's archive, byte for byte.
  const classic = () => installed({ id: "classic", name: "Classic", files: [modFile("resources_hud.qvz", { hash: "h-hud-11" })] });

  it.each([
    ["an update from the list", "discard_mod_package", DENIED, () => updateInstalledMod(ctx, installedHud())],
    [
      "another version from the detail page",
      "discard_mod_package",
      DENIED,
      () => installOtherVersion(ctx, installedHud(), fake.detail(HUD), fake.detail(HUD).versions[0]),
    ],
    ["a new install", "delete_mod_files", LOCKED, () => installMod(ctx, HUD.id, () => {})],
  ])("%s: the player is told of the refusal and of the failure", async (_, command, error, start) => {
    render(<DialogHost />);
    seed("latest", command === "delete_mod_files" ? [classic()] : [installedHud(), classic()]);
    const before = store().getMods("latest");
    fake.failures[command] = error;
    const flow = start();
    await settle();
    fake.finishDownload();
    await settle();
    const told = (await readDialogs()).join("\n");
    await flow;
    expect(fake.calls(command)).toHaveLength(1);
    expect(told).toContain("Crimson HUD was not installed because identical files are already present in the local mod Classic.");
    expect(told).toContain(error);
    expect(store().getMods("latest")).toEqual(before);
    expect(fake.calls("save_mod_manifest")).toHaveLength(0);
  });
});
