// Progress of the running task, fed by the native "progress_info" events. The
// events carry no task id: the native side runs one long operation at a time,
// so they belong to the queue's running task.
import throttle from "lodash/throttle";
import { useEffect, useState } from "react";
import { create } from "zustand";
import type { ProgressPayload } from "../api";
import { listen, type UnlistenFn } from "../shell";
import { isRunning } from "./Task";
import { useQueueStore } from "./queueStore";

export type ProgressState = ProgressPayload["state"] | "waiting";

export interface ProgressRecord {
  state: ProgressState;
  /** Bytes while downloading, files while checking. */
  current: number;
  total: number;
  /** Bytes per second. */
  speed: number;
}

interface SpeedSamples {
  samples: { bytes: number; time: number }[];
  lastSpeed: number;
}

/** The window over which the download speed is averaged. */
export const SPEED_WINDOW_MS = 3000;
/** At most one progress update per this many milliseconds. */
export const PROGRESS_THROTTLE_MS = 25;

export const useProgressStore = create<{ records: Readonly<Record<string, ProgressRecord>> }>()(() => ({
  records: {},
}));

const speedTable = new Map<string, SpeedSamples>();
/** Per downloading task: the timer that clears its speed when no byte arrives for a window. */
const stallTimers = new Map<string, ReturnType<typeof setTimeout>>();

function forgetSpeed(taskUUID: string): void {
  speedTable.delete(taskUUID);
  clearTimeout(stallTimers.get(taskUUID));
  stallTimers.delete(taskUUID);
}

/**
 * Events come only with bytes, so a download that stops would keep showing its
 * last speed: one window after the last event the speed falls to none, and
 * the samples start afresh.
 */
function watchForStall(taskUUID: string): void {
  clearTimeout(stallTimers.get(taskUUID));
  stallTimers.set(
    taskUUID,
    setTimeout(() => {
      forgetSpeed(taskUUID);
      const record = ProgressStore.get(taskUUID);
      if (record?.state === "downloading" && record.speed !== 0) ProgressStore.set(taskUUID, { ...record, speed: 0 });
    }, SPEED_WINDOW_MS),
  );
}

/** The progress records by task UUID, and the speed samples beside them. */
export const ProgressStore = {
  get(taskUUID: string): ProgressRecord | undefined {
    return useProgressStore.getState().records[taskUUID];
  },
  set(taskUUID: string, record: ProgressRecord): void {
    useProgressStore.setState((s) => ({ records: { ...s.records, [taskUUID]: record } }));
  },
  /** A task that starts: waiting for its first event, no speed samples. */
  reset(taskUUID: string): void {
    forgetSpeed(taskUUID);
    ProgressStore.set(taskUUID, { state: "waiting", current: 0, total: 0, speed: 0 });
  },
  remove(taskUUID: string): void {
    forgetSpeed(taskUUID);
    useProgressStore.setState((s) => {
      if (!(taskUUID in s.records)) return s;
      const records = { ...s.records };
      delete records[taskUUID];
      return { records };
    });
  },
};

/**
 * Adds a byte count to a task's samples and answers the speed over the last
 * three seconds; with too few samples, or none apart in time, the last speed.
 */
export function speedSample(taskUUID: string, bytes: number, now: number = performance.now()): number {
  let entry = speedTable.get(taskUUID);
  if (!entry) speedTable.set(taskUUID, (entry = { samples: [], lastSpeed: 0 }));
  entry.samples.push({ bytes, time: now });
  entry.samples = entry.samples.filter((s) => s.time >= now - SPEED_WINDOW_MS);
  if (entry.samples.length < 2) return entry.lastSpeed;
  const oldest = entry.samples[0];
  const newest = entry.samples[entry.samples.length - 1];
  const elapsed = (newest.time - oldest.time) / 1000;
  if (elapsed <= 0) return entry.lastSpeed;
  entry.lastSpeed = (newest.bytes - oldest.bytes) / elapsed;
  return entry.lastSpeed;
}

/** `current` / `total` as a percentage; none without a total. */
export function progressPercent(record: ProgressRecord | undefined): number | undefined {
  if (!record || !(record.total > 0)) return undefined;
  return (record.current / record.total) * 100;
}

/**
 * Applies one "progress_info" payload to the running task. Events that arrive
 * while no task runs (a verification outside the queue, a task that already
 * answered, one that still waits) are dropped: they belong to no task.
 */
export function applyProgressInfoNow(payload: ProgressPayload): void {
  const first = useQueueStore.getState().tasks.values().next().value;
  if (!first || !isRunning(first)) {
    console.warn("Received a payload but no current task is loaded.");
    return;
  }
  const downloading = payload.state === "downloading";
  const speed = downloading ? speedSample(first.taskUUID, payload.current) : 0;
  if (downloading) watchForStall(first.taskUUID);
  ProgressStore.set(first.taskUUID, {
    state: payload.state,
    current: payload.current,
    total: payload.total,
    speed,
  });
}

/** The "progress_info" handler: at most one update per 25 ms, the first and the last of a burst kept. */
export const applyProgressInfo = throttle(applyProgressInfoNow, PROGRESS_THROTTLE_MS, {
  leading: true,
  trailing: true,
});

let listening: Promise<UnlistenFn> | undefined;

/** Starts following "progress_info" for the life of the page (once, however often it is called). */
export function listenToProgress(): Promise<UnlistenFn> {
  listening ??= listen<ProgressPayload>("progress_info", (e) => applyProgressInfo(e.payload));
  return listening;
}

/** The progress record of a task, none without one; re-renders on every update. */
export function useTaskProgress(taskUUID: string | undefined): ProgressRecord | undefined {
  return useProgressStore((s) => (taskUUID === undefined ? undefined : s.records[taskUUID]));
}

/**
 * How often a screen redraws a task's progress at most. Updates arrive up to 40
 * times a second while a download streams; a percentage and a speed read the same
 * at 4 a second, and every redraw takes its share of the machine from the download.
 */
export const PROGRESS_DISPLAY_MS = 250;

/**
 * The progress record of a task as a screen shows it. A new state (waiting,
 * downloading, installing...) or the end of the record shows at once; within a
 * state the newest counts show at most once per `PROGRESS_DISPLAY_MS` (the first
 * change after a quiet spell at once, the last one of a burst when its time
 * comes). None without a UUID or record.
 */
export function useShownProgress(taskUUID: string | undefined): ProgressRecord | undefined {
  const read = () => (taskUUID === undefined ? undefined : useProgressStore.getState().records[taskUUID]);
  const [shown, setShown] = useState(read);
  useEffect(() => {
    const current = () => (taskUUID === undefined ? undefined : useProgressStore.getState().records[taskUUID]);
    let last = 0;
    let lastShown: ProgressRecord | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const show = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      last = Date.now();
      lastShown = current();
      setShown(lastShown);
    };
    show();
    const stop = useProgressStore.subscribe((state, previous) => {
      if (taskUUID === undefined) return;
      const record = state.records[taskUUID];
      if (record === previous.records[taskUUID]) return;
      if (record?.state !== lastShown?.state) return show();
      if (timer !== undefined) return;
      const wait = last + PROGRESS_DISPLAY_MS - Date.now();
      if (wait <= 0) show();
      else timer = setTimeout(show, wait);
    });
    return () => {
      stop();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [taskUUID]);
  return shown;
}
