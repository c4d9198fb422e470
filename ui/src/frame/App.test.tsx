import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { createMemoryRouter, type RouteObject } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { authApiUrl } from "../api";
import i18n from "../i18n";
import type { FakeBridge } from "../shell/fakeBridge";
import { useAuthStore, usePreferencesStore } from "../stores";
import { healthyBridge, invoked, lastArgs, shellCalls } from "../test/bridge";
import { App } from "./App";
import { RootLayout } from "./RootLayout";
import { RouteError, routerFuture, routes } from "./routes";

let bridge: FakeBridge;
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

function renderApp(path = "/", table: RouteObject[] = routes) {
  const router = createMemoryRouter(table, { initialEntries: [path], future: routerFuture });
  const view = render(<App router={router} />);
  return { router, ...view };
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge = healthyBridge();
  usePreferencesStore.setState({ toastsEnabled: true, autoLogin: false, skipOutdatedModsWarning: false });
  useAuthStore.setState({ user: null, authToken: null, refreshToken: null });
});

afterEach(async () => {
  await i18n.changeLanguage("en");
});

describe("start-up", () => {
  it("tells the native side the language and the notification preference", async () => {
    usePreferencesStore.setState({ toastsEnabled: false });
    renderApp();
    await settle();
    expect(invoked(bridge, "set_locale").map((c) => c.args)).toEqual([{ locale: i18n.language }]);
    expect(invoked(bridge, "set_tray_notifications_label").map((c) => c.args)).toEqual([{ enabled: false }]);
  });

  it("restores the stored session", async () => {
    bridge.facility("http", "fetch", () => ({ url: "", status: 503, headers: {}, body: "" }));
    useAuthStore.setState({ refreshToken: "rt", authToken: null });
    renderApp();
    await settle();
    expect(shellCalls(bridge, "http.fetch").map((c) => [c.args.method, c.args.url])).toEqual([
      ["POST", `${authApiUrl}/refresh-token`],
    ]);
  });

  it("shows only the title bar and the error when init fails", async () => {
    bridge.command("init", () => {
      throw "Failed to create the launcher folder `/x`.\nPermission denied (os error 13)";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderApp();
    await settle();
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain(i18n.t("error_init"));
    expect(alert.querySelector("pre")!.textContent).toBe(
      JSON.stringify("Failed to create the launcher folder `/x`.\nPermission denied (os error 13)"),
    );
    expect(screen.getByTestId("title-bar")).toBeTruthy();
    expect(document.querySelector("nav")).toBeNull();
  });

  it("shows the error report when a page fails to render, and its button asks the window to close", async () => {
    function Broken(): never {
      throw new Error("page exploded");
    }
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderApp("/", [{ path: "/", element: <Broken />, errorElement: <RouteError /> }]);
    await settle();
    expect(screen.getByRole("alert").querySelector("pre")!.textContent).toBe("page exploded");
    expect(shellCalls(bridge, "log.write").map((c) => c.args.message)).toContain("Error: page exploded");
    fireEvent.click(screen.getByRole("button", { name: i18n.t("close_launcher") }));
    expect(shellCalls(bridge, "window.close")).toHaveLength(1);
  });

  it("keeps the frame for a path outside the route table", async () => {
    renderApp("/no/such/page");
    await settle();
    expect(document.querySelector("nav")).not.toBeNull();
    expect(document.getElementById("content")!.textContent).toBe("");
  });
});

describe("tray events", () => {
  it("follow the notifications switch of the tray, both ways", async () => {
    renderApp("/settings");
    await settle();
    const toggle = () => screen.getByRole("switch", { name: i18n.t("toast_label", { ns: "settings" }) });
    expect(toggle().getAttribute("aria-checked")).toBe("true");

    act(() => bridge.emit("notifications-toggled", false));
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    expect(usePreferencesStore.getState().toastsEnabled).toBe(false);

    fireEvent.click(toggle());
    expect(lastArgs(invoked(bridge, "set_tray_notifications_label"))).toEqual({ enabled: true });
  });

  it("switch the interface language, which the native side then hears about", async () => {
    renderApp();
    await settle();
    await act(async () => bridge.emit("tray-language-changed", "de"));
    expect(i18n.language).toBe("de");
    expect(localStorage.getItem("i18nextLng")).toBe("de");
    expect(lastArgs(invoked(bridge, "set_locale"))).toEqual({ locale: "de" });
  });

  it("start the game of a profile, and only notify when that fails", async () => {
    bridge
      .command("launch", () => {
        throw "The game executable `/g/vornhold2` is missing.";
      })
      .command("show_notification", () => null)
      .facility("window", "isVisible", () => false);
    renderApp();
    await settle();
    await act(async () => bridge.emit("tray-play", "beta"));
    await settle();
    expect(invoked(bridge, "launch").map((c) => c.args)).toEqual([{ appName: "Vornhold 2", profile: "beta" }]);
    expect(invoked(bridge, "show_notification").map((c) => c.args)).toEqual([
      { title: i18n.t("cannot_launch"), body: "The game executable `/g/vornhold2` is missing." },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("stop being followed when the app unmounts", async () => {
    const { unmount } = renderApp();
    await settle();
    unmount();
    bridge.emit("notifications-toggled", false);
    expect(usePreferencesStore.getState().toastsEnabled).toBe(true);
  });
});

describe("settings page", () => {
  it.each([
    ["pt-BR", "pt"],
    ["en-US", "en"],
    ["de", "de"],
  ])("selects the language entry that %s starts with", async (language, selected) => {
    renderApp("/settings");
    await settle();
    await act(() => i18n.changeLanguage(language));
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe(selected);
  });

  it("switches the language and stores the game preferences", async () => {
    renderApp("/settings");
    await settle();
    await act(async () => {
      fireEvent.change(screen.getByRole("combobox"), { target: { value: "fr" } });
    });
    expect(i18n.language).toBe("fr");

    fireEvent.click(screen.getByRole("switch", { name: i18n.t("auto_login_label", { ns: "settings" }) }));
    const warn = screen.getByRole("switch", { name: i18n.t("outdated_mods_warn_label", { ns: "settings" }) });
    expect(warn.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(warn);
    expect(usePreferencesStore.getState()).toMatchObject({ autoLogin: true, skipOutdatedModsWarning: true });
    expect(warn.getAttribute("aria-checked")).toBe("false");
  });

  it("opens from the title bar's settings button", async () => {
    const { router } = renderApp("/qv/nightly");
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await settle();
    expect(router.state.location.pathname).toBe("/settings");
  });
});

describe("root layout", () => {
  it("remounts the page when another account signs in", async () => {
    const mounts: number[] = [];
    let next = 0;
    function Probe() {
      const id = useRef(++next);
      mounts.push(id.current);
      return <span>page {id.current}</span>;
    }
    renderApp("/", [{ path: "/", element: <RootLayout />, children: [{ index: true, element: <Probe /> }] }]);
    await settle();
    const shown = () => document.getElementById("content")!.textContent;
    expect(shown()).toBe("page 1");

    act(() => useAuthStore.setState({ user: { email: "a@x", username: "a", accountId: 11 } }));
    expect(shown()).toBe("page 2");
    act(() => useAuthStore.setState({ gold: 5 }));
    expect(shown()).toBe("page 2");
  });
});
