// The one sequential task queue: long native operations run one at a time, so the
// native side's single cancel flag and its progress events always belong to the
// running task.
import { commands } from "../api";
import { showErrorDialog, showFilesNotice } from "../dialogs";
import { ProgressStore } from "./progressStore";
import type { Task, ToldAfterStop } from "./Task";
import { useQueueStore, type QueuedTask } from "./queueStore";

export class TaskQueue {
  readonly store = useQueueStore;

  get tasks(): ReadonlySet<Task> {
    return this.store.getState().tasks as ReadonlySet<Task>;
  }

  get firstTask(): Task | undefined {
    return this.tasks.values().next().value;
  }

  add(task: Task): void {
    this.store.setState({ tasks: new Set([...this.tasks, task]) });
  }

  remove(task: Task): void {
    if (!this.tasks.has(task)) return;
    this.store.setState({ tasks: new Set([...this.tasks].filter((t) => t !== task)) });
  }

  /** Tells subscribers that a task in the set changed (it started). */
  touch(): void {
    this.store.setState({ tasks: new Set(this.tasks) });
  }

  /** Drops the first task once it has run; answers the (new) first task. */
  next(): Task | undefined {
    const first = this.firstTask;
    if (first?.startedAt) this.remove(first);
    return this.firstTask;
  }

  findTask(tasks: ReadonlySet<QueuedTask>, taskTag: string, profile: string): Task | undefined {
    for (const t of tasks) if (t.taskTag === taskTag && t.profile === profile) return t as Task;
    return undefined;
  }

  /** The current set; re-renders on every change. */
  useQueue(): ReadonlySet<Task> {
    return this.store((s) => s.tasks) as ReadonlySet<Task>;
  }
}

export const taskQueue = new TaskQueue();

/** The first task of the queue, re-evaluated on every change. */
export function useCurrentTask(): Task | undefined {
  const tasks = taskQueue.useQueue();
  return tasks.values().next().value;
}

/** The first task of a kind for a profile, re-evaluated on every change. */
export function useFindTask(taskTag: string, profile: string): Task | undefined {
  const tasks = taskQueue.useQueue();
  return taskQueue.findTask(tasks, taskTag, profile);
}

/** Queues a task; it starts at once when nothing else is queued. */
export function enqueueTask(task: Task): void {
  taskQueue.add(task);
  if (taskQueue.firstTask === task) void runNextTask();
}

function safely(callback: () => void, what: string): void {
  try {
    callback();
  } catch (e) {
    console.error(`Task ${what} callback failed:`, e);
  }
}

/** The runner: starts the next task, reports its end, moves on. */
export async function runNextTask(): Promise<void> {
  const task = taskQueue.next();
  if (!task) return;
  task.startedAt = new Date();
  ProgressStore.reset(task.taskUUID);
  taskQueue.touch();
  try {
    await task.start();
    task.settled = true;
    ProgressStore.remove(task.taskUUID);
    safely(() => task.onFinish?.(), "finish");
  } catch (error) {
    task.settled = true;
    // Whatever the end, the task's progress record goes with it.
    ProgressStore.remove(task.taskUUID);
    const cancelled = error === "CANCELLED";
    if (cancelled) safely(() => task.onCancel?.(), "cancel");
    else safely(() => task.onError?.(error), "error");
    // Asked before the next task starts, so that the answer is about this one.
    const told = await toldAfterStop(task, cancelled);
    if (cancelled) {
      if (told) void showFilesNotice(told.title, told.body);
    } else {
      void showErrorDialog(error, told?.body);
      console.error("Task failed:", error);
    }
  }
  void runNextTask();
}

/** What a stopped task still has to tell; none when it cannot say (the error alone is shown then). */
async function toldAfterStop(task: Task, cancelled: boolean): Promise<ToldAfterStop | null> {
  if (!task.toldAfterStop) return null;
  try {
    return await task.toldAfterStop(cancelled);
  } catch (e) {
    console.warn("Could not ask what the stopped task moved:", e);
    return null;
  }
}

/**
 * Cancels a task: the running one is asked to stop through the native cancel
 * flag (it then ends with "CANCELLED"); a waiting one leaves the queue at once.
 */
export function cancelQueuedTask(task: Task): void {
  if (taskQueue.firstTask === task) {
    commands.cancel_task().catch((e: unknown) => console.error("Failed to signal cancel:", e));
    return;
  }
  if (!taskQueue.tasks.has(task)) return;
  ProgressStore.remove(task.taskUUID);
  taskQueue.remove(task);
  safely(() => task.onCancel?.(), "cancel");
}
