import { describe, expect, it } from "vitest";
import { FakeBridge } from "../shell/fakeBridge";
import { commands } from "./commands";
import { APP_NAME } from "./types";

describe("native command wrappers", () => {
  it("cover every command the page calls and none it never calls", () => {
    const names = Object.keys(commands);
    expect(names).toHaveLength(61);
    for (const never of ["get_os", "decrypt_string", "get_game_folder_path", "load_mod_manifest", "detect_unknown_mods"]) {
      expect(names).not.toContain(never);
    }
  });

  it("send the command name and the argument object unchanged, and resolve with the result", async () => {
    const b = new FakeBridge()
      .command("patch_update", () => ({ repaired: ["a"], skipped: [] }))
      .command("launch", () => null)
      .command("is_initialized", () => true)
      .command("reorder_mod", () => null)
      .install();

    await expect(
      commands.patch_update({ appName: APP_NAME, profile: "beta", manifestUrl: "http://m/manifest.json" }),
    ).resolves.toEqual({ repaired: ["a"], skipped: [] });
    await commands.launch({ appName: APP_NAME, profile: "latest", connectAddress: "1.2.3.4:11235" });
    await expect(commands.is_initialized()).resolves.toBe(true);
    await commands.reorder_mod({ profile: "legacy", modId: "m", oldLoadOrder: 1, newLoadOrder: 2 });

    expect(b.calls.map((c) => [c.name, c.args])).toEqual([
      ["patch_update", { appName: "Vornhold 2", profile: "beta", manifestUrl: "http://m/manifest.json" }],
      ["launch", { appName: "Vornhold 2", profile: "latest", connectAddress: "1.2.3.4:11235" }],
      ["is_initialized", {}],
      ["reorder_mod", { profile: "legacy", modId: "m", oldLoadOrder: 1, newLoadOrder: 2 }],
    ]);
  });

  it("reject with the command's error text", async () => {
    new FakeBridge()
      .command("download_mod_file", () => {
        throw "CANCELLED";
      })
      .install();
    await expect(
      commands.download_mod_file({ profile: "latest", modId: "m", url: "http://x/m.zip", filename: "m.zip" }),
    ).rejects.toBe("CANCELLED");
  });

  it("refuse misspelt or missing argument keys at compile time", () => {
    new FakeBridge().command("stop_game", () => null).command("exists", () => true).install();
    // @ts-expect-error the key is "profile", not "profileKey"
    void commands.stop_game({ profileKey: "latest" });
    // @ts-expect-error "appName" is required
    void commands.exists({ profile: "latest" });
    // @ts-expect-error profile keys are "latest", "beta" and "legacy"
    void commands.exists({ appName: APP_NAME, profile: "stable" });
  });
});
