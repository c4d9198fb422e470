// Fetching one mod version as a task of the shared queue: download the package,
// unpack it and hash every file. The page that queued it records the mod.
import { commands, siteUrl, type InstalledModFile, type ProfileKey } from "../api";
import { channelIcons } from "../game/channelImages";
import i18n, { useTranslation } from "../i18n";
import { QueueEntry } from "../tasks/QueueEntry";
import { Task } from "../tasks/Task";

/** Icon and display-name key by profile key (channel keys are understood too). */
const QUEUE_CHANNELS: Readonly<Record<string, { icon: string; nameKey: string }>> = {
  latest: { icon: channelIcons.stable, nameKey: "community_edition" },
  stable: { icon: channelIcons.stable, nameKey: "community_edition" },
  beta: { icon: channelIcons.nightly, nameKey: "beta_test_client" },
  nightly: { icon: channelIcons.nightly, nameKey: "beta_test_client" },
  legacy: { icon: channelIcons.legacy, nameKey: "legacy_client" },
};

/** The icon and display name of the channel a mod task works for. */
export function modTaskChannel(profile: string): { icon: string; name: string } {
  const known = Object.prototype.hasOwnProperty.call(QUEUE_CHANNELS, profile) ? QUEUE_CHANNELS[profile] : undefined;
  if (!known) return { icon: channelIcons.stable, name: profile };
  return { icon: known.icon, name: i18n.t(known.nameKey, { ns: "launch" }) };
}

export interface ModQueueEntryProps {
  profile: string;
  modName: string;
  modAuthor: string;
  bannerMode: boolean;
  onRemove?: () => void;
}

export function ModQueueEntry({ profile, modName, modAuthor, bannerMode, onRemove }: ModQueueEntryProps) {
  useTranslation("launch"); // re-render when the language changes
  const { icon, name } = modTaskChannel(profile);
  return (
    <QueueEntry
      icon={icon}
      name={`${name} \u2014 ${modName}`}
      versionChannel={i18n.t("by_prefix", { ns: "common", name: modAuthor })}
      taskType="download"
      isMod
      bannerMode={bannerMode}
      onRemove={onRemove}
    />
  );
}

/** Where `extract_mod_package` leaves the files of a package, inside the mod folder. */
const STAGED_FILES = ".incoming/files";

export class ModTask extends Task {
  readonly taskTag = "mod" as const;
  declare readonly profile: ProfileKey;
  /** Files of the unpacked package with their hashes; empty until the task has run. */
  extractedFiles: InstalledModFile[] = [];

  constructor(
    profile: ProfileKey,
    /** The web API's numeric mod id. */
    readonly modId: number,
    readonly modSlug: string,
    readonly modName: string,
    readonly modAuthor: string,
    readonly modVersion: string,
    readonly modVersionId: number,
    /** The version's download path on the web service. */
    readonly downloadUrl: string,
    readonly fileName: string,
    onFinish?: () => void,
  ) {
    super(profile);
    this.onFinish = onFinish;
  }

  /** The mod's folder name and local id: the web API's slug. */
  get localModId(): string {
    return this.modSlug;
  }

  async start(): Promise<void> {
    const modId = this.localModId;
    const path = this.downloadUrl.startsWith("/") ? this.downloadUrl : `/${this.downloadUrl}`;
    await commands.download_mod_file({ profile: this.profile, modId, url: siteUrl + path, filename: this.fileName });
    const extracted = await commands.extract_mod_package({
      profile: this.profile,
      modId,
      archiveFilename: this.fileName,
    });
    // The new files wait beside the installed version until the page commits them.
    const folder = `${await commands.get_mods_dir({ profile: this.profile })}/${modId}/${STAGED_FILES}`;
    this.extractedFiles = [];
    for (const file of extracted) {
      let hash = "";
      try {
        hash = await commands.hash_file({ path: `${folder}/${file.filename}` });
      } catch {
        // An unhashed file is simply left out of the duplicate check.
      }
      this.extractedFiles.push({
        filename: file.filename,
        hash,
        type: file.file_type,
        enabled: true,
        size: file.size,
      });
    }
  }

  getQueueEntry(bannerMode: boolean, onRemove?: () => void) {
    return (
      <ModQueueEntry
        profile={this.profile}
        modName={this.modName}
        modAuthor={this.modAuthor}
        bannerMode={bannerMode}
        onRemove={onRemove}
      />
    );
  }
}
