// Runs in the page before its own scripts (through addInitScript): a stand-in for
// the launcher's bridge with canned answers. Calls are recorded in
// window.__vhCalls; window.__vhEmit(event, payload) sends a native event.
// Keep this a single self-contained function: it is serialised into the page.
export function installFakeLauncher(config) {
  const calls = [];
  const listeners = new Map();
  const later = (value, ms) => new Promise((ok) => setTimeout(() => ok(value), ms));

  const commands = {
    // With holdInit, init answers only once the test calls window.__vhReleaseInit().
    init: () =>
      (config.holdInit ? new Promise((ok) => (window.__vhReleaseInit = ok)) : later(null, config.initMs ?? 200)).then(
        () => {
          if (config.initError) throw config.initError;
          return null;
        },
      ),
    webview_healthy: () => null,
    set_locale: () => null,
    set_tray_notifications_label: () => null,
    show_notification: () => null,
    launch: () => null,
    set_updating_launcher: () => null,
    // A launcher with nothing installed yet; the master server answers the versions.
    get_installed_version: () => null,
    get_install_path: (args) => `/home/player/.local/share/${args.profile}`,
    get_profile_location: (args) => `/home/player/.local/share/${args.profile}`,
    get_download_location: () => "/home/player/.local/share/Vornhold 2",
    fetch_remote_version: (args) => (/\/beta\//.test(args.versionUrl) ? "1.1.0.7" : "1.0.4.2"),
    fetch_last_modified: () => "Thu, 01 Jan 2026 00:00:00 GMT",
    exists: () => false,
    is_initialized: () => true,
    is_game_running: () => false,
    set_tray_play_enabled: () => null,
  };
  const facilities = {
    "app.getVersion": () => "1.2.3",
    "updater.check": () =>
      config.updateVersion
        ? { shouldUpdate: true, manifest: { version: config.updateVersion, date: "", body: "" } }
        : { shouldUpdate: false },
    "window.isMaximized": () => false,
    "window.isVisible": () => true,
    "os.type": () => "Linux",
    "http.fetch": (args) => ({ url: args.url, status: 404, headers: {}, body: "" }),
  };

  // Every page starts from empty storage: the browser profile is shared by the checks.
  localStorage.clear();
  if (config.language) localStorage.setItem("i18nextLng", config.language);
  if (config.tipDismissed) {
    localStorage.setItem("settings_tip_dismissed", "1");
    localStorage.setItem("mods_tab_tip_dismissed", "1");
  }

  window.__vhCalls = calls;
  window.__vhEmit = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler(payload);
  };
  window.__VH_IPC__ = {
    async invoke(command, args) {
      calls.push({ kind: "invoke", name: command, args });
      const handler = commands[command];
      if (!handler) throw `command ${command} not found`;
      return handler(args);
    },
    async shell(facility, method, args) {
      const name = `${facility}.${method}`;
      calls.push({ kind: "shell", name, args });
      const handler = facilities[name];
      return handler ? handler(args) : null;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
  };
}
