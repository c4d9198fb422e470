import { beforeEach, describe, expect, it } from "vitest";
import { FakeBridge } from "../shell/fakeBridge";
import { notify } from "./notify";
import { usePreferencesStore } from "./preferencesStore";

function launcher(visible: boolean) {
  return new FakeBridge()
    .facility("window", "isVisible", () => visible)
    .command("show_notification", () => null)
    .install();
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const shown = (b: FakeBridge) => b.calls.filter((c) => c.name === "show_notification").map((c) => c.args);

beforeEach(() => usePreferencesStore.setState({ toastsEnabled: true }));

describe("notify", () => {
  it.each([
    [true, false, [{ title: "Install Complete", body: "Vornhold 2" }]],
    [true, true, []],
    [false, false, []],
    [false, true, []],
  ])("with notifications %s and the window visible %s shows %j", async (enabled, visible, expected) => {
    usePreferencesStore.getState().setToastsEnabled(enabled);
    const b = launcher(visible);
    notify("Install Complete", "Vornhold 2");
    await flush();
    expect(shown(b)).toEqual(expected);
  });

  it("never reports a failure", async () => {
    new FakeBridge()
      .facility("window", "isVisible", () => {
        throw "no window";
      })
      .install();
    expect(() => notify("t", "b")).not.toThrow();
    await flush();
  });
});

describe("usePreferencesStore", () => {
  it("persists its three preferences under toast-settings with version 0", () => {
    const s = usePreferencesStore.getState();
    s.setAutoLogin(true);
    s.setSkipOutdatedModsWarning(true);
    s.setToastsEnabled(false);
    expect(JSON.parse(localStorage.getItem("toast-settings")!)).toEqual({
      state: { toastsEnabled: false, autoLogin: true, skipOutdatedModsWarning: true },
      version: 0,
    });
  });
});
