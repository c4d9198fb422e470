import { act, fireEvent, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { DialogHost, useDialogStore } from "../dialogs";
import i18n from "../i18n";
import type { FakeBridge } from "../shell/fakeBridge";
import { useQueueStore, type QueuedTask } from "../tasks";
import { healthyBridge } from "../test/bridge";
import { Sidebar } from "./Sidebar";
import { routerFuture } from "./routes";
import { UPDATE_CHECK_INTERVAL_MS } from "./useLauncherUpdate";

let bridge: FakeBridge;

function renderSidebar() {
  const router = createMemoryRouter([{ path: "*", element: <Sidebar /> }], {
    initialEntries: ["/queue"],
    future: routerFuture,
  });
  return render(<RouterProvider router={router} future={{ v7_startTransition: true }} />);
}

const task = (n: number): QueuedTask => ({ taskUUID: `t${n}`, taskTag: "Vornhold 2", profile: "latest" });
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  vi.useFakeTimers();
  useQueueStore.setState({ tasks: new Set() });
  useDialogStore.setState({ open: false, content: null, props: {}, output: undefined });
  bridge = healthyBridge();
});

describe("downloads link", () => {
  it("counts the queued tasks, the running one included, and is highlighted on its page", async () => {
    renderSidebar();
    await settle();
    const link = screen.getByRole("link", { name: i18n.t("downloads", { ns: "sidebar" }) });
    expect(link.getAttribute("href")).toBe("/queue");
    expect(link.getAttribute("aria-current")).toBe("page");

    const running = { ...task(1), startedAt: new Date() };
    act(() => useQueueStore.setState({ tasks: new Set([running, task(2), task(3)]) }));
    expect(screen.getByRole("link", { name: i18n.t("downloads_count", { ns: "sidebar", count: 3 }) })).toBeTruthy();

    act(() => useQueueStore.setState({ tasks: new Set() }));
    expect(screen.getByRole("link", { name: i18n.t("downloads", { ns: "sidebar" }) })).toBeTruthy();
  });
});

describe("launcher self-update", () => {
  const checks = () => bridge.calls.filter((c) => c.name === "updater.check").length;
  const steps = () =>
    bridge.calls.map((c) => c.name).filter((n) => ["set_updating_launcher", "updater.install", "process.relaunch"].includes(n));

  it("checks at mount and every 15 minutes, showing the version once one is offered", async () => {
    renderSidebar();
    await settle();
    expect(checks()).toBe(1);
    expect(screen.getByTestId("launcher-version").textContent).toBe("v1.2.3");

    bridge.facility("updater", "check", () => ({ shouldUpdate: true, manifest: { version: "1.3.0", date: "", body: "" } }));
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(checks()).toBe(2);
    expect(screen.getByTestId("launcher-version").className).toMatch(/updateKnown/);

    // A later check that finds nothing keeps the known version.
    bridge.facility("updater", "check", () => ({ shouldUpdate: false }));
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(screen.getByTestId("launcher-version").className).toMatch(/updateKnown/);
  });

  it("does not start a check while one is running", async () => {
    let release!: () => void;
    bridge.facility("updater", "check", () => new Promise((r) => (release = () => r({ shouldUpdate: false }))));
    renderSidebar();
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS * 2));
    expect(checks()).toBe(1);
    release();
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(checks()).toBe(2);
  });

  it("marks the launcher as updating, installs and relaunches; a failure lets the player try again", async () => {
    bridge
      .facility("updater", "check", () => ({ shouldUpdate: true, manifest: { version: "1.3.0", date: "", body: "" } }))
      .command("set_updating_launcher", () => null)
      .facility("updater", "install", () => {
        throw "signature mismatch";
      });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    renderSidebar();
    await settle();

    fireEvent.click(screen.getByTestId("launcher-version"));
    expect(screen.queryByTestId("launcher-version")).toBeNull();
    expect(screen.getByText(i18n.t("updating", { ns: "sidebar" }))).toBeTruthy();
    await settle();
    expect(steps()).toEqual(["set_updating_launcher", "updater.install"]);
    expect(warn).toHaveBeenCalledWith("Launcher update failed:", "signature mismatch");

    bridge.facility("updater", "install", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await settle();
    expect(steps()).toEqual([
      "set_updating_launcher",
      "updater.install",
      "set_updating_launcher",
      "updater.install",
      "process.relaunch",
    ]);
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();
  });

  it("shows a relaunch that fails, and lets the player try again", async () => {
    bridge
      .facility("updater", "check", () => ({ shouldUpdate: true, manifest: { version: "1.3.0", date: "", body: "" } }))
      .command("set_updating_launcher", () => null)
      .facility("updater", "install", () => null)
      .facility("process", "relaunch", () => {
        throw "Failed to start the updated launcher: Exec format error (os error 8)";
      });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<DialogHost />);
    renderSidebar();
    await settle();

    fireEvent.click(screen.getByTestId("launcher-version"));
    await settle();
    expect(steps()).toEqual(["set_updating_launcher", "updater.install", "process.relaunch"]);
    expect(screen.getByText("Failed to start the updated launcher: Exec format error (os error 8)")).toBeTruthy();
    expect(screen.getByTestId("launcher-version").className).toMatch(/updateKnown/);
  });
});

describe("footer links", () => {
  it.each(["en", "fr", "ru"])("are named in the page's language (%s)", async (language) => {
    bridge.facility("updater", "check", () => ({ shouldUpdate: true, manifest: { version: "1.3.0", date: "", body: "" } }));
    await i18n.changeLanguage(language);
    try {
      renderSidebar();
      await settle();
      const t = i18n.getFixedT(language, "sidebar");
      expect(screen.getByRole("button", { name: t("update_launcher") })).toBeTruthy();
      expect(screen.getByRole("link", { name: t("join_discord", { ns: "common" }) }).getAttribute("target")).toBe("_blank");
      expect(screen.getByRole("link", { name: t("code_host_link") }).getAttribute("target")).toBe("_blank");
    } finally {
      await i18n.changeLanguage("en");
    }
  });
});
