import { beforeEach, describe, expect, it, vi } from "vitest";
import { closeDialog } from "../../dialogs";
import { cancelQueuedTask, taskQueue } from "../../tasks/queue";
import { settle } from "../../test/gameBridge";
import {
  ARENA,
  ctx,
  dialog,
  fake,
  history,
  HUD,
  invokedAfter,
  startFlowTest,
  store,
  throughDownload,
  TOOLS,
} from "../../test/modFlows";
import { installed, modFile, seed } from "../../test/modsBridge";
import { AlreadyInstalledDialog, FileConflictDialog } from "../modDialogs";
import { finishInstall, installMod } from "./install";

beforeEach(startFlowTest);

describe("installing from the list", () => {
  it("records the first mod at load order 1, saves, then copies it into the game", async () => {
    const done = vi.fn();
    await throughDownload(installMod(ctx, HUD.id, done));
    const mod = store().getMod("latest", "crimson-hud")!;
    expect(mod).toMatchObject({
      apiModId: 1,
      name: "Crimson HUD",
      author: "Ann Vale",
      installedVersion: "1.1",
      installedVersionId: 102,
      enabled: true,
      loadOrder: 1,
      isCustom: false,
      isMap: false,
    });
    expect(mod.files.map((f) => f.filename)).toEqual(["resources_hud.qvz", "hud.xml", "readme.txt"]);
    expect(fake.calls("save_mod_manifest")[0].args).toEqual({
      profile: "latest",
      manifest: { version: 1, mods: [mod], ignoredFiles: [] },
    });
    expect(fake.calls("enable_mod")[0].args).toEqual({ profile: "latest", modId: "crimson-hud", loadOrder: 1 });
    expect(invokedAfter("save_mod_manifest", "enable_mod")).toBe(true);
    expect(fake.calls("commit_mod_package")[0].args).toEqual({ profile: "latest", modId: "crimson-hud" });
    expect(invokedAfter("commit_mod_package", "save_mod_manifest")).toBe(true);
    expect(done).toHaveBeenCalledOnce();
    expect(history()[0]).toMatchObject({ game: "Vornhold 2", channel: "stable", type: "install", version: "1.1", previousVersion: null, modName: "Crimson HUD" });
  });

  it("gives maps and tools order 0 without moving the count; a map goes to the maps folder, a tool nowhere", async () => {
    seed("latest", [installed({ id: "other", loadOrder: 3 })]);
    await throughDownload(installMod(ctx, ARENA.id, () => {}));
    await throughDownload(installMod(ctx, TOOLS.id, () => {}));
    await throughDownload(installMod(ctx, HUD.id, () => {}));
    expect(store().getMod("latest", "arena")).toMatchObject({ loadOrder: 0, isMap: true, enabled: true });
    expect(store().getMod("latest", "replay-tools")).toMatchObject({ loadOrder: 0, isMap: false, enabled: false });
    expect(store().getMod("latest", "crimson-hud")!.loadOrder).toBe(4);
    expect(fake.calls("enable_map").map((c) => c.args)).toEqual([{ profile: "latest", modId: "arena" }]);
    expect(fake.calls("enable_mod").map((c) => c.args.modId)).toEqual(["crimson-hud"]);
  });

  it("refuses files identical to an installed mod's: names it, removes the download, changes nothing", async () => {
    seed("latest", [installed({ id: "custom-1", name: "My <b>HUD</b>", isCustom: true, files: [modFile("resources_hud.qvz", { hash: "h-hud-11" })] })]);
    const done = vi.fn();
    await throughDownload(installMod(ctx, HUD.id, done));
    expect(dialog().content).toBe(AlreadyInstalledDialog);
    expect(dialog().props).toMatchObject({ modName: "Crimson HUD", existingModName: "My <b>HUD</b>" });
    expect(fake.calls("delete_mod_files")[0].args).toEqual({ profile: "latest", modId: "crimson-hud" });
    expect(store().getMods("latest").map((m) => m.id)).toEqual(["custom-1"]);
    expect(fake.calls("save_mod_manifest")).toHaveLength(0);
    expect(done).toHaveBeenCalledOnce();
  });

  it("shows the files that enabling replaced", async () => {
    fake.replaced = ["hud.xml"];
    const flow = installMod(ctx, HUD.id, () => {});
    await settle();
    fake.finishDownload();
    await settle();
    expect(dialog().content).toBe(FileConflictDialog);
    expect(dialog().props.files).toEqual(["hud.xml"]);
    closeDialog();
    await flow;
  });

  it("a failed detail request starts nothing and clears the mark", async () => {
    fake.httpStatus = 500;
    const done = vi.fn();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await installMod(ctx, HUD.id, done);
    expect(done).toHaveBeenCalledOnce();
    expect(log).toHaveBeenCalledWith("Failed to start mod install:", expect.anything());
    expect(fake.calls("download_mod_file")).toHaveLength(0);
  });

  it("a second install of a mod that is queued or running is refused, whichever page asks", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const flow = installMod(ctx, HUD.id, first);
    await settle();
    await installMod(ctx, HUD.id, second);
    expect(second).toHaveBeenCalledOnce();
    expect(fake.calls("download_mod_file")).toHaveLength(1);
    fake.finishDownload();
    await settle();
    await flow;
    expect(first).toHaveBeenCalledOnce();
    expect(store().getMods("latest").map((m) => m.id)).toEqual(["crimson-hud"]);
    expect(fake.calls("delete_mod_files")).toHaveLength(0);
  });

  it("a duplicate found for a new mod never deletes the folder of a mod recorded under that slug", async () => {
    seed("latest", [installed({ id: "crimson-hud", apiModId: 1, files: [modFile("resources_hud.qvz", { hash: "h-hud-11" })] })]);
    const detail = fake.detail(HUD);
    await finishInstall(ctx, detail, detail.versions[0], [{ filename: "resources_hud.qvz", hash: "h-hud-11", type: "qvz", enabled: true, size: 1 }], () => {});
    expect(dialog().content).toBe(AlreadyInstalledDialog);
    expect(fake.calls("delete_mod_files")).toHaveLength(0);
    expect(fake.calls("discard_mod_package").map((c) => c.args)).toEqual([{ profile: "latest", modId: "crimson-hud" }]);
    expect(fake.calls("commit_mod_package")).toHaveLength(0);
  });

  it("a cancelled download records nothing", async () => {
    const done = vi.fn();
    const flow = installMod(ctx, HUD.id, done);
    await settle();
    cancelQueuedTask(taskQueue.firstTask!);
    await settle();
    await flow;
    expect(done).toHaveBeenCalledOnce();
    expect(store().getMods("latest")).toEqual([]);
  });
});
