import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { FakeBridge } from "../shell/fakeBridge";
import { resetTitleBarPressesForTests } from "./titleBarPress";
import { TitleBar } from "./TitleBar";

let bridge: FakeBridge;
let maximised: boolean;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const windowRequests = () =>
  bridge.calls.filter((c) => c.name.startsWith("window.") && c.name !== "window.isMaximized").map((c) => c.name);
const bar = () => screen.getByTestId("title-bar");

beforeEach(() => {
  vi.useFakeTimers();
  resetTitleBarPressesForTests();
  maximised = false;
  bridge = new FakeBridge().facility("window", "isMaximized", () => maximised).install();
});

describe("title bar presses", () => {
  it("starts a drag 130 ms after a single press", async () => {
    render(<TitleBar onOpenSettings={() => {}} />);
    fireEvent.mouseDown(bar());
    await advance(129);
    expect(windowRequests()).toEqual([]);
    await advance(1);
    expect(windowRequests()).toEqual(["window.startDragging"]);
  });

  it.each([
    [false, "window.maximize"],
    [true, "window.unmaximize"],
  ])("toggles maximise on two presses 100 ms apart (maximised: %s) and starts no drag", async (isMax, request) => {
    maximised = isMax;
    render(<TitleBar onOpenSettings={() => {}} />);
    fireEvent.mouseDown(bar());
    await advance(100);
    fireEvent.mouseDown(bar());
    await advance(1000);
    expect(windowRequests()).toEqual([request]);
  });

  it("treats presses 200 ms apart as two drags", async () => {
    render(<TitleBar onOpenSettings={() => {}} />);
    fireEvent.mouseDown(bar());
    await advance(200);
    fireEvent.mouseDown(bar());
    await advance(200);
    expect(windowRequests()).toEqual(["window.startDragging", "window.startDragging"]);
  });

  it("ignores presses on its buttons; close hides the window and minimise minimises it", async () => {
    const openSettings = vi.fn();
    render(<TitleBar onOpenSettings={openSettings} />);
    for (const name of ["Close", "Minimise", "Settings"]) {
      const button = screen.getByRole("button", { name });
      fireEvent.mouseDown(button);
      fireEvent.click(button);
    }
    await advance(1000);
    expect(windowRequests()).toEqual(["window.hide", "window.minimize"]);
    expect(openSettings).toHaveBeenCalledOnce();
  });
});

describe("settings tip", () => {
  const tip = () => screen.queryByText(i18n.t("settings_tip", { ns: "settings" }));

  it("appears after 1.5 s until dismissed, and never again", async () => {
    const { unmount } = render(<TitleBar onOpenSettings={() => {}} />);
    await advance(1499);
    expect(tip()).toBeNull();
    await advance(1);
    expect(tip()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: i18n.t("settings_tip_dismiss", { ns: "settings" }) }));
    expect(tip()).toBeNull();
    expect(localStorage.getItem("settings_tip_dismissed")).toBe("1");

    unmount();
    render(<TitleBar onOpenSettings={() => {}} />);
    await advance(5000);
    expect(tip()).toBeNull();
  });

  it("is dismissed by the settings button, which opens the settings", async () => {
    const openSettings = vi.fn();
    render(<TitleBar onOpenSettings={openSettings} />);
    await advance(1500);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(tip()).toBeNull();
    expect(localStorage.getItem("settings_tip_dismissed")).toBe("1");
    expect(openSettings).toHaveBeenCalledOnce();
  });
});

describe("button names", () => {
  it.each(["en", "de", "ru"])("are in the page's language (%s)", async (language) => {
    await i18n.changeLanguage(language);
    try {
      render(<TitleBar onOpenSettings={() => {}} />);
      const t = i18n.getFixedT(language);
      for (const name of [t("heading", { ns: "settings" }), t("minimise"), t("close")]) {
        expect(screen.getByRole("button", { name })).toBeTruthy();
      }
    } finally {
      await i18n.changeLanguage("en");
    }
  });
});
