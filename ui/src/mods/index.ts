export { CustomModDetailPage, ModDetailPage } from "./ModDetailPages";
export { ModsPage } from "./ModsPage";
export { isMapMod, isToolMod, saveModManifest, useInstalledModsStore } from "./installedModsStore";
export type { InstalledModsState, ProfileMods } from "./installedModsStore";
export { ModQueueEntry, ModTask } from "./ModTask";
export {
  showAlreadyInstalledDialog,
  showEditFileDialog,
  showFileConflictDialog,
  showModifiedFilesDialog,
  showRemoveModDialog,
} from "./modDialogs";
export { checkOutdatedMods, showOutdatedModsDialog } from "./outdatedMods";
export type { OutdatedMod, OutdatedModsAnswer } from "./outdatedMods";
