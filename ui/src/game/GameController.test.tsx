// The hook that puts a channel's parts together, as the screens that own it see it.
import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { ProgressStore } from "../tasks/progressStore";
import { settle } from "../test/gameBridge";
import { startControllerTest } from "../test/gameController";
import { useGameController } from "./GameController";
import { releaseFor } from "./releases";

beforeEach(startControllerTest);

describe("progress", () => {
  it("streaming progress does not redraw what owns the controller; its task's record is there when it draws", async () => {
    let renders = 0;
    const hook = renderHook(() => {
      renders += 1;
      return useGameController(releaseFor("stable"), "stable");
    });
    await settle();
    await act(() => hook.result.current.download());
    await settle();
    const task = hook.result.current.task!;
    const before = renders;
    for (let current = 1; current <= 20; current++) {
      act(() => ProgressStore.set(task.taskUUID, { state: "downloading", current, total: 20, speed: 1 }));
    }
    expect(renders).toBe(before);
    hook.rerender();
    expect(hook.result.current.payload).toEqual({ state: "downloading", current: 20, total: 20, speed: 1 });
  });
});
