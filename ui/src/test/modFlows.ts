// What the mods flows' tests share: the context they run in, three web-API mods (a
// UI mod, a map and a tool), a fresh fake launcher that knows them before each test,
// and a few readings of the stores and of the commands called.
import { fireEvent, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import { useDialogStore } from "../dialogs";
import type { ModsContext } from "../mods/flows/operations";
import { useInstalledModsStore } from "../mods/installedModsStore";
import { useDownloadHistoryStore } from "../tasks/historyStore";
import { settle } from "./gameBridge";
import { FakeMods, file, resetModsStores, TAGS, type FakeMod } from "./modsBridge";

export const ctx: ModsContext = { profile: "latest", channel: "stable" };
export const store = () => useInstalledModsStore.getState();
export const dialog = () => useDialogStore.getState();
export const history = () => useDownloadHistoryStore.getState().entries;

export const HUD: FakeMod = {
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
export const ARENA: FakeMod = {
  id: 2,
  slug: "arena",
  name: "Arena",
  author: "Mara",
  tags: [TAGS.maps],
  releases: [{ id: 201, version: "2.0", files: [file("arena.qvz", "h-arena"), file("arena.xml", "h-arena-xml")] }],
};
export const TOOLS: FakeMod = {
  id: 4,
  slug: "replay-tools",
  name: "Replay Tools",
  author: "Tobin",
  tags: [TAGS.tools],
  releases: [{ id: 402, version: "1.0", files: [file("replay-tools-1.0.tar.gz", "h-tools")] }],
};

/** The running test's fake launcher (`startFlowTest` makes it). */
export let fake: FakeMods;

/** Fake timers, empty stores and a fake launcher that knows the three mods: each test's start. */
export function startFlowTest(): void {
  vi.useFakeTimers();
  resetModsStores();
  fake = new FakeMods().add(HUD).add(ARENA).add(TOOLS);
}

/** Runs a flow through its download: the flow's promise, settled once the download was answered. */
export async function throughDownload<T>(flow: Promise<T>, downloads = 1): Promise<T> {
  for (let i = 0; i < downloads; i++) {
    await settle();
    fake.finishDownload();
  }
  await settle();
  return flow;
}

export const invokedAfter = (first: string, second: string) => {
  const names = fake.commandNames();
  return names.indexOf(first) >= 0 && names.indexOf(first) < names.lastIndexOf(second);
};

/**
 * Reads and closes every dialog the player is shown (through a rendered dialog
 * host), one after another, as the player would: the last button of each.
 */
export async function readDialogs(): Promise<string[]> {
  const seen: string[] = [];
  for (let shown = screen.queryByRole("dialog"); shown && seen.length < 5; shown = screen.queryByRole("dialog")) {
    seen.push(shown.textContent ?? "");
    const buttons = within(shown).getAllByRole("button");
    fireEvent.click(buttons[buttons.length - 1]);
    await settle();
  }
  return seen;
}
