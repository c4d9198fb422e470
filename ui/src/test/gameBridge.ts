// A fake native game side for the game screens' tests: installed profiles,
// recorded and remote versions, and long operations that a test settles itself.
import { act } from "@testing-library/react";
import { vi } from "vitest";
import type { UntoldGameFiles } from "../api";
import { GameState, releaseInfoCache, useGameStateStore } from "../game";
import { preparingDownloads } from "../game/controller/download";
import { announcedUpdates } from "../game/controller/status";
import { useVerificationWarningStore } from "../game/verificationWarning";
import type { FakeBridge } from "../shell/fakeBridge";
import { useDownloadHistoryStore } from "../tasks/historyStore";
import { useProgressStore } from "../tasks/progressStore";
import { useQueueStore } from "../tasks/queueStore";
import { useDialogStore } from "../dialogs";
import { healthyBridge } from "./bridge";

export const LONG_OPERATIONS = ["download_and_install", "patch_update", "uninstall"] as const;
export type LongOperation = (typeof LONG_OPERATIONS)[number];

interface PendingOperation {
  name: LongOperation;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export class FakeGame {
  readonly bridge: FakeBridge;
  installed: Record<string, boolean> = {};
  recorded: Record<string, string | null> = {};
  remote: Record<string, string> = { latest: "1.0.4.2", beta: "1.1.0.7", legacy: "0.9.8.1" };
  osType = "Linux";
  initialized = true;
  running = new Set<string>();
  verifyAnswer: boolean | string = false;
  /** What `untold_game_files` answers next (then nothing: it counts as told), or the error it fails with. */
  untold: UntoldGameFiles | string = { changed: [], setAside: [] };
  pending: PendingOperation[] = [];

  constructor() {
    const profileOf = (args: Record<string, unknown>) => String(args.profile);
    this.bridge = healthyBridge()
      .facility("os", "type", () => this.osType)
      .command("get_installed_version", (a) => this.recorded[profileOf(a)] ?? null)
      .command("get_install_path", (a) => `/games/${profileOf(a)}`)
      .command("get_profile_location", (a) => `/games/${profileOf(a)}`)
      .command("get_download_location", () => "/games")
      .command("set_profile_location", () => null)
      .command("set_download_location", () => {
        this.initialized = true;
        return null;
      })
      .command("fetch_remote_version", (a) => {
        const url = String(a.versionUrl);
        const profile = Object.keys(this.remote).find((p) => url.includes(`/${p}/version.txt`));
        if (!profile) throw `Failed to fetch remote version from \`${url}\`.`;
        return this.remote[profile];
      })
      .command("fetch_last_modified", () => "Thu, 01 Jan 2026 00:00:00 GMT")
      .command("exists", (a) => this.installed[profileOf(a)] ?? false)
      .command("untold_game_files", () => {
        const untold = this.untold;
        if (typeof untold === "string") throw untold;
        this.untold = { changed: [], setAside: [] };
        return untold;
      })
      .command("is_initialized", () => this.initialized)
      .command("set_tray_play_enabled", () => null)
      .command("is_game_running", (a) => this.running.has(profileOf(a)))
      .command("verify_files", () => {
        if (typeof this.verifyAnswer === "string") throw this.verifyAnswer;
        return this.verifyAnswer;
      })
      .command("launch", (a) => {
        this.running.add(profileOf(a));
        return null;
      })
      .command("stop_game", (a) => {
        this.running.delete(profileOf(a));
        return null;
      })
      .command("save_installed_version", (a) => {
        this.recorded[profileOf(a)] = String(a.version);
        return null;
      })
      .command("detect_installed_version", (a) => this.recorded[profileOf(a)] ?? null)
      .command("reveal_folder", () => null)
      .command("cancel_task", () => {
        const running = this.pending[0];
        if (running) this.settle(running.name, { error: "CANCELLED" });
        return null;
      })
      .command("show_notification", () => null)
      .command("ms_authenticate", () => ({ cookie: "c00k1e", accountId: 42 }));
    for (const name of LONG_OPERATIONS) {
      this.bridge.command(
        name,
        (args) => new Promise((resolve, reject) => this.pending.push({ name, args, resolve, reject })),
      );
    }
  }

  /** Settles the oldest pending call of a long operation. */
  settle(name: LongOperation, outcome: { value?: unknown; error?: unknown } = {}): Record<string, unknown> {
    const index = this.pending.findIndex((p) => p.name === name);
    if (index < 0) throw new Error(`no pending ${name}`);
    const [op] = this.pending.splice(index, 1);
    if ("error" in outcome) op.reject(outcome.error);
    else op.resolve(outcome.value ?? null);
    return op.args;
  }

  calls(name: string) {
    return this.bridge.calls.filter((c) => c.name === name);
  }

  emit(event: string, payload: unknown) {
    act(() => this.bridge.emit(event, payload));
  }
}

/** Empties every in-memory store the game screens share. */
export function resetGameStores(): void {
  useGameStateStore.setState({ states: {} });
  releaseInfoCache.clear();
  announcedUpdates.clear();
  preparingDownloads.clear();
  useVerificationWarningStore.setState({ warnings: {} });
  useQueueStore.setState({ tasks: new Set() });
  useProgressStore.setState({ records: {} });
  useDownloadHistoryStore.setState({ entries: [] });
  useDialogStore.setState({ open: false, content: null, props: {}, output: undefined });
}

/** Lets pending promises and zero-delay timers run (fake timers). */
export const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

export { GameState };
