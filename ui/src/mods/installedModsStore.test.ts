import { beforeEach, describe, expect, it } from "vitest";
import { installed, modFile, seed } from "../test/modsBridge";
import { importSizeText, modSizeText, sizeText } from "./format";
import { isMapMod, isToolMod, useInstalledModsStore } from "./installedModsStore";

const store = () => useInstalledModsStore.getState();
const orders = (profile = "latest") => Object.fromEntries(store().getMods(profile).map((m) => [m.id, m.loadOrder]));

beforeEach(() => {
  useInstalledModsStore.setState({ channels: {} });
});

describe("installed-mods store", () => {
  it("reads an unknown profile as empty and creates its entry on the first change", () => {
    expect(store().getMods("beta")).toEqual([]);
    expect(store().toManifest("beta")).toEqual({ version: 1, mods: [], ignoredFiles: [] });
    expect(store().channels.beta).toBeUndefined();
    store().addMod("beta", installed({ id: "a" }));
    expect(store().channels.beta).toMatchObject({ ignoredFiles: [], lastSyncedAt: null });
    expect(store().getMods("latest")).toEqual([]);
  });

  it("keeps exactly the twelve keys of an installed mod, and persists only the profiles", () => {
    const extra = { ...installed({ id: "a", apiModId: 7 }), thumbnail: "x.png" } as never;
    store().addMod("latest", extra);
    expect(Object.keys(store().getMods("latest")[0])).toEqual([
      "id", "apiModId", "name", "author", "installedVersion", "installedVersionId", "enabled", "loadOrder",
      "files", "isCustom", "isMap", "installedAt",
    ]);
    const saved = JSON.parse(localStorage.getItem("installed-mods")!);
    expect(saved.version).toBe(0);
    expect(Object.keys(saved.state)).toEqual(["channels"]);
    expect(saved.state.channels.latest.mods[0].id).toBe("a");
    expect(store().getModByApiId("latest", 7)?.id).toBe("a");
  });

  it.each([
    ["an ordinary mod in the middle", "b", { a: 1, map: 0, c: 2, tool: 0 }],
    ["the first mod", "a", { map: 0, b: 1, c: 2, tool: 0 }],
    ["a map", "map", { a: 1, b: 2, c: 3, tool: 0 }],
    ["a tool with order 0", "tool", { a: 1, map: 0, b: 2, c: 3 }],
  ])("removing %s renumbers only the ordinary mods behind it", (_name, removed, expected) => {
    seed("latest", [
      installed({ id: "a", loadOrder: 1 }),
      installed({ id: "map", loadOrder: 0, isMap: true }),
      installed({ id: "b", loadOrder: 2 }),
      installed({ id: "c", loadOrder: 3 }),
      installed({ id: "tool", loadOrder: 0 }),
    ]);
    store().removeMod("latest", removed);
    expect(orders()).toEqual(expected);
  });

  it("closes gaps after a removal, keeping list order among equal orders", () => {
    seed("latest", [installed({ id: "a", loadOrder: 1 }), installed({ id: "b", loadOrder: 5 }), installed({ id: "c", loadOrder: 5 }), installed({ id: "d", loadOrder: 9 })]);
    store().removeMod("latest", "a");
    expect(orders()).toEqual({ b: 1, c: 2, d: 3 });
  });

  it("switches a whole mod and single files; the mod is on while any file is", () => {
    seed("latest", [installed({ id: "a", files: [modFile("x.qvz"), modFile("y.xml")] })]);
    store().setModEnabled("latest", "a", false);
    expect(store().getMod("latest", "a")).toMatchObject({ enabled: false, files: [{ enabled: false }, { enabled: false }] });
    store().setFileEnabled("latest", "a", "y.xml", true);
    expect(store().getMod("latest", "a")!.enabled).toBe(true);
    store().setFileEnabled("latest", "a", "Y.XML", false); // names match exactly
    expect(store().getMod("latest", "a")!.files[1].enabled).toBe(true);
    store().setFileEnabled("latest", "a", "y.xml", false);
    expect(store().getMod("latest", "a")!.enabled).toBe(false);
  });

  it("marks an edited file modified with its new hash", () => {
    seed("latest", [installed({ id: "a", files: [modFile("y.xml")] })]);
    const before = store().getMods("latest");
    store().setFileHash("latest", "a", "y.xml", "new");
    expect(store().getMod("latest", "a")!.files[0]).toMatchObject({ hash: "new", modified: true });
    // The list is replaced, never changed in place.
    expect(before[0].files[0].hash).toBe("h-y.xml");
  });

  it("reorders by position; a mod left out keeps its order even when another takes it", () => {
    seed("latest", [installed({ id: "a", loadOrder: 1 }), installed({ id: "b", loadOrder: 2 }), installed({ id: "c", loadOrder: 3 })]);
    store().reorderMods("latest", ["c", "a"]);
    expect(orders()).toEqual({ a: 2, b: 2, c: 1 });
  });

  it("takes a new version's files and ids", () => {
    seed("latest", [installed({ id: "a", installedVersion: "1.0", installedVersionId: 1 })]);
    store().updateModVersion("latest", "a", "1.1", 2, [modFile("n.qvz")]);
    expect(store().getMod("latest", "a")).toMatchObject({ installedVersion: "1.1", installedVersionId: 2, files: [{ filename: "n.qvz" }] });
  });
});

describe("maps and tools", () => {
  it.each([
    [[{ slug: "maps" }], true],
    [[{ slug: "ui" }, { slug: "maps" }], true],
    [[{ slug: "Maps" }], false],
    [[], false],
    [undefined, false],
  ])("isMapMod(%j) is %s", (tags, expected) => {
    expect(isMapMod(tags)).toBe(expected);
  });

  it.each([
    [[{ type: "other" }], true],
    [[{ type: "xml" }, { type: "other" }], true],
    [[{ type: "xml" }, { type: "qvz" }], false],
    [[], false],
  ])("isToolMod(%j) is %s", (files, expected) => {
    expect(isToolMod(files)).toBe(expected);
  });
});

describe("size texts", () => {
  it.each([
    [0, "", "0 B", "0.0 KB"],
    [500, "500 B", "500 B", "0.5 KB"],
    [1536, "1.5 KB", "1.5 KB", "1.5 KB"],
    [1048576, "1.0 MB", "1.0 MB", "1024.0 KB"],
  ])("%i bytes", (bytes, tab, detail, importList) => {
    expect(modSizeText(bytes)).toBe(tab);
    expect(sizeText(bytes)).toBe(detail);
    expect(importSizeText(bytes)).toBe(importList);
  });
});
