import { FakeBridge } from "../shell/fakeBridge";

/** A fake launcher whose start-up commands and window requests answer like a healthy one. */
export function healthyBridge(): FakeBridge {
  return new FakeBridge()
    .command("init", () => null)
    .command("webview_healthy", () => null)
    .command("set_locale", () => null)
    .command("set_tray_notifications_label", () => null)
    .facility("app", "getVersion", () => "1.2.3")
    .facility("updater", "check", () => ({ shouldUpdate: false }))
    .facility("window", "isMaximized", () => false)
    .facility("window", "isVisible", () => true)
    // The channel screens of the frame: nothing installed yet.
    .facility("os", "type", () => "Linux")
    .command("get_installed_version", () => null)
    .command("get_install_path", (a) => `/games/${String(a.profile)}`)
    .command("get_profile_location", (a) => `/games/${String(a.profile)}`)
    .command("fetch_remote_version", () => "1.0.4.2")
    .command("fetch_last_modified", () => null)
    .command("exists", () => false)
    .command("set_tray_play_enabled", () => null)
    .command("is_game_running", () => false)
    .install();
}

/** The names of the commands invoked so far, in order. */
export function invoked(bridge: FakeBridge, name?: string) {
  return bridge.calls.filter((c) => c.kind === "invoke" && (name === undefined || c.name === name));
}

/** The arguments of the last of some calls. */
export function lastArgs(calls: { args: Record<string, unknown> }[]) {
  return calls[calls.length - 1]?.args;
}

/** The shell facility calls so far ("window.hide", "log.write", ...). */
export function shellCalls(bridge: FakeBridge, name: string) {
  return bridge.calls.filter((c) => c.kind === "shell" && c.name === name);
}

/** A signed, unverifiable JWT with the given payload. */
export function makeJwt(payload: Record<string, unknown>): string {
  const enc = (v: unknown) =>
    btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(v))))
      .replace(/\+/g, "-")
      .replace(/\//g, "_")
      .replace(/=+$/, "");
  return `${enc({ alg: "HS256", typ: "JWT" })}.${enc(payload)}.sig`;
}

/** An HTTP facility answer. */
export function reply(status: number, body: unknown) {
  return { url: "", status, headers: {}, body: typeof body === "string" ? body : JSON.stringify(body) };
}
