export { DownloadsPage } from "./DownloadsPage";
export { useQueuedTaskCount, useQueueStore } from "./queueStore";
export type { QueuedTask, QueueState } from "./queueStore";
