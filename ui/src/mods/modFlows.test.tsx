import { fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { siteUrl, type ModManifest } from "../api";
import { closeDialog, DialogHost, ErrorDialog, useDialogStore } from "../dialogs";
import { channelIcons } from "../game/channelImages";
import { useDownloadHistoryStore } from "../tasks/historyStore";
import { enqueueTask, taskQueue, cancelQueuedTask } from "../tasks/queue";
import { settle } from "../test/gameBridge";
import { FakeMods, file, installed, modFile, resetModsStores, seed, TAGS, type FakeMod } from "../test/modsBridge";
import { useInstalledModsStore } from "./installedModsStore";
import {
  AlreadyInstalledDialog,
  EditFileDialog,
  FileConflictDialog,
  ModifiedFilesDialog,
  RemoveModDialog,
} from "./modDialogs";
import {
  editModFile,
  finishInstall,
  importModFiles,
  installMod,
  installOtherVersion,
  moveMod,
  nextLocalGroupName,
  removeMod,
  scanImportable,
  toggleMap,
  toggleMod,
  toggleImportedMod,
  toggleModFile,
  updateInstalledMod,
  type ModsContext,
} from "./modFlows";
import { ModTask } from "./ModTask";

const ctx: ModsContext = { profile: "latest", channel: "stable" };
const store = () => useInstalledModsStore.getState();
const dialog = () => useDialogStore.getState();
const history = () => useDownloadHistoryStore.getState().entries;

const HUD: FakeMod = {
  id: 1,
  slug: "crimson-hud",
  name: "Crimson HUD",
  author: "Ann Vale",
  tags: [TAGS.ui],
  releases: [
    { id: 102, version: "1.1", files: [file("resources_hud.qvz", "h-hud-11"), file("hud.xml", "h-xml-11"), file("readme.txt", "")] },
    { id: 101, version: "1.0", files: [file("resources_hud.qvz", "h-hud-10"), file("hud.xml", "h-xml-10")] },
  ],
};
const ARENA: FakeMod = {
  id: 2,
  slug: "arena",
  name: "Arena",
  author: "Mara",
  tags: [TAGS.maps],
  releases: [{ id: 201, version: "2.0", files: [file("arena.qvz", "h-arena"), file("arena.xml", "h-arena-xml")] }],
};
const TOOLS: FakeMod = {
  id: 4,
  slug: "replay-tools",
  name: "Replay Tools",
  author: "Tobin",
  tags: [TAGS.tools],
  releases: [{ id: 402, version: "1.0", files: [file("replay-tools-1.0.tar.gz", "h-tools")] }],
};

let fake: FakeMods;

beforeEach(() => {
  vi.useFakeTimers();
  resetModsStores();
  fake = new FakeMods().add(HUD).add(ARENA).add(TOOLS);
});

/** Runs a flow through its download: the flow's promise, settled once the download was answered. */
async function throughDownload<T>(flow: Promise<T>, downloads = 1): Promise<T> {
  for (let i = 0; i < downloads; i++) {
    await settle();
    fake.finishDownload();
  }
  await settle();
  return flow;
}

const invokedAfter = (first: string, second: string) => {
  const names = fake.commandNames();
  return names.indexOf(first) >= 0 && names.indexOf(first) < names.lastIndexOf(second);
};

describe("mod task", () => {
  it("downloads from the web service, unpacks and hashes every file; a failed hash is left empty", async () => {
    const finished = vi.fn();
    const task = new ModTask("latest", 1, "crimson-hud", "Crimson HUD", "Ann Vale", "1.1", 102, "downloads/crimson-hud/1.1.zip", "crimson-hud-1.1.zip", finished);
    expect(task.localModId).toBe("crimson-hud");
    enqueueTask(task);
    await settle();
    expect(fake.calls("download_mod_file")[0].args).toEqual({
      profile: "latest",
      modId: "crimson-hud",
      url: `${siteUrl}/downloads/crimson-hud/1.1.zip`,
      filename: "crimson-hud-1.1.zip",
    });
    fake.finishDownload();
    await settle();
    expect(fake.calls("extract_mod_package")[0].args).toEqual({ profile: "latest", modId: "crimson-hud", archiveFilename: "crimson-hud-1.1.zip" });
    expect(fake.calls("hash_file").map((c) => c.args.path)).toEqual([
      "/mods/latest/crimson-hud/.incoming/files/resources_hud.qvz",
      "/mods/latest/crimson-hud/.incoming/files/hud.xml",
      "/mods/latest/crimson-hud/.incoming/files/readme.txt",
    ]);
    expect(task.extractedFiles).toEqual([
      { filename: "resources_hud.qvz", hash: "h-hud-11", type: "qvz", enabled: true, size: 100 },
      { filename: "hud.xml", hash: "h-xml-11", type: "xml", enabled: true, size: 100 },
      { filename: "readme.txt", hash: "", type: "other", enabled: true, size: 100 },
    ]);
    expect(finished).toHaveBeenCalledOnce();
    expect(dialog().open).toBe(false);
  });

  it("keeps a download path that starts with a slash as it is", async () => {
    enqueueTask(new ModTask("beta", 1, "crimson-hud", "Crimson HUD", "Ann Vale", "1.1", 102, "/downloads/crimson-hud/1.1.zip", "x.zip"));
    await settle();
    expect(fake.calls("download_mod_file")[0].args.url).toBe(`${siteUrl}/downloads/crimson-hud/1.1.zip`);
  });

  it("cancelled while downloading: the cancel callback, no error, nothing unpacked", async () => {
    const seen: string[] = [];
    const task = new ModTask("latest", 1, "crimson-hud", "Crimson HUD", "Ann Vale", "1.1", 102, "downloads/crimson-hud/1.1.zip", "x.zip", () => seen.push("finish"));
    task.onError = () => seen.push("error");
    task.onCancel = () => seen.push("cancel");
    enqueueTask(task);
    await settle();
    cancelQueuedTask(task);
    await settle();
    expect(fake.calls("cancel_task")).toHaveLength(1);
    expect(seen).toEqual(["cancel"]);
    expect(fake.calls("extract_mod_package")).toHaveLength(0);
    expect(dialog().open).toBe(false);
    expect(taskQueue.tasks.size).toBe(0);
  });

  it("a failed unpack fails the task once, through the queue's error dialog", async () => {
    fake.failures.extract_mod_package = "Failed to extract archive: broken";
    const errors: unknown[] = [];
    const task = new ModTask("latest", 1, "crimson-hud", "Crimson HUD", "Ann Vale", "1.1", 102, "downloads/crimson-hud/1.1.zip", "x.zip");
    task.onError = (e) => errors.push(e);
    enqueueTask(task);
    await throughDownload(Promise.resolve());
    expect(errors).toEqual(["Failed to extract archive: broken"]);
    expect(dialog().content).toBe(ErrorDialog);
    expect(fake.calls("hash_file")).toHaveLength(0);
  });

  it.each([
    ["beta", channelIcons.nightly, "Beta Test Client"],
    ["nightly", channelIcons.nightly, "Beta Test Client"],
    ["latest", channelIcons.stable, "Community Edition"],
    ["legacy", channelIcons.legacy, "Legacy Client"],
    ["other", channelIcons.stable, "other"],
  ])("shows a task for %s with its channel's icon and name", (profile, icon, name) => {
    const task = new ModTask(profile as never, 1, "crimson-hud", "Crimson HUD", "Ann Vale", "1.1", 102, "d", "f");
    const { container } = render(<>{task.getQueueEntry(false)}</>);
    expect(screen.getByText(`${name} \u2014 Crimson HUD`)).toBeTruthy();
    expect(screen.getByText("by Ann Vale")).toBeTruthy();
    expect(screen.getByText("Mod")).toBeTruthy();
    expect(screen.getByText("Install")).toBeTruthy();
    expect(container.querySelector("img")!.getAttribute("src")).toBe(icon);
  });
});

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

/** Reads and closes every dialog the player is shown, one after another, as the player would. */
async function readDialogs(): Promise<string[]> {
  const seen: string[] = [];
  for (let dialog = screen.queryByRole("dialog"); dialog && seen.length < 5; dialog = screen.queryByRole("dialog")) {
    seen.push(dialog.textContent ?? "");
    const buttons = within(dialog).getAllByRole("button");
    fireEvent.click(buttons[buttons.length - 1]);
    await settle();
  }
  return seen;
}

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

describe("load order", () => {
  beforeEach(() => {
    seed("latest", [
      installed({ id: "a", loadOrder: 1, files: [modFile("a.qvz")] }),
      installed({ id: "map", loadOrder: 0, isMap: true, files: [modFile("m.qvz")] }),
      installed({ id: "b", loadOrder: 2, files: [modFile("b.qvz")] }),
      installed({ id: "c", loadOrder: 3, files: [modFile("c.qvz")] }),
    ]);
  });
  const orders = () => Object.fromEntries(store().getMods("latest").map((m) => [m.id, m.loadOrder]));

  it("moving up swaps with the neighbour through an order nobody holds, so archives sharing a stem never meet", async () => {
    await moveMod(ctx, 1, -1);
    expect(orders()).toEqual({ a: 2, map: 0, b: 1, c: 3 });
    expect(fake.calls("reorder_mod").map((c) => c.args)).toEqual([
      { profile: "latest", modId: "b", oldLoadOrder: 2, newLoadOrder: 4 },
      { profile: "latest", modId: "a", oldLoadOrder: 1, newLoadOrder: 2 },
      { profile: "latest", modId: "b", oldLoadOrder: 4, newLoadOrder: 1 },
    ]);
    expect(invokedAfter("reorder_mod", "save_mod_manifest")).toBe(true);
  });

  it("two moves started before the first finished run one after another and keep the files in step", async () => {
    const first = moveMod(ctx, 1, -1); // b above a
    const second = moveMod(ctx, 2, -1); // c, clicked at the bottom, above a where the first move left it
    await Promise.all([first, second]);
    expect(orders()).toEqual({ b: 1, map: 0, c: 2, a: 3 });
    const sequence = fake.commandNames().filter((n) => n === "reorder_mod" || n === "save_mod_manifest");
    expect(sequence).toEqual(["reorder_mod", "reorder_mod", "reorder_mod", "save_mod_manifest", "reorder_mod", "reorder_mod", "reorder_mod", "save_mod_manifest"]);
    // Replaying the renames from the first orders ends where the store says.
    const at: Record<string, number> = { a: 1, b: 2, c: 3 };
    for (const call of fake.calls("reorder_mod")) {
      expect(at[call.args.modId as string]).toBe(call.args.oldLoadOrder);
      at[call.args.modId as string] = call.args.newLoadOrder as number;
    }
    expect(at).toEqual({ a: 3, b: 1, c: 2 });
  });

  it("two clicks on one mod's up triangle move that mod twice", async () => {
    await Promise.all([moveMod(ctx, 2, -1), moveMod(ctx, 2, -1)]);
    expect(orders()).toEqual({ c: 1, map: 0, a: 2, b: 3 });
  });

  it("with gaps in the orders every mod the store renumbers gets its archives renamed", async () => {
    seed("latest", [
      installed({ id: "a", loadOrder: 2, files: [modFile("a.qvz")] }),
      installed({ id: "b", loadOrder: 3, files: [modFile("b.qvz")] }),
      installed({ id: "c", loadOrder: 5, files: [modFile("c.qvz")] }),
    ]);
    await moveMod(ctx, 2, -1);
    expect(orders()).toEqual({ a: 1, b: 3, c: 2 });
    expect(fake.calls("reorder_mod").map((c) => [c.args.modId, c.args.oldLoadOrder, c.args.newLoadOrder])).toEqual([
      ["a", 2, 1],
      ["c", 5, 2],
    ]);
  });

  it("the ends do not move further", async () => {
    await moveMod(ctx, 0, -1);
    await moveMod(ctx, 2, 1);
    expect(fake.calls("reorder_mod")).toHaveLength(0);
  });

  it("a failed rename puts the old order back, also on disk, and shows the error", async () => {
    let calls = 0;
    fake.bridge.command("reorder_mod", () => {
      calls += 1;
      if (calls === 2) throw "Cannot rename 'c-3.qvz': the file is locked by another process.";
      return null;
    });
    await moveMod(ctx, 1, 1);
    expect(orders()).toEqual({ a: 1, map: 0, b: 2, c: 3 });
    expect(fake.calls("reorder_mod").map((c) => [c.args.modId, c.args.oldLoadOrder, c.args.newLoadOrder])).toEqual([
      ["b", 2, 4],
      ["c", 3, 2],
      ["b", 4, 2],
    ]);
    expect(dialog().content).toBe(ErrorDialog);
    expect(fake.calls("save_mod_manifest")).toHaveLength(0);
  });
});

describe("load order with gaps", () => {
  it("a failed rename puts back the orders exactly as they were, gaps included", async () => {
    seed("latest", [
      installed({ id: "a", loadOrder: 2, files: [modFile("a.qvz")] }),
      installed({ id: "b", loadOrder: 4, files: [modFile("b.qvz")] }),
    ]);
    fake.failures.reorder_mod = "Cannot rename 'b-4.qvz' to 'b-1.qvz': another file already has that name in the game folder.";
    await moveMod(ctx, 1, -1);
    expect(store().getMods("latest").map((m) => [m.id, m.loadOrder])).toEqual([
      ["a", 2],
      ["b", 4],
    ]);
    expect(dialog().props.error).toContain("another file already has that name");
  });
});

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

describe("editing a mod's XML file", () => {
  const mod = installed({ id: "m", loadOrder: 2, files: [modFile("cfg.xml")] });

  it("reads it, writes the edit, copies it over the active file and records the new hash", async () => {
    seed("latest", [mod]);
    fake.contents["m/cfg.xml"] = "<a/>";
    const flow = editModFile(ctx, mod, mod.files[0]);
    await settle();
    expect(dialog().content).toBe(EditFileDialog);
    expect(dialog().props).toMatchObject({ filename: "cfg.xml", content: "<a/>", wide: true });
    closeDialog("<a b='1'/>");
    await flow;
    expect(fake.calls("write_mod_file_content")[0].args).toEqual({
      profile: "latest",
      modId: "m",
      filename: "cfg.xml",
      content: "<a b='1'/>",
      loadOrder: 2,
      isEnabled: true,
    });
    expect(fake.calls("enable_mod_file")[0].args).toEqual({ profile: "latest", modId: "m", filename: "cfg.xml", loadOrder: 2 });
    expect(store().getMod("latest", "m")!.files[0]).toMatchObject({ hash: "hash-of-10", modified: true });
    expect(fake.calls("save_mod_manifest")).toHaveLength(1);
  });

  it("keeps the new hash when the copy to the game fails, and shows why", async () => {
    seed("latest", [mod]);
    fake.failures.enable_mod_file = "Failed to copy mod file 'cfg.xml' to game folder.";
    const flow = editModFile(ctx, mod, mod.files[0]);
    await settle();
    closeDialog("<edited/>");
    await flow;
    await settle();
    expect(store().getMod("latest", "m")!.files[0]).toMatchObject({ hash: "hash-of-9", modified: true });
    expect(fake.calls("save_mod_manifest")).toHaveLength(1);
    expect(dialog().props.error).toBe("Failed to copy mod file 'cfg.xml' to game folder.");
  });

  it("closing the editor writes nothing", async () => {
    seed("latest", [mod]);
    const flow = editModFile(ctx, mod, mod.files[0]);
    await settle();
    closeDialog();
    await flow;
    expect(fake.calls("write_mod_file_content")).toHaveLength(0);
    expect(store().getMod("latest", "m")).toEqual(mod);
  });
});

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
      fake = new FakeMods();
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
