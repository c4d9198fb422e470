// The task queue's store: an insertion-ordered set of tasks, replaced by a new set
// on every change so that subscribers re-render. The first task is the running one
// once it has started; the others wait.
import { create } from "zustand";

/** What the frame needs to know of a queued task. */
export interface QueuedTask {
  readonly taskUUID: string;
  readonly taskTag: string;
  readonly profile: string;
  startedAt?: Date;
}

export interface QueueState {
  tasks: ReadonlySet<QueuedTask>;
}

export const useQueueStore = create<QueueState>()(() => ({ tasks: new Set<QueuedTask>() }));

/** The number of queued tasks, the running one included. */
export function useQueuedTaskCount(): number {
  return useQueueStore((s) => s.tasks.size);
}
