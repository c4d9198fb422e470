// Keeps a test that ran past its time limit from failing the tests after it. Vitest
// reports such a test as failed and moves on, but its code cannot be stopped: it
// resumes at its next await, beside the next test, and would click through that
// test's page and move its fake clock. Each test's code carries its own context
// (across awaits), so once its test is over, its next event or timer step throws;
// a step it is still in is waited for before the next test starts.
import { AsyncLocalStorage } from "node:async_hooks";
import { configure, getConfig } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";

interface TestRun {
  over: boolean;
  /** Its clock steps still running (an async step inside React's act). */
  steps: Set<Promise<unknown>>;
}

const running = new AsyncLocalStorage<TestRun>();
let current: TestRun | undefined;

function ensureRunning(): void {
  if (running.getStore()?.over) throw new Error("This test has already ended (it ran past its time limit).");
}

beforeEach(() => {
  current = { over: false, steps: new Set() };
  running.enterWith(current);
});

afterEach(async () => {
  if (!current) return;
  current.over = true;
  while (current.steps.size > 0) await Promise.allSettled([...current.steps]);
  // Lets the act() around the step finish its flush.
  await new Promise((resolve) => setTimeout(resolve, 0));
});

// Every fireEvent and user-event dispatch goes through the event wrapper.
const { eventWrapper } = getConfig();
configure({
  eventWrapper: (dispatch) => {
    ensureRunning();
    return eventWrapper(dispatch);
  },
});

// The fake clock's steps; each answers `vi` (or a promise of it), so the wrapped form does too.
const clockSteps = [
  "advanceTimersByTime",
  "advanceTimersByTimeAsync",
  "advanceTimersToNextTimer",
  "advanceTimersToNextTimerAsync",
  "runAllTimers",
  "runAllTimersAsync",
  "runOnlyPendingTimers",
  "runOnlyPendingTimersAsync",
  "runAllTicks",
] as const;
for (const name of clockSteps) {
  const step = vi[name] as (...args: unknown[]) => unknown;
  Object.assign(vi, {
    [name]: (...args: unknown[]) => {
      ensureRunning();
      const result = step.apply(vi, args);
      const run = running.getStore();
      if (run && result instanceof Promise) {
        run.steps.add(result);
        void result.finally(() => run.steps.delete(result)).catch(() => {});
      }
      return result;
    },
  });
}
