import { act, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { DialogHost, useDialogStore } from "../dialogs";
import { GameState } from "../game/gameState";
import { useGameController } from "../game/GameController";
import { outdatedModsGate } from "../game/outdatedModsGate";
import { releaseFor } from "../game/releases";
import { usePreferencesStore } from "../stores";
import { settle } from "../test/gameBridge";
import { FakeMods, file, installed, modFile, resetModsStores, seed, TAGS, type FakeMod } from "../test/modsBridge";
import { useInstalledModsStore } from "./installedModsStore";
import { checkOutdatedMods, OutdatedModsDialog } from "./outdatedMods";

const mod = (id: number, latest: string): FakeMod => ({
  id,
  slug: `mod-${id}`,
  name: `Mod ${id}`,
  author: "A",
  tags: [TAGS.ui],
  releases: latest === "" ? [] : [{ id: id * 10, version: latest, files: [file(`m${id}.qvz`, `h-${id}-${latest}`)] }],
});

let fake: FakeMods;

beforeEach(() => {
  vi.useFakeTimers();
  resetModsStores();
  fake = new FakeMods();
});

describe("the check", () => {
  it("asks nothing while no installed mod comes from the web service", async () => {
    seed("latest", [installed({ id: "custom-1", isCustom: true })]);
    expect(await checkOutdatedMods("latest")).toEqual([]);
    expect(fake.requests).toEqual([]);
  });

  it("reports every difference of version text, in store order", async () => {
    for (const [id, latest] of [[1, "1.10"], [2, "1.0"], [3, "2.0"], [4, ""]] as const) fake.add(mod(id, latest));
    seed("latest", [
      installed({ id: "a", apiModId: 1, installedVersion: "1.2" }),
      installed({ id: "b", apiModId: 2, installedVersion: "1.1" }),
      installed({ id: "c", apiModId: 3, installedVersion: "2.0" }),
      installed({ id: "d", apiModId: 4, installedVersion: "0.1" }),
      installed({ id: "e", apiModId: 99, installedVersion: "0.1" }),
    ]);
    const outdated = await checkOutdatedMods("latest");
    expect(outdated.map((o) => [o.mod.id, o.latestVersion, o.apiModId])).toEqual([
      ["a", "1.10", 1],
      ["b", "1.0", 2],
    ]);
    expect(fake.requests).toEqual(["/api/mods?page=1&pageSize=500&sortBy=downloads&sortDesc=true"]);
  });

  it("a failed request is silent and reports nothing", async () => {
    fake.httpStatus = 502;
    seed("latest", [installed({ id: "a", apiModId: 1 })]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await checkOutdatedMods("latest")).toEqual([]);
    expect(warn).toHaveBeenCalledWith("Failed to check for outdated mods:", expect.anything());
  });
});

describe("the warning before play", () => {
  beforeEach(() => {
    fake.add(mod(1, "1.1")).add(mod(2, "3.0"));
    seed("latest", [
      installed({ id: "mod-1", apiModId: 1, name: "Mod 1", installedVersion: "1.0", files: [modFile("m1.qvz", { hash: "h-1-1.0" })] }),
      installed({ id: "mod-2", apiModId: 2, name: "Mod 2", installedVersion: "2.0", loadOrder: 2, files: [modFile("m2.qvz", { hash: "h-2-2.0" })] }),
    ]);
    render(<DialogHost />);
  });

  const dialog = () => screen.getByRole("dialog");
  const button = (name: string) => within(dialog()).getByRole("button", { name }) as HTMLButtonElement;

  it("is skipped entirely while turned off", async () => {
    usePreferencesStore.setState({ skipOutdatedModsWarning: true });
    expect(await outdatedModsGate("latest", "stable")).toBe(true);
    expect(fake.requests).toEqual([]);
  });

  it("cancel stops the launch and never turns the warning off", async () => {
    const gate = outdatedModsGate("latest", "stable");
    await settle();
    expect(dialog().textContent).toContain("Outdated Mods Detected");
    expect(screen.getAllByTestId("outdated-mod").map((r) => r.textContent?.split("Update")[0])).toEqual([
      "Mod 11.0 \u2192 1.1",
      "Mod 22.0 \u2192 3.0",
    ]);
    fireEvent.click(within(dialog()).getByRole("checkbox"));
    fireEvent.click(button("Cancel"));
    expect(await gate).toBe(false);
    expect(usePreferencesStore.getState().skipOutdatedModsWarning).toBe(false);
  });

  it("play anyway with the box ticked goes on and turns the warning off", async () => {
    const gate = outdatedModsGate("latest", "stable");
    await settle();
    fireEvent.click(within(dialog()).getByRole("checkbox"));
    fireEvent.click(button("Play Anyway"));
    expect(await gate).toBe(true);
    expect(usePreferencesStore.getState().skipOutdatedModsWarning).toBe(true);
  });

  it("updating every mod turns Play Anyway into Play; the buttons wait while an update runs", async () => {
    const gate = outdatedModsGate("latest", "stable");
    await settle();
    fireEvent.click(button("Update All"));
    await settle();
    expect(button("Play Anyway").disabled).toBe(true);
    expect(button("Cancel").disabled).toBe(true);
    expect(dialog().textContent).toContain("Updating...");
    fake.finishDownload();
    await settle();
    fake.finishDownload();
    await settle();
    expect(screen.getAllByText("Updated")).toHaveLength(2);
    expect(within(dialog()).queryByRole("button", { name: "Update All" })).toBeNull();
    expect(fake.calls("download_mod_file").map((c) => c.args.modId)).toEqual(["mod-1", "mod-2"]);
    expect(useInstalledModsStore.getState().getMods("latest").map((m) => m.installedVersion)).toEqual(["1.1", "3.0"]);
    fireEvent.click(button("Play"));
    expect(await gate).toBe(true);
    expect(usePreferencesStore.getState().skipOutdatedModsWarning).toBe(false);
  });

  it.each([
    ["its download removed", undefined],
    ["its download that could not be removed", "Failed to discard mod package.\nPermission denied (os error 13)"],
  ])("an update that duplicates another mod shows the notice and stays updatable: %s", async (_, discardFailure) => {
    // Mod 2's new archive is Mod 1's file, byte for byte.
    fake.mods[1].releases = [
      { id: 30, version: "3.0", files: [file("m2.qvz", "h-1-1.0")] },
      { id: 20, version: "2.0", files: [file("m2.qvz", "h-2-2.0")] },
    ];
    useInstalledModsStore.getState().updateModVersion("latest", "mod-2", "2.0", 20, [modFile("m2.qvz", { hash: "h-2-2.0" })]);
    if (discardFailure) fake.failures.discard_mod_package = discardFailure;
    const gate = outdatedModsGate("latest", "stable");
    await settle();
    fireEvent.click(within(screen.getAllByTestId("outdated-mod")[1]).getByRole("button", { name: "Update" }));
    await settle();
    fake.finishDownload();
    await settle();
    expect(fake.calls("discard_mod_package").map((c) => c.args.modId)).toEqual(["mod-2"]); // the installed version never left
    expect(fake.downloads).toHaveLength(0);
    // The notice shows inside this dialog, which no other dialog can cover; the item is offered again.
    const row = screen.getAllByTestId("outdated-mod")[1];
    expect(row.textContent).toContain("Mod 2 was not installed because identical files are already present in the local mod Mod 1.");
    expect(within(row).queryByTestId("outdated-error")?.textContent).toBe(discardFailure);
    expect(useDialogStore.getState().content).toBe(OutdatedModsDialog);
    expect(within(row).getByRole("button", { name: "Update" })).toBeTruthy();
    expect(useInstalledModsStore.getState().getMod("latest", "mod-2")!.installedVersion).toBe("2.0");
    expect(fake.calls("save_mod_manifest")).toHaveLength(0);
    fireEvent.click(button("Cancel"));
    expect(await gate).toBe(false);
  });

  const item = (i: number) => screen.getAllByTestId("outdated-mod")[i];
  const updateItem = async (i: number) => {
    fireEvent.click(within(item(i)).getByRole("button", { name: "Update" }));
    await settle();
  };

  it("a failed download is shown inside the dialog and the item can be tried again", async () => {
    const gate = outdatedModsGate("latest", "stable");
    await settle();
    await updateItem(0);
    fake.downloads.shift()!.reject("Download failed with HTTP status 503 for `x`.");
    await settle();
    expect(useDialogStore.getState().content).toBe(OutdatedModsDialog);
    expect(within(item(0)).getByTestId("outdated-error").textContent).toBe("Download failed with HTTP status 503 for `x`.");
    expect(within(item(0)).getByRole("button", { name: "Update" })).toBeTruthy();
    fireEvent.click(button("Cancel"));
    expect(await gate).toBe(false);
  });

  it("shows what an update told about the player's files, then the files it replaced, inside the dialog", async () => {
    fake.replaced = ["m1.xml"];
    fake.notices.disable_mod = "The file that 'm1.xml' replaced is back as 'm1.xml.original'.";
    const gate = outdatedModsGate("latest", "stable");
    await settle();
    await updateItem(0);
    fake.finishDownload();
    await settle();
    expect(within(item(0)).getByTestId("outdated-game-files").textContent).toBe(
      "The file that 'm1.xml' replaced is back as 'm1.xml.original'.",
    );
    expect(within(item(0)).getByTestId("conflict-files").textContent).toBe("m1.xml");
    expect(within(item(0)).getByText("Updated")).toBeTruthy();
    fireEvent.click(button("Play Anyway"));
    expect(await gate).toBe(true);
  });

  it("shows the download's progress and cancels it there; Escape waits while it runs", async () => {
    const gate = outdatedModsGate("latest", "stable");
    await settle();
    await updateItem(0);
    expect(within(item(0)).getByTestId("outdated-progress").textContent).toContain("Updating...");

    fireEvent.keyDown(dialog(), { key: "Escape" });
    await settle();
    expect(useDialogStore.getState().open).toBe(true);
    expect(fake.downloads).toHaveLength(1);

    fireEvent.click(within(item(0)).getByRole("button", { name: "Cancel download" }));
    await settle();
    expect(fake.calls("cancel_task")).toHaveLength(1);
    expect(within(item(0)).getByRole("button", { name: "Update" })).toBeTruthy();
    expect(useInstalledModsStore.getState().getMod("latest", "mod-1")!.installedVersion).toBe("1.0");

    fireEvent.keyDown(dialog(), { key: "Escape" });
    expect(await gate).toBe(false);
  });

  it("play asks first; cancel keeps the state and launches nothing; don't-warn and play launches", async () => {
    fake.game.installed.latest = true;
    fake.game.recorded.latest = "1.0.4.2";
    const { result } = renderHook(() => useGameController(releaseFor("stable"), "stable"));
    await settle();
    expect(result.current.state).toBe(GameState.AVAILABLE);

    let play = result.current.play();
    await settle();
    fireEvent.click(button("Cancel"));
    await act(() => play);
    expect(result.current.state).toBe(GameState.AVAILABLE);
    expect(fake.calls("launch")).toHaveLength(0);

    play = result.current.play();
    await settle();
    fireEvent.click(within(dialog()).getByRole("checkbox"));
    fireEvent.click(button("Play Anyway"));
    await act(() => play);
    await settle();
    expect(fake.calls("launch")).toHaveLength(1);
    expect(usePreferencesStore.getState().skipOutdatedModsWarning).toBe(true);
    expect(useDialogStore.getState().open).toBe(false);
  });
});
