import { describe, expect, it } from "vitest";
import { FakeBridge } from "../shell/fakeBridge";
import { shellCalls } from "../test/bridge";
import { logUncaughtErrors } from "./pageErrors";

describe("uncaught page errors", () => {
  it("go to the log as serialised JSON", async () => {
    const b = new FakeBridge().install();
    const target = new EventTarget() as unknown as Window;
    logUncaughtErrors(target);

    target.dispatchEvent(Object.assign(new Event("error"), { error: new TypeError("x is undefined") }));
    target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: "CANCELLED" }));
    await Promise.resolve();

    const messages = shellCalls(b, "log.write").map((c) => c.args);
    expect(messages.map((m) => m.level)).toEqual(["error", "error"]);
    expect(JSON.parse(String(messages[0].message))).toMatchObject({ name: "TypeError", message: "x is undefined" });
    expect(messages[1].message).toBe('"CANCELLED"');
  });
});
