// Installing a new mod: fetched, checked against the installed ones, recorded,
// saved, then copied into the game.
import { APP_NAME, commands, type InstalledMod, type InstalledModFile } from "../../api";
import { showErrorDialog } from "../../dialogs";
import { addHistoryEntry } from "../../tasks/historyStore";
import { isMapMod, isToolMod, saveModManifest } from "../installedModsStore";
import { fetchModDetail, latestVersionOf, type ModDetail, type ModVersion } from "../modsApi";
import { findDuplicateMod, refuseDuplicate, runModTask } from "./downloads";
import { enableModFiles } from "./gameCopies";
import { FlowNotices, nextLoadOrder, serialised, showModNotice, store, type ModsContext } from "./operations";

/** Records a freshly fetched mod and copies it into the game. `onSaved` runs once the save is sent. */
export async function recordNewMod(
  { profile, channel }: ModsContext,
  detail: ModDetail,
  version: ModVersion,
  files: InstalledModFile[],
  onSaved: () => void = () => {},
): Promise<void> {
  try {
    await commands.commit_mod_package({ profile, modId: detail.slug });
  } catch (e) {
    onSaved();
    void showErrorDialog(e);
    return;
  }
  const map = isMapMod(detail.tags);
  const tool = isToolMod(files);
  const mod: InstalledMod = {
    id: detail.slug,
    apiModId: detail.id,
    name: detail.name,
    author: detail.author,
    installedVersion: version.version,
    installedVersionId: version.id,
    enabled: !tool,
    loadOrder: map || tool ? 0 : nextLoadOrder(profile),
    files,
    isCustom: false,
    isMap: map,
    installedAt: new Date().toISOString(),
  };
  store().addMod(profile, mod);
  addHistoryEntry({
    game: APP_NAME,
    channel,
    type: "install",
    version: version.version,
    previousVersion: null,
    modName: detail.name,
  });
  const saved = saveModManifest(profile);
  onSaved();
  await saved;
  if (tool) return;
  const told = new FlowNotices();
  try {
    if (map) told.read(await commands.enable_map({ profile, modId: mod.id }));
    else await enableModFiles(profile, mod, told);
  } catch (e) {
    void showErrorDialog(told.failure(e));
    return;
  }
  await told.tell();
}

/** A new mod was fetched: refuse it when its files are already installed, else record it. */
export async function finishInstall(
  ctx: ModsContext,
  detail: ModDetail,
  version: ModVersion,
  files: InstalledModFile[],
  onSaved: () => void,
): Promise<void> {
  return serialised(async () => {
    const duplicate = findDuplicateMod(ctx.profile, files);
    if (!duplicate) {
      await recordNewMod(ctx, detail, version, files, onSaved);
      return;
    }
    // The folder is the new download's, unless a mod of this slug is recorded by now:
    // then it is that mod's, and only the staged package goes.
    const recorded = store().getMod(ctx.profile, detail.slug);
    await refuseDuplicate(showModNotice, detail.name, duplicate, () =>
      recorded
        ? commands.discard_mod_package({ profile: ctx.profile, modId: detail.slug })
        : commands.delete_mod_files({ profile: ctx.profile, modId: detail.slug }),
    );
    onSaved();
  });
}

/** Install from the browse list: the latest version of a web-API mod. `done` clears the pending mark. */
export async function installMod(ctx: ModsContext, apiModId: number, done: () => void): Promise<void> {
  let detail: ModDetail;
  try {
    detail = await fetchModDetail(apiModId);
  } catch (e) {
    console.error("Failed to start mod install:", e);
    done();
    return;
  }
  const version = latestVersionOf(detail);
  if (!version) {
    done();
    return;
  }
  await installVersion(ctx, detail, version, done);
}

/** Fetches one version of a mod that is not installed yet, then records it. `done` clears the pending mark. */
export async function installVersion(
  ctx: ModsContext,
  detail: ModDetail,
  version: ModVersion,
  done: () => void,
): Promise<void> {
  const outcome = await runModTask(ctx.profile, detail, version);
  if (outcome.kind !== "finished") {
    done();
    return;
  }
  await finishInstall(ctx, detail, version, outcome.files, done);
}
