// A fake launcher for the mods screens' tests: the community web API's mods list and
// details over the HTTP facility, and the native mods commands over an in-memory
// model of mod folders. Downloads wait until a test settles them.
import type { InstalledMod, InstalledModFile } from "../api";
import { siteUrl } from "../api";
import type { ModDetail, ModSummary, ModTag, ModVersion } from "../mods/modsApi";
import { useInstalledModsStore } from "../mods/installedModsStore";
import { resetModsOperations } from "../mods/flows/operations";
import { usePreferencesStore } from "../stores";
import type { FakeBridge } from "../shell/fakeBridge";
import { FakeGame, resetGameStores } from "./gameBridge";

export const TAGS: Record<string, ModTag> = {
  ui: { id: 1, name: "UI", color: "#4fc3f7", slug: "ui" },
  maps: { id: 2, name: "Maps", color: "#8bc34a", slug: "maps" },
  tools: { id: 3, name: "Tools", color: "#ffffff", slug: "tools" },
};

/** One package file as `extract_mod_package` reports it, with the hash `hash_file` answers. */
export interface PackageFile {
  filename: string;
  type: "qvz" | "xml" | "other";
  size: number;
  hash: string;
}

export interface FakeModRelease {
  id: number;
  version: string;
  files: PackageFile[];
}

export interface FakeMod {
  id: number;
  slug: string;
  name: string;
  author: string;
  tags: ModTag[];
  /** Newest first; the first is the latest. */
  releases: FakeModRelease[];
}

interface PendingDownload {
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export function file(filename: string, hash: string, size = 100): PackageFile {
  const lower = filename.toLowerCase();
  const type = lower.endsWith(".qvz") ? "qvz" : lower.endsWith(".xml") ? "xml" : "other";
  return { filename, type, size, hash };
}

export class FakeMods {
  readonly game = new FakeGame();
  readonly bridge: FakeBridge = this.game.bridge;
  mods: FakeMod[] = [];
  /** Commands that fail with this text, by name. */
  failures: Record<string, string> = {};
  /** Commands that do their work and tell this beside their answer, by name. */
  notices: Record<string, string> = {};
  /** What `enable_mod` answers (files it replaced). */
  replaced: string[] = [];
  /** Contents of mod files, by "modId/filename". */
  contents: Record<string, string> = {};
  /** Downloads wait here until `finishDownload`/`cancelDownload`. */
  downloads: PendingDownload[] = [];
  /** Requests made to the web API, as paths with their queries. */
  requests: string[] = [];
  /** Web API answers with this status instead. */
  httpStatus = 200;
  private extracted = new Map<string, PackageFile[]>();
  private hashes = new Map<string, string>();

  constructor() {
    const b = this.bridge;
    // Where a command's answer goes when it tells something beside it.
    const valueKeys: Record<string, string> = {
      enable_mod: "replaced",
      enable_mod_file: "replaced",
      import_mod_files: "files",
      write_mod_file_content: "hash",
    };
    const ok = (name: string, answer: (a: Record<string, unknown>) => unknown = () => null) =>
      b.command(name, (a) => {
        if (this.failures[name] !== undefined) throw this.failures[name];
        const value = answer(a);
        const notice = this.notices[name];
        if (notice === undefined) return value;
        return name in valueKeys ? { [valueKeys[name]]: value, notice } : { notice };
      });
    for (const name of [
      "save_mod_manifest",
      "reorder_mod",
      "restore_mod_filenames",
      "disable_mod",
      "disable_mod_file",
      "enable_map",
      "disable_map",
      "uninstall_map",
      "uninstall_mod",
      "delete_mod_files",
      "commit_mod_package",
      "discard_mod_package",
      "reveal_mod_folder",
    ]) {
      ok(name);
    }
    ok("enable_mod", () => this.replaced);
    ok("enable_mod_file", () => []);
    ok("get_mods_dir", (a) => `/mods/${String(a.profile)}`);
    ok("get_mod_folder_path", (a) => `/mods/${String(a.profile)}/${String(a.modId)}`);
    ok("extract_mod_package", (a) => {
      const files = this.extracted.get(`${String(a.modId)}/${String(a.archiveFilename)}`) ?? [];
      return files.map((f) => ({ filename: f.filename, file_type: f.type, size: f.size }));
    });
    ok("hash_file", (a) => {
      const hash = this.hashes.get(String(a.path));
      if (hash === undefined) throw `Failed to open file for hashing: ${String(a.path)}`;
      return hash;
    });
    ok("read_mod_file_content", (a) => this.contents[`${String(a.modId)}/${String(a.filename)}`] ?? "");
    ok("write_mod_file_content", (a) => {
      this.contents[`${String(a.modId)}/${String(a.filename)}`] = String(a.content);
      return `hash-of-${String(a.content).length}`;
    });
    ok("scan_game_mods", () => []);
    ok("import_mod_files", (a) =>
      (a.filenames as string[]).map((name) => ({
        filename: name,
        hash: `h-${name}`,
        type: name.split(".").pop()!.toLowerCase(),
        enabled: true,
        size: 10,
        modified: false,
      })),
    );
    b.command("download_mod_file", (args) => {
      const url = String(args.url);
      const fake = this.mods.find((m) => url.includes(`/downloads/${m.slug}/`));
      const release = fake?.releases.find((r) => url.endsWith(`/${r.version}.zip`));
      if (fake && release) {
        this.extracted.set(`${fake.slug}/${String(args.filename)}`, release.files);
        for (const f of release.files) if (f.hash) this.hashes.set(`/mods/${String(args.profile)}/${fake.slug}/.incoming/files/${f.filename}`, f.hash);
      }
      return new Promise((resolve, reject) => this.downloads.push({ args, resolve, reject }));
    });
    b.command("cancel_task", () => {
      this.cancelDownload();
      return null;
    });
    b.facility("http", "fetch", (args) => {
      const url = new URL(String(args.url));
      this.requests.push(url.pathname + url.search);
      if (this.httpStatus !== 200) return { url: url.href, status: this.httpStatus, headers: {}, body: "{}" };
      const answer = this.answer(url);
      return answer === undefined
        ? { url: url.href, status: 404, headers: {}, body: "{}" }
        : { url: url.href, status: 200, headers: {}, body: JSON.stringify(answer) };
    });
  }

  add(mod: FakeMod): this {
    this.mods.push(mod);
    return this;
  }

  summary(mod: FakeMod): ModSummary {
    return {
      id: mod.id,
      name: mod.name,
      author: mod.author,
      primaryImageUrl: null,
      isPinned: false,
      totalDownloads: 1000 - mod.id,
      latestVersion: mod.releases[0]?.version ?? "",
      tags: mod.tags,
    };
  }

  detail(mod: FakeMod): ModDetail {
    const versions: ModVersion[] = mod.releases.map((r, i) => ({
      id: r.id,
      version: r.version,
      isLatest: i === 0,
      downloadUrl: `downloads/${mod.slug}/${r.version}.zip`,
      fileName: `${mod.slug}-${r.version}.zip`,
      fileSize: 2048,
      downloadCount: 5,
      createdAt: "2025-11-15T18:30:00Z",
    }));
    return {
      id: mod.id,
      slug: mod.slug,
      name: mod.name,
      author: mod.author,
      description: `About ${mod.name}.`,
      tags: mod.tags,
      images: [],
      versions,
      totalDownloads: 1000 - mod.id,
      createdAt: "2025-09-01T10:00:00Z",
      updatedAt: "2025-11-15T18:30:00Z",
    };
  }

  private answer(url: URL): unknown {
    if (url.origin !== new URL(siteUrl).origin) return undefined;
    if (url.pathname === "/api/mods") {
      const size = Number(url.searchParams.get("pageSize") ?? 12);
      const items = this.mods.map((m) => this.summary(m));
      return { items: items.slice(0, size), totalCount: items.length };
    }
    const match = /^\/api\/mods\/(\d+)$/.exec(url.pathname);
    const mod = match && this.mods.find((m) => m.id === Number(match[1]));
    return mod ? this.detail(mod) : undefined;
  }

  /** Answers the oldest waiting download. */
  finishDownload(): Record<string, unknown> {
    const download = this.downloads.shift();
    if (!download) throw new Error("no download is waiting");
    download.resolve(`/mods/${String(download.args.profile)}/${String(download.args.modId)}/${String(download.args.filename)}`);
    return download.args;
  }

  cancelDownload(): void {
    this.downloads.shift()?.reject("CANCELLED");
  }

  calls(name: string) {
    return this.bridge.calls.filter((c) => c.name === name);
  }

  /** The names of the mods commands and web requests so far, in order. */
  commandNames(): string[] {
    return this.bridge.calls.filter((c) => c.kind === "invoke").map((c) => c.name);
  }
}

/** Empties the stores the mods screens use. */
export function resetModsStores(): void {
  resetGameStores();
  resetModsOperations();
  useInstalledModsStore.setState({ channels: {} });
  usePreferencesStore.setState({ skipOutdatedModsWarning: false });
}

/** An installed mod record with sensible defaults. */
export function installed(fields: Partial<InstalledMod> & { id: string }): InstalledMod {
  return {
    apiModId: null,
    name: fields.id,
    author: "Someone",
    installedVersion: "1.0",
    installedVersionId: null,
    enabled: true,
    loadOrder: 1,
    files: [],
    isCustom: false,
    isMap: false,
    installedAt: "2026-01-01T00:00:00.000Z",
    ...fields,
  };
}

export function modFile(filename: string, fields: Partial<InstalledModFile> = {}): InstalledModFile {
  const lower = filename.toLowerCase();
  const type = lower.endsWith(".qvz") ? "qvz" : lower.endsWith(".xml") ? "xml" : "other";
  return { filename, hash: `h-${filename}`, type, enabled: true, size: 100, ...fields };
}

/** Puts mods into the store for a profile. */
export function seed(profile: string, mods: InstalledMod[]): void {
  useInstalledModsStore.setState({ channels: { [profile]: { mods, ignoredFiles: [], lastSyncedAt: null } } });
}
