// Before play and join: which installed mods have a newer version on the web
// service, and the dialog that lists them, updates them and lets the launch go on.
import { getJson, type ChannelKey, type InstalledMod, type ProfileKey } from "../api";
import { Button, ButtonColor, CheckIcon, MarkupText, Spinner, WarningIcon } from "../components";
import { BaseDialog, closeDialog, dialogStyles, openDialog, type DialogIconClass } from "../dialogs";
import i18n from "../i18n";
import { errorText } from "../lib/errors";
import { cancelQueuedTask, taskQueue } from "../tasks/queue";
import { ProgressText } from "../tasks/ProgressText";
import { useTaskProgress } from "../tasks/progressStore";
import { GameFilesNotice } from "./GameFilesNotice";
import { useInstalledModsStore } from "./installedModsStore";
import type { ModNotice } from "./flows/operations";
import { updateInstalledMod } from "./flows/update";
import { modsApiUrl, type ModsListAnswer } from "./modsApi";
import type { ModTask } from "./ModTask";
import styles from "./ModDialogs.module.css";

export interface OutdatedMod {
  mod: InstalledMod;
  latestVersion: string;
  apiModId: number;
}

export interface OutdatedModsAnswer {
  action: "play" | "cancel";
  dontShowAgain: boolean;
}

/** Only this many mods, by downloads, are compared. */
const COMPARED_MODS = 500;

/** The installed web-API mods of a profile whose listed latest version differs from the installed one. */
export async function checkOutdatedMods(profile: ProfileKey): Promise<OutdatedMod[]> {
  const mods = useInstalledModsStore
    .getState()
    .getMods(profile)
    .filter((m) => m.apiModId !== null && m.apiModId !== undefined);
  if (mods.length === 0) return [];
  try {
    const params = new URLSearchParams({
      page: "1",
      pageSize: String(COMPARED_MODS),
      sortBy: "downloads",
      sortDesc: "true",
    });
    const list = await getJson<ModsListAnswer>(`${modsApiUrl}?${params.toString()}`);
    const latest = new Map(list.items.map((item) => [item.id, item.latestVersion]));
    const outdated: OutdatedMod[] = [];
    for (const mod of mods) {
      const version = latest.get(mod.apiModId as number);
      // Any difference counts: version texts are not compared by size.
      if (version && version !== mod.installedVersion) {
        outdated.push({ mod, latestVersion: version, apiModId: mod.apiModId as number });
      }
    }
    return outdated;
  } catch (e) {
    console.warn("Failed to check for outdated mods:", e);
    return [];
  }
}

export interface OutdatedModsDialogProps {
  outdatedMods: OutdatedMod[];
  profile: ProfileKey;
  channel: ChannelKey;
}

interface OutdatedModsDialogState {
  dontShowAgain: boolean;
  updatingIds: ReadonlySet<number>;
  updatedIds: ReadonlySet<number>;
  updatingAll: boolean;
  /** What each item's last update told (failures, refusals, replaced files), by web-API id. */
  notices: Readonly<Record<number, readonly ModNotice[]>>;
  /** The download of each item being updated, by web-API id. */
  tasks: Readonly<Record<number, ModTask>>;
}

const t = (key: string, options: Record<string, unknown> = {}) => i18n.t(key, { ns: "dialogs", ...options });

/** An item's running update: the download's progress, and its cancel while it is queued. */
function UpdateProgress({ task }: { task: ModTask | undefined }) {
  const progress = useTaskProgress(task?.taskUUID);
  const queued = taskQueue.useQueue();
  const downloading = task !== undefined && queued.has(task);
  return (
    <span className={styles.outdatedBusy} data-testid="outdated-progress">
      <Spinner size={12} /> {t("outdated_mods_updating")}
      {downloading && progress && <ProgressText progress={progress} />}
      {downloading && (
        <Button color={ButtonColor.GRAY} compact onClick={() => cancelQueuedTask(task)}>
          {i18n.t("cancel_download", { ns: "mods" })}
        </Button>
      )}
    </span>
  );
}

/** What an update told, shown in the dialog: no second dialog can open over this one. */
function Notice({ notice }: { notice: ModNotice }) {
  if (notice.kind === "error") {
    return (
      <pre className={dialogStyles.errorBox} data-testid="outdated-error">
        {errorText(notice.error)}
      </pre>
    );
  }
  if (notice.kind === "already-installed") {
    const { modName, existingModName, removalError, told } = notice;
    return (
      <>
        <MarkupText as="p" i18nKey="already_installed_body" values={{ modName, existingModName }} />
        {removalError !== undefined && <Notice notice={{ kind: "error", error: removalError }} />}
        {told !== undefined && <Notice notice={{ kind: "game-files", lines: told }} />}
      </>
    );
  }
  if (notice.kind === "game-files") {
    return (
      <GameFilesNotice lines={notice.lines} testId="outdated-game-files" />
    );
  }
  const one = notice.files.length === 1;
  return (
    <>
      <p>{t(one ? "file_conflict_files_singular" : "file_conflict_files_plural")}</p>
      <pre className={styles.fileList} data-testid="conflict-files">
        {notice.files.join("\n")}
      </pre>
    </>
  );
}

export class OutdatedModsDialog extends BaseDialog<OutdatedModsDialogProps, OutdatedModsDialogState> {
  state: OutdatedModsDialogState = {
    dontShowAgain: false,
    updatingIds: new Set(),
    updatedIds: new Set(),
    updatingAll: false,
    notices: {},
    tasks: {},
  };

  private mounted = false;

  /** Escape would close the dialog while a download goes on: held back while an update runs. */
  private holdEscape = (e: KeyboardEvent) => {
    if (e.key === "Escape" && this.busy) {
      e.stopPropagation();
      e.preventDefault();
    }
  };

  componentDidMount() {
    this.mounted = true;
    window.addEventListener("keydown", this.holdEscape, true);
  }

  componentWillUnmount() {
    this.mounted = false;
    window.removeEventListener("keydown", this.holdEscape, true);
  }

  private setIds(edit: (s: OutdatedModsDialogState) => Partial<OutdatedModsDialogState>) {
    if (this.mounted) this.setState((s) => edit(s) as OutdatedModsDialogState);
  }

  private get busy(): boolean {
    return this.state.updatingIds.size > 0 || this.state.updatingAll;
  }

  private get allUpdated(): boolean {
    return this.props.outdatedMods.every((item) => this.state.updatedIds.has(item.apiModId));
  }

  /** Updates one mod; a failed update leaves its button for another try. */
  updateOne = async (item: OutdatedMod): Promise<void> => {
    const id = item.apiModId;
    if (this.state.updatingIds.has(id) || this.state.updatedIds.has(id)) return;
    this.setIds((s) => ({ updatingIds: new Set([...s.updatingIds, id]), notices: { ...s.notices, [id]: [] } }));
    const { profile, channel } = this.props;
    // The store may hold a newer record than the list did when the dialog opened.
    const mod = useInstalledModsStore.getState().getMod(profile, item.mod.id) ?? item.mod;
    const result = await updateInstalledMod(
      { profile, channel },
      mod,
      {
        notify: async (notice) => this.setIds((s) => ({ notices: { ...s.notices, [id]: [...(s.notices[id] ?? []), notice] } })),
        onQueued: (task) => this.setIds((s) => ({ tasks: { ...s.tasks, [id]: task } })),
      },
    );
    if (!result.ok && result.reason === "detail") console.warn("Failed to update mod:", result.error);
    this.setIds((s) => {
      const updatingIds = new Set(s.updatingIds);
      updatingIds.delete(id);
      const tasks = { ...s.tasks };
      delete tasks[id];
      return result.ok ? { updatingIds, tasks, updatedIds: new Set([...s.updatedIds, id]) } : { updatingIds, tasks };
    });
  };

  updateAll = async () => {
    if (this.state.updatingAll) return;
    this.setIds(() => ({ updatingAll: true }));
    for (const item of this.props.outdatedMods) {
      if (!this.mounted) return;
      if (!this.state.updatedIds.has(item.apiModId)) await this.updateOne(item);
    }
    this.setIds(() => ({ updatingAll: false }));
  };

  getTitle() {
    return t("outdated_mods_title");
  }

  getIcon() {
    return <WarningIcon />;
  }

  getIconClass(): DialogIconClass {
    return "warning";
  }

  /** A short window scrolls the list, never the buttons out of view. */
  scrollsContents(): boolean {
    return true;
  }

  getInnerContents() {
    const { updatingIds, updatedIds, notices, tasks } = this.state;
    const busy = this.busy;
    return (
      <>
        <p>{t("outdated_mods_body")}</p>
        <ul className={styles.outdatedList} data-testid="outdated-mods">
          {this.props.outdatedMods.map((item) => (
            <li key={item.apiModId} className={styles.outdatedRow} data-testid="outdated-mod">
              <div className={styles.outdatedText}>
                <span className={styles.outdatedName}>{item.mod.name}</span>
                <span className={styles.outdatedVersions}>
                  {t("outdated_mods_version_info", { installed: item.mod.installedVersion, latest: item.latestVersion })}
                </span>
                {(notices[item.apiModId] ?? []).map((notice, i) => (
                  <Notice key={i} notice={notice} />
                ))}
              </div>
              {updatedIds.has(item.apiModId) ? (
                <span className={styles.outdatedDone}>
                  <CheckIcon width={14} height={14} /> {t("outdated_mods_updated")}
                </span>
              ) : updatingIds.has(item.apiModId) ? (
                <UpdateProgress task={tasks[item.apiModId]} />
              ) : (
                <Button
                  color={ButtonColor.BLUE}
                  compact
                  className={styles.outdatedAction}
                  disabled={busy}
                  onClick={() => void this.updateOne(item)}
                >
                  {i18n.t("update_mod", { ns: "mods" })}
                </Button>
              )}
            </li>
          ))}
        </ul>
        {!this.allUpdated && (
          <div>
            <Button color={ButtonColor.BLUE} compact disabled={busy} onClick={() => void this.updateAll()}>
              {t("outdated_mods_update_all")}
            </Button>
          </div>
        )}
        <label className={styles.plainCheck}>
          <input
            type="checkbox"
            checked={this.state.dontShowAgain}
            onChange={(e) => this.setState({ dontShowAgain: e.target.checked })}
          />
          <span>{t("outdated_mods_dont_warn")}</span>
        </label>
      </>
    );
  }

  getButtons() {
    const busy = this.busy;
    return (
      <>
        <Button color={ButtonColor.GRAY} compact disabled={busy} onClick={() => closeDialog("cancel")}>
          {i18n.t("cancel", { ns: "common" })}
        </Button>
        <Button
          color={ButtonColor.GREEN}
          compact
          disabled={busy}
          onClick={() => closeDialog(JSON.stringify({ action: "play", dontShowAgain: this.state.dontShowAgain }))}
        >
          {this.allUpdated ? i18n.t("play", { ns: "launch" }) : t("outdated_mods_play_anyway")}
        </Button>
      </>
    );
  }
}

/**
 * Opens the dialog and reads its answer: dismissed (or not shown because another
 * dialog was open) and "cancel" both cancel; anything else is the JSON answer.
 */
export async function showOutdatedModsDialog(
  outdatedMods: OutdatedMod[],
  profile: ProfileKey,
  channel: ChannelKey,
): Promise<OutdatedModsAnswer | undefined> {
  const output = await openDialog<string>(OutdatedModsDialog, { outdatedMods, profile, channel, wide: true });
  if (output === undefined || output === "cancel") return { action: "cancel", dontShowAgain: false };
  try {
    return JSON.parse(output) as OutdatedModsAnswer;
  } catch {
    return undefined;
  }
}
