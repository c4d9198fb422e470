import type { ReactNode } from "react";
import { v4 as uuidv4 } from "uuid";
import type { QueuedTask } from "./queueStore";

/** What a task that stopped part-way still has to tell: a notice's title and body. */
export interface ToldAfterStop {
  title: string;
  body: ReactNode;
}

/** "Vornhold 2" for game tasks, "mod" and "replay" for the others. */
export type TaskTag = "Vornhold 2" | "mod" | "replay";

/**
 * One long native operation run by the task queue. The runner sets `startedAt`
 * when it starts the task and `settled` once its `start` has answered.
 */
export abstract class Task implements QueuedTask {
  readonly taskUUID: string = uuidv4();
  abstract readonly taskTag: TaskTag;
  readonly profile: string;
  startedAt?: Date;
  settled = false;
  onFinish?: () => void;
  onError?: (error: unknown) => void;
  onCancel?: () => void;

  protected constructor(profile: string) {
    this.profile = profile;
  }

  /** Resolves when the native operation succeeded; rejects with its error text. */
  abstract start(): Promise<void>;

  /**
   * After a failure or a cancel: what the player must still learn of what the task did
   * before it stopped (files it moved); none when there is nothing to tell.
   */
  toldAfterStop?(cancelled: boolean): Promise<ToldAfterStop | null>;

  /** The task as a row of the downloads page (banner mode: the large running entry). */
  abstract getQueueEntry(bannerMode: boolean, onRemove?: () => void): ReactNode;
}

/** Started by the runner and not yet answered. */
export function isRunning(task: QueuedTask | undefined): boolean {
  return task !== undefined && task.startedAt !== undefined && !(task as Partial<Task>).settled;
}
