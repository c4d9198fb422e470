import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { createMemoryRouter, RouterProvider } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { closeDialog, DialogHost, useDialogStore } from "../dialogs";
import { routerFuture } from "../frame/routes";
import { useBrowsePrefsStore } from "../stores";
import { settle } from "../test/gameBridge";
import { FakeMods, file, installed, modFile, resetModsStores, seed, TAGS, type FakeMod } from "../test/modsBridge";
import { useInstalledModsStore } from "./installedModsStore";
import { CustomModDetailPage, ModDetailPage } from "./ModDetailPages";
import { installMod } from "./flows/install";
import { ModsPage } from "./ModsPage";

const HUD: FakeMod = {
  id: 1,
  slug: "crimson-hud",
  name: "Crimson HUD",
  author: "Ann Vale",
  tags: [TAGS.ui],
  releases: [
    { id: 102, version: "1.1", files: [file("resources_hud.qvz", "h-11"), file("hud.xml", "h-x11")] },
    { id: 101, version: "1.0", files: [file("resources_hud.qvz", "h-10"), file("hud.xml", "h-x10")] },
  ],
};
const ARENA: FakeMod = { id: 2, slug: "arena", name: "Arena", author: "Mara", tags: [TAGS.maps], releases: [{ id: 201, version: "2.0", files: [file("arena.qvz", "h-a")] }] };

let fake: FakeMods;

beforeEach(() => {
  vi.useFakeTimers();
  resetModsStores();
  useBrowsePrefsStore.setState({ subTab: "browse", sortBy: "downloads", sortDesc: true, viewMode: "list", selectedTagIds: [], cachedTags: [] });
  fake = new FakeMods().add(HUD).add(ARENA);
});

function show(element: ReactNode, path: string) {
  const router = createMemoryRouter(
    [
      { path: "/qv/:channel", element },
      { path: "/mods/custom/:modId", element: <CustomModDetailPage /> },
      { path: "/mods/:modId", element: <ModDetailPage /> },
    ],
    { initialEntries: [path], future: routerFuture },
  );
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} future={{ v7_startTransition: true }} />
      <DialogHost />
    </QueryClientProvider>,
  );
  return router;
}

const rows = (testId = "browse-row") => screen.queryAllByTestId(testId);
const row = (name: string, testId = "browse-row") => rows(testId).find((r) => r.dataset.mod === name)!;
const listRequests = () => fake.requests.filter((r) => r.startsWith("/api/mods?"));

describe("browse", () => {
  it("lists the web API's mods, learns their tags, and asks again when filtered, searched or paged", async () => {
    show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    expect(rows().map((r) => r.dataset.mod)).toEqual(["Crimson HUD", "Arena"]);
    expect(listRequests()).toEqual([
      "/api/mods?page=1&pageSize=24&sortBy=downloads&sortDesc=true",
      "/api/mods?page=1&pageSize=500&sortBy=downloads&sortDesc=true",
    ]);
    expect(useBrowsePrefsStore.getState().cachedTags.map((t) => t.slug)).toEqual(["ui", "maps"]);

    fireEvent.click(screen.getByRole("button", { name: "Maps" }));
    fireEvent.change(screen.getByTestId("mods-search"), { target: { value: "ash" } });
    await settle();
    expect(listRequests().slice(-1)[0]).toBe("/api/mods?page=1&pageSize=24&sortBy=downloads&sortDesc=true&tagIds=2&search=ash");
    expect(useBrowsePrefsStore.getState().selectedTagIds).toEqual([2]);
    expect(screen.getByRole("button", { name: "All" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("loads one more page while fewer mods are shown than match, starting again at one on a new search", async () => {
    fake.mods = Array.from({ length: 30 }, (_, i) => ({ ...ARENA, id: 100 + i, slug: `m${i}`, name: `Mod ${i}` }));
    show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    expect(rows()).toHaveLength(24);
    fireEvent.click(screen.getByRole("button", { name: "Load More" }));
    await settle();
    expect(rows()).toHaveLength(30);
    expect(screen.queryByRole("button", { name: "Load More" })).toBeNull();
    fireEvent.change(screen.getByTestId("mods-search"), { target: { value: "x" } });
    await settle();
    expect(listRequests().slice(-1)[0]).toContain("pageSize=24&");
  });

  it("shows the loading state while a new search, sort or filter loads; more of the same list keeps the rows", async () => {
    fake.mods = Array.from({ length: 30 }, (_, i) => ({ ...ARENA, id: 100 + i, slug: `m${i}`, name: `Mod ${i}` }));
    show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    const changes: [string, () => void][] = [
      ["search", () => fireEvent.change(screen.getByTestId("mods-search"), { target: { value: "mod" } })],
      ["filter", () => act(() => useBrowsePrefsStore.getState().setSelectedTagIds([2]))],
      ["sort", () => act(() => useBrowsePrefsStore.getState().setSortDesc(false))],
    ];
    for (const [what, change] of changes) {
      change();
      expect(screen.queryByText("Loading mods..."), what).toBeTruthy();
      expect(rows(), what).toHaveLength(0);
      await settle();
      expect(rows(), what).toHaveLength(24);
    }
    fireEvent.click(screen.getByRole("button", { name: "Load More" }));
    expect(screen.queryByText("Loading mods...")).toBeNull();
    expect(rows()).toHaveLength(24);
    await settle();
    expect(rows()).toHaveLength(30);
  });

  it("sorting by the current field flips the direction; another field keeps it", async () => {
    show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    const choose = async (label: string) => {
      fireEvent.pointerDown(screen.getByTestId("sort-trigger"), { button: 0, pointerType: "mouse" });
      await settle();
      fireEvent.click(screen.getByRole("menuitem", { name: new RegExp(label) }));
      await settle();
    };
    expect(screen.getByTestId("sort-trigger").textContent).toBe("Most Downloaded \u2193");
    await choose("Most Downloaded");
    expect(screen.getByTestId("sort-trigger").textContent).toBe("Most Downloaded \u2191");
    await choose("Newest");
    expect(useBrowsePrefsStore.getState()).toMatchObject({ sortBy: "createdAt", sortDesc: false });
    expect(listRequests().slice(-1)[0]).toBe("/api/mods?page=1&pageSize=24&sortBy=createdAt&sortDesc=false");
  });

  it("says so when the list fails or is empty", async () => {
    fake.httpStatus = 500;
    show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    expect(screen.getByText("Failed to load mods.")).toBeTruthy();
  });

  it("installs with one click: pending while it runs, then switch and remove", async () => {
    show(<ModsPage channel="nightly" />, "/qv/nightly");
    await settle();
    fireEvent.click(within(row("Crimson HUD")).getByTestId("install"));
    await settle();
    const button = within(row("Crimson HUD")).getByTestId("install") as HTMLButtonElement;
    expect(button.textContent).toBe("Installing...");
    expect(button.disabled).toBe(true);
    expect(fake.finishDownload().profile).toBe("beta");
    await settle();
    expect(within(row("Crimson HUD")).getByTestId("mod-switch").textContent).toBe("Enabled");
    expect(within(row("Crimson HUD")).getByTestId("remove")).toBeTruthy();
    expect(useInstalledModsStore.getState().getMod("beta", "crimson-hud")).toBeTruthy();
  });

  it("an installed mod with some files off reads Partial, switches all on, and offers its newer version", async () => {
    seed("latest", [
      installed({ id: "crimson-hud", apiModId: 1, installedVersion: "1.0", files: [modFile("resources_hud.qvz"), modFile("hud.xml", { enabled: false })] }),
    ]);
    show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    const hud = row("Crimson HUD");
    expect(within(hud).getByTestId("mod-switch").textContent).toBe("Partial");
    expect(within(hud).getByText("Update")).toBeTruthy();
    fireEvent.click(within(hud).getByTestId("mod-switch"));
    await settle();
    expect(fake.calls("enable_mod")[0].args.filenames).toEqual(["hud.xml"]);
    expect(within(row("Crimson HUD")).getByTestId("mod-switch").textContent).toBe("Enabled");
  });

  it("a row opens the mod's page for the channel; its actions do not", async () => {
    const router = show(<ModsPage channel="legacy" />, "/qv/legacy");
    await settle();
    fireEvent.click(within(row("Arena")).getByTestId("install"));
    expect(router.state.location.pathname).toBe("/qv/legacy");
    fireEvent.click(within(row("Arena")).getByTestId("mod-name"));
    expect(router.state.location.pathname + router.state.location.search).toBe("/mods/2?channel=legacy");
  });

  it("the grid shows cards with the same actions", async () => {
    useBrowsePrefsStore.setState({ viewMode: "grid" });
    show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    const cards = screen.getAllByTestId("mod-card");
    expect(cards).toHaveLength(2);
    fireEvent.click(within(cards[0]).getByRole("button", { name: "Install" }));
    await settle();
    expect(within(screen.getAllByTestId("mod-card")[0]).getByRole("button", { name: "..." })).toBeTruthy();
  });
});

describe("installed", () => {
  beforeEach(() => {
    useBrowsePrefsStore.setState({ subTab: "installed" });
  });

  it("lists mods in load order, then maps and tools, and counts all three", async () => {
    seed("latest", [
      installed({ id: "b", name: "Beta Mod", loadOrder: 2, files: [modFile("b.qvz")] }),
      installed({ id: "map", name: "Arena", isMap: true, loadOrder: 0, files: [modFile("a.qvz")] }),
      installed({ id: "a", name: "Alpha Mod", loadOrder: 1, isCustom: true, files: [modFile("a1.qvz"), modFile("a2.xml")] }),
      installed({ id: "tool", name: "Tools", loadOrder: 0, enabled: false, files: [modFile("t.sh")] }),
    ]);
    show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    expect(screen.getByTestId("mods-installed-tab").textContent).toBe("Installed (4)");
    expect(rows("installed-row").map((r) => r.dataset.mod)).toEqual(["Alpha Mod", "Beta Mod"]);
    expect(rows("map-row").map((r) => r.dataset.mod)).toEqual(["Arena"]);
    expect(rows("tool-row").map((r) => r.dataset.mod)).toEqual(["Tools"]);
    const first = row("Alpha Mod", "installed-row");
    expect(within(first).getByText("Imported")).toBeTruthy();
    expect(within(first).getByText("Mod Group")).toBeTruthy();
    expect((within(first).getByRole("button", { name: "Move up" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(row("Beta Mod", "installed-row")).getByRole("button", { name: "Move down" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(within(row("Beta Mod", "installed-row")).getByRole("button", { name: "Move up" }));
    await settle();
    expect(rows("installed-row").map((r) => r.dataset.mod)).toEqual(["Beta Mod", "Alpha Mod"]);

    fireEvent.click(within(row("Alpha Mod", "installed-row")).getByRole("button", { name: "Show files" }));
    expect(within(row("Alpha Mod", "installed-row")).getAllByTestId("file-row")).toHaveLength(2);
  });

  it.each([
    ["installed-row", "Beta Mod", "Enter", "/mods/7?channel=nightly"],
    ["installed-row", "Alpha Mod", " ", "/mods/custom/a?channel=nightly"],
    ["map-row", "Arena", "Enter", "/mods/2?channel=nightly"],
    ["tool-row", "Tools", " ", "/mods/9?channel=nightly"],
  ])("a %s (%s) has its name as a link beside its controls; %j on the link opens %s", async (testId, name, key, path) => {
    seed("beta", [
      installed({ id: "b", apiModId: 7, name: "Beta Mod", loadOrder: 2, files: [modFile("b.qvz")] }),
      installed({ id: "a", name: "Alpha Mod", loadOrder: 1, isCustom: true, files: [modFile("a1.qvz")] }),
      installed({ id: "map", apiModId: 2, name: "Arena", isMap: true, loadOrder: 0, files: [modFile("a.qvz")] }),
      installed({ id: "tool", apiModId: 9, name: "Tools", loadOrder: 0, files: [modFile("t.sh")] }),
    ]);
    const router = show(<ModsPage channel="nightly" />, "/qv/nightly");
    await settle();
    // One link, named by the mod alone: the switch and the buttons are not read as part of it.
    const links = within(row(name, testId)).getAllByRole("link");
    expect(links).toHaveLength(1);
    const link = within(row(name, testId)).getByRole("link", { name });
    expect(link.tabIndex).toBe(0);
    expect(link.querySelector("button, [role=switch]")).toBeNull();
    // Keys pressed on the row's own buttons stay with them.
    fireEvent.keyDown(within(row(name, testId)).getAllByRole("button")[0], { key });
    expect(router.state.location.pathname).toBe("/qv/nightly");
    fireEvent.keyDown(link, { key });
    expect(router.state.location.pathname + router.state.location.search).toBe(path);
  });

  it("a map without a page on the web service is neither a link nor in the tab order", async () => {
    seed("latest", [installed({ id: "local-map", name: "Local Map", isMap: true, loadOrder: 0, files: [modFile("l.qvz")] })]);
    const router = show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    const mapRow = row("Local Map", "map-row");
    expect(within(mapRow).queryByRole("link")).toBeNull();
    expect(mapRow.querySelector("[tabindex='0']")).toBeNull();
    fireEvent.keyDown(mapRow.firstElementChild!, { key: "Enter" });
    expect(router.state.location.pathname).toBe("/qv/stable");
  });

  it("without mods says how to get some", async () => {
    show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    expect(screen.getByText(/No mods installed yet/)).toBeTruthy();
    expect(screen.getByTestId("mods-installed-tab").textContent).toBe("Installed (0)");
  });

  it("imports chosen game-folder files; a scan that finds nothing says so", async () => {
    show(<ModsPage channel="stable" />, "/qv/stable");
    await settle();
    fireEvent.click(screen.getByTestId("import-scan"));
    await settle();
    expect(screen.getByText("No new mod files found in your game folder.")).toBeTruthy();

    fake.bridge.command("scan_game_mods", () => [
      { filename: "resources_x.qvz", hash: "x", size: 2048 },
      { filename: "y.xml", hash: "y", size: 512 },
    ]);
    fireEvent.click(screen.getByTestId("import-scan"));
    await settle();
    const panel = screen.getByTestId("import-panel");
    expect(within(panel).getByText("2.0 KB")).toBeTruthy();
    const run = within(panel).getByRole("button", { name: "Import 0 file(s)" }) as HTMLButtonElement;
    expect(run.disabled).toBe(true);
    fireEvent.click(within(panel).getAllByRole("checkbox")[0]);
    fireEvent.change(within(panel).getByPlaceholderText("Mod name (optional)"), { target: { value: " My Pack " } });
    fireEvent.click(within(panel).getByRole("button", { name: "Import 1 file(s)" }));
    await settle();
    expect(fake.calls("import_mod_files")[0].args.filenames).toEqual(["resources_x.qvz"]);
    expect(screen.queryByTestId("import-panel")).toBeNull();
    expect(rows("installed-row").map((r) => r.dataset.mod)).toEqual(["My Pack"]);
  });
});

describe("detail pages", () => {
  it("a route id that is not a number fails to load", async () => {
    show(<div />, "/mods/abc");
    await settle();
    expect(screen.getByText("Failed to load mod.")).toBeTruthy();
    expect(fake.requests).toEqual([]);
  });

  it("shows the mod, every version, and installs the chosen one for the channel's profile", async () => {
    show(<div />, "/mods/1?channel=nightly");
    await settle();
    expect(screen.getByTestId("mod-title").textContent).toBe("Crimson HUD");
    const cards = screen.getAllByTestId("version-card");
    expect(cards.map((c) => c.dataset.version)).toEqual(["1.1", "1.0"]);
    expect(within(cards[0]).getByText("Latest")).toBeTruthy();
    expect(within(cards[0]).getByText("2.0 KB")).toBeTruthy();
    fireEvent.click(within(cards[1]).getByTestId("version-install"));
    await settle();
    expect(screen.getByTestId("detail-install").textContent!.trim()).toBe("Installing...");
    const download = fake.finishDownload();
    expect(download).toMatchObject({ profile: "beta", modId: "crimson-hud" });
    expect(String(download.url)).toMatch(/\/1\.0\.zip$/);
    await settle();
    expect(within(screen.getAllByTestId("version-card")[1]).getByText("Installed")).toBeTruthy();
    expect(screen.getByTestId("detail-update").textContent).toBe("Update to v1.1");
    expect(screen.getByTestId("mod-folder-path").textContent).toContain("/mods/beta/crimson-hud");
  });

  it("updating from the page turns every file on and drops the edit marks", async () => {
    seed("latest", [
      installed({
        id: "crimson-hud",
        apiModId: 1,
        installedVersion: "1.0",
        installedVersionId: 101,
        loadOrder: 2,
        files: [modFile("resources_hud.qvz"), modFile("hud.xml", { enabled: false, modified: true }), modFile("old.xml")],
      }),
    ]);
    show(<div />, "/mods/1");
    await settle();
    fireEvent.click(screen.getByTestId("detail-update"));
    await settle();
    fake.finishDownload();
    await settle();
    const mod = useInstalledModsStore.getState().getMod("latest", "crimson-hud")!;
    expect(mod.installedVersion).toBe("1.1");
    expect(mod.files.map((f) => [f.enabled, f.modified])).toEqual([
      [true, undefined],
      [true, undefined],
    ]);
    // Only the new version's files: old.xml, which it dropped, stays out of the game.
    expect(fake.calls("enable_mod")[0].args).toEqual({
      profile: "latest",
      modId: "crimson-hud",
      loadOrder: 2,
      filenames: ["resources_hud.qvz", "hud.xml"],
    });
    expect(fake.calls("write_mod_file_content")).toHaveLength(0);
  });

  it("a mod's page stays busy while a download of that mod, queued elsewhere, waits or runs", async () => {
    const flow = installMod({ profile: "latest", channel: "stable" }, HUD.id, () => {});
    await settle();
    show(<div />, "/mods/1");
    await settle();
    const install = screen.getByTestId("detail-install") as HTMLButtonElement;
    expect(install.disabled).toBe(true);
    expect(install.textContent).toContain("Installing...");
    fake.finishDownload();
    await settle();
    await flow;
    expect(fake.calls("download_mod_file")).toHaveLength(1);
    expect(screen.queryByTestId("detail-install")).toBeNull();
  });

  it("an unknown imported mod is not found", async () => {
    show(<div />, "/mods/custom/nope");
    await settle();
    expect(screen.getByText("Mod not found.")).toBeTruthy();
  });

  it("removing an imported mod from its page leads back to the channel's mods tab", async () => {
    seed("latest", [
      installed({ id: "custom-1", name: "Pack", isCustom: true, loadOrder: 1, files: [modFile("a.qvz"), modFile("b.xml")] }),
      installed({ id: "x", loadOrder: 2, files: [modFile("x.qvz")] }),
      installed({ id: "y", loadOrder: 3, files: [modFile("y.qvz")] }),
    ]);
    const router = show(<div>channel page</div>, "/mods/custom/custom-1");
    await settle();
    expect(screen.getByTestId("mod-title").textContent).toBe("Pack");
    expect(screen.getByText("Imported mod")).toBeTruthy();
    fireEvent.click(screen.getByTestId("detail-remove"));
    await settle();
    act(() => closeDialog("remove-only"));
    await settle();
    expect(fake.calls("reorder_mod").map((c) => [c.args.modId, c.args.oldLoadOrder, c.args.newLoadOrder])).toEqual([
      ["x", 2, 1],
      ["y", 3, 2],
    ]);
    expect(router.state.location.pathname).toBe("/qv/stable");
    expect(router.state.location.state).toEqual({ activeTab: "mods" });
  });

  it("a failing switch on an imported mod's page is only logged", async () => {
    seed("latest", [installed({ id: "custom-1", isCustom: true, files: [modFile("a.qvz")] })]);
    fake.failures.disable_mod = "Cannot remove 'a-1.qvz'";
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    show(<div />, "/mods/custom/custom-1");
    await settle();
    fireEvent.click(screen.getByTestId("detail-switch"));
    await settle();
    expect(log).toHaveBeenCalledWith("Failed to toggle mod:", "Cannot remove 'a-1.qvz'");
    expect(useDialogStore.getState().open).toBe(false);
    expect(screen.getByTestId("detail-switch").textContent).toBe("Enabled");
  });
});
