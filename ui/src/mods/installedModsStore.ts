// The installed mods of every profile: the interface's source of truth. The native
// side keeps a copy as "mods.json", which the pages overwrite after each change
// (`saveModManifest`); the store never reads it back.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { commands, type InstalledMod, type InstalledModFile, type ModManifest, type ProfileKey } from "../api";
import { showErrorDialog } from "../dialogs";
import type { ModTag } from "./modsApi";

export interface ProfileMods {
  mods: InstalledMod[];
  /** Game-folder file names to leave alone; nothing in the interface adds to it. */
  ignoredFiles: string[];
  lastSyncedAt: string | null;
}

const EMPTY: ProfileMods = Object.freeze({ mods: [], ignoredFiles: [], lastSyncedAt: null }) as ProfileMods;

export interface InstalledModsState {
  /** Keyed by profile key ("latest", "beta", "legacy"). */
  channels: Partial<Record<string, ProfileMods>>;
  getMods: (profile: string) => InstalledMod[];
  getMod: (profile: string, id: string) => InstalledMod | undefined;
  getModByApiId: (profile: string, apiModId: number) => InstalledMod | undefined;
  addMod: (profile: string, mod: InstalledMod) => void;
  removeMod: (profile: string, id: string) => void;
  setModEnabled: (profile: string, id: string, enabled: boolean) => void;
  setFileEnabled: (profile: string, id: string, filename: string, enabled: boolean) => void;
  setFileHash: (profile: string, id: string, filename: string, hash: string) => void;
  reorderMods: (profile: string, ids: string[]) => void;
  updateModVersion: (
    profile: string,
    id: string,
    version: string,
    versionId: number | null,
    files: InstalledModFile[],
  ) => void;
  toManifest: (profile: string) => ModManifest;
}

/** Exactly the twelve keys of an installed mod, in their order. */
function installedRecord(mod: InstalledMod): InstalledMod {
  return {
    id: mod.id,
    apiModId: mod.apiModId ?? null,
    name: mod.name,
    author: mod.author,
    installedVersion: mod.installedVersion,
    installedVersionId: mod.installedVersionId ?? null,
    enabled: mod.enabled,
    loadOrder: mod.loadOrder,
    files: mod.files,
    isCustom: mod.isCustom,
    isMap: mod.isMap ?? false,
    installedAt: mod.installedAt,
  };
}

/** A file counts as enabled unless it says otherwise (the manifest's default). */
export function isFileEnabled(file: InstalledModFile): boolean {
  return file.enabled !== false;
}

/** The renumbering after a removal: ordinary mods in the load order close the gap. */
export function renumberAfterRemoval(mods: InstalledMod[], removed: InstalledMod): InstalledMod[] {
  const rest = mods.filter((m) => m.id !== removed.id);
  if (removed.isMap || removed.loadOrder === 0) return rest;
  const ordered = rest
    .map((mod, index) => ({ mod, index }))
    .filter(({ mod }) => !mod.isMap && mod.loadOrder > 0)
    .sort((a, b) => a.mod.loadOrder - b.mod.loadOrder || a.index - b.index);
  const newOrder = new Map(ordered.map(({ mod }, i) => [mod.id, i + 1]));
  return rest.map((m) => (newOrder.has(m.id) && newOrder.get(m.id) !== m.loadOrder ? { ...m, loadOrder: newOrder.get(m.id)! } : m));
}

export const useInstalledModsStore = create<InstalledModsState>()(
  persist(
    (set, get) => {
      const entry = (profile: string): ProfileMods => get().channels[profile] ?? EMPTY;
      /** Replaces a profile's list with a new one; creates the entry on first change. */
      const change = (profile: string, edit: (mods: InstalledMod[]) => InstalledMod[]) =>
        set((s) => {
          const current = s.channels[profile] ?? EMPTY;
          return { channels: { ...s.channels, [profile]: { ...current, mods: edit(current.mods) } } };
        });
      const changeMod = (profile: string, id: string, edit: (mod: InstalledMod) => InstalledMod) =>
        change(profile, (mods) => mods.map((m) => (m.id === id ? edit(m) : m)));

      return {
        channels: {},
        getMods: (profile) => entry(profile).mods,
        getMod: (profile, id) => entry(profile).mods.find((m) => m.id === id),
        getModByApiId: (profile, apiModId) => entry(profile).mods.find((m) => m.apiModId === apiModId),
        addMod: (profile, mod) => change(profile, (mods) => [...mods, installedRecord(mod)]),
        removeMod: (profile, id) =>
          change(profile, (mods) => {
            const removed = mods.find((m) => m.id === id);
            return removed ? renumberAfterRemoval(mods, removed) : mods;
          }),
        setModEnabled: (profile, id, enabled) =>
          changeMod(profile, id, (m) => ({ ...m, enabled, files: m.files.map((f) => ({ ...f, enabled })) })),
        setFileEnabled: (profile, id, filename, enabled) =>
          changeMod(profile, id, (m) => {
            const files = m.files.map((f) => (f.filename === filename ? { ...f, enabled } : f));
            return { ...m, files, enabled: files.some(isFileEnabled) };
          }),
        setFileHash: (profile, id, filename, hash) =>
          changeMod(profile, id, (m) => ({
            ...m,
            files: m.files.map((f) => (f.filename === filename ? { ...f, hash, modified: true } : f)),
          })),
        reorderMods: (profile, ids) =>
          change(profile, (mods) =>
            mods.map((m) => {
              const position = ids.indexOf(m.id);
              return position < 0 || m.loadOrder === position + 1 ? m : { ...m, loadOrder: position + 1 };
            }),
          ),
        updateModVersion: (profile, id, version, versionId, files) =>
          changeMod(profile, id, (m) => ({ ...m, installedVersion: version, installedVersionId: versionId, files })),
        toManifest: (profile) => {
          const { mods, ignoredFiles } = entry(profile);
          return { version: 1, mods, ignoredFiles };
        },
      };
    },
    {
      name: "installed-mods",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: ({ channels }) => ({ channels }),
    },
  ),
);

/** Puts mods back at the load orders they had (by id): the undo of a failed reordering, gaps included. */
export function restoreLoadOrders(profile: string, orders: ReadonlyMap<string, number>): void {
  useInstalledModsStore.setState((s) => {
    const current = s.channels[profile];
    if (!current) return s;
    const mods = current.mods.map((m) => {
      const order = orders.get(m.id);
      return order === undefined || order === m.loadOrder ? m : { ...m, loadOrder: order };
    });
    return { channels: { ...s.channels, [profile]: { ...current, mods } } };
  });
}

/**
 * Writes the profile's manifest, read after the change, to "mods.json". A failure
 * is shown; the store keeps the change and the next successful save replaces the file.
 */
export async function saveModManifest(profile: ProfileKey): Promise<void> {
  const manifest = useInstalledModsStore.getState().toManifest(profile);
  try {
    await commands.save_mod_manifest({ profile, manifest });
  } catch (e) {
    void showErrorDialog(e);
  }
}

/** A web-API mod is a map when one of its tags is the "maps" tag. */
export function isMapMod(tags: readonly Pick<ModTag, "slug">[] | null | undefined): boolean {
  return (tags ?? []).some((t) => t.slug === "maps");
}

/** A tool has files but no game archive: nothing of it goes into the load order. */
export function isToolMod(files: readonly Pick<InstalledModFile, "type">[] | null | undefined): boolean {
  return !!files && files.length > 0 && !files.some((f) => f.type === "qvz");
}
