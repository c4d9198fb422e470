import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../shell/fakeBridge";
import { shellCalls } from "../test/bridge";
import { Splash } from "./Splash";

const phase = () => screen.queryByTestId("splash")?.getAttribute("data-phase") ?? "removed";
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function launcher(initMs: number, fails = false) {
  return new FakeBridge()
    .command("init", () => new Promise((ok, fail) => setTimeout(() => (fails ? fail("Failed to create `/x`.") : ok(null)), initMs)))
    .command("webview_healthy", () => {
      throw "command webview_healthy not found";
    })
    .install();
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe("Splash", () => {
  it("stays fully visible until a second has passed when init answers early, then fades for 250 ms", async () => {
    const b = launcher(200);
    render(<Splash onInitError={() => {}} />);
    await advance(200);
    expect(b.calls.map((c) => c.name)).toEqual(["init", "webview_healthy"]);
    await advance(799);
    expect(phase()).toBe("0");
    await advance(1);
    expect(phase()).toBe("1");
    await advance(249);
    expect(phase()).toBe("1");
    await advance(1);
    expect(phase()).toBe("removed");
  });

  it("fades right after a slow init answers", async () => {
    launcher(3000);
    render(<Splash onInitError={() => {}} />);
    await advance(2999);
    expect(phase()).toBe("0");
    await advance(1);
    expect(phase()).toBe("1");
    await advance(250);
    expect(phase()).toBe("removed");
  });

  it("goes at once when init fails, reporting and logging the error", async () => {
    const b = launcher(300, true);
    const onInitError = vi.fn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Splash onInitError={onInitError} />);
    await advance(300);
    expect(phase()).toBe("removed");
    expect(onInitError).toHaveBeenCalledWith("Failed to create `/x`.");
    expect(shellCalls(b, "log.write").map((c) => c.args)).toEqual([
      { level: "error", message: '"Failed to create `/x`."' },
    ]);
  });
});
