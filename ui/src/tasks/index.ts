export { DownloadsPage, ProgressBar, progressBarValue } from "./DownloadsPage";
export { formatSize, formatSpeed, percentText } from "./format";
export { GameTask, InstallTask, UninstallTask, UpdateTask } from "./gameTasks";
export { addHistoryEntry, HISTORY_LIMIT, useDownloadHistoryStore } from "./historyStore";
export type { DownloadHistoryEntry, HistoryType, NewHistoryEntry } from "./historyStore";
export {
  confirmUninstall,
  ensureInstallFolder,
  InstallFolderDialog,
  UninstallConfirmDialog,
} from "./InstallFolderDialog";
export {
  applyProgressInfo,
  applyProgressInfoNow,
  listenToProgress,
  progressPercent,
  ProgressStore,
  speedSample,
  PROGRESS_DISPLAY_MS,
  useProgressStore,
  useShownProgress,
  useTaskProgress,
} from "./progressStore";
export type { ProgressRecord, ProgressState } from "./progressStore";
export { ProgressText } from "./ProgressText";
export { QueueEntry } from "./QueueEntry";
export type { QueueEntryProps } from "./QueueEntry";
export { cancelQueuedTask, enqueueTask, runNextTask, TaskQueue, taskQueue, useCurrentTask, useFindTask } from "./queue";
export { useQueuedTaskCount, useQueueStore } from "./queueStore";
export type { QueuedTask, QueueState } from "./queueStore";
export { isRunning, Task } from "./Task";
export type { TaskTag } from "./Task";
