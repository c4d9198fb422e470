// Runs in the page before its own scripts (through addInitScript): a stand-in for
// the launcher's bridge with canned answers. Calls are recorded in
// window.__vhCalls; window.__vhEmit(event, payload) sends a native event; long
// operations (installs, updates, replay downloads) wait in window.__vhHeld until
// window.__vhSettle(name, value) or a cancel ends them.
// Keep this a single self-contained function: it is serialised into the page.
//
// config: language, tipDismissed (every one-time tip), initMs, initError,
// updateVersion (of the launcher), installed ({profile: version}), session,
// installedMods and history (persisted stores to start from), community and
// native (see fixtures.mjs), newsEmpty, windowHidden, launchError, failures
// ({command: error text} for commands that fail), answers ({command: answer} for
// commands that answer something of their own, such as a notice).
export function installFakeLauncher(config) {
  const calls = [];
  const listeners = new Map();
  const held = [];
  const later = (value, ms) => new Promise((ok) => setTimeout(() => ok(value), ms));
  const installed = config.installed ?? {};
  const community = config.community ?? {};
  const native = config.native ?? {};

  // A long operation that ends only when a check settles it or the page cancels it.
  const hold = (name) => (args) =>
    new Promise((resolve, reject) => held.push({ name, args, resolve, reject }));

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
    // With launchError, starting the game fails with that text.
    launch: () => {
      if (config.launchError) throw config.launchError;
      return null;
    },
    set_updating_launcher: () => null,
    get_installed_version: (args) => installed[args.profile] ?? null,
    detect_installed_version: (args) => installed[args.profile] ?? null,
    get_install_path: (args) => `/home/player/.local/share/Vornhold 2/${args.profile}`,
    get_profile_location: (args) => `/home/player/.local/share/Vornhold 2/${args.profile}`,
    get_download_location: () => "/home/player/.local/share/Vornhold 2",
    set_download_location: () => null,
    set_profile_location: () => null,
    fetch_remote_version: (args) =>
      /\/beta\//.test(args.versionUrl) ? "1.1.0.7" : /\/legacy\//.test(args.versionUrl) ? "0.9.8.1" : "1.0.4.2",
    fetch_last_modified: () => "Thu, 01 Jan 2026 00:00:00 GMT",
    exists: (args) => args.profile in installed,
    // What a stopped update moved: nothing, unless a check answers otherwise.
    untold_game_files: () => ({ changed: [], setAside: [] }),
    is_initialized: () => true,
    is_game_running: () => false,
    set_tray_play_enabled: () => null,
    save_installed_version: () => null,
    verify_files: () => false,
    read_local_changelog: () => native.changelog ?? null,
    ms_authenticate: () => ({ cookie: "cookie", accountId: 1001 }),
    encrypt_string: (args) => `enc(${args.plaintext})`,
    fetch_servers: () => native.servers ?? [],
    get_local_replay_status: (args) =>
      args.matchIds.map((matchId) => {
        const exists = (native.replaysOnDisk ?? []).includes(matchId);
        const filename = exists ? `${matchId}.qvr` : null;
        return { matchId, exists, filename, path: exists ? `/replays/${filename}` : null, size: exists ? 1024 : null };
      }),
    download_and_install: hold("download_and_install"),
    patch_update: hold("patch_update"),
    uninstall: hold("uninstall"),
    // A replay that has been downloaded is on disk from then on.
    download_replay_file: (args) =>
      hold("download_replay_file")(args).then((value) => {
        native.replaysOnDisk = [...(native.replaysOnDisk ?? []), args.matchId];
        return value;
      }),
    download_mod_file: hold("download_mod_file"),
    cancel_task: () => {
      const running = held.shift();
      if (running) running.reject("CANCELLED");
      return null;
    },
    get_mods_dir: (args) => `/home/player/.local/share/Vornhold 2/${args.profile}/mods`,
    get_mod_folder_path: (args) => `/home/player/.local/share/Vornhold 2/${args.profile}/mods/${args.modId}`,
    scan_game_mods: () => [],
    // A mod package holds the files native.packages lists for its mod; a file's hash is
    // made from its name the way the fixtures make the installed files' hashes.
    extract_mod_package: (args) => (native.packages ?? {})[args.modId] ?? [],
    hash_file: (args) => `h-${args.path.split("/").pop().toLowerCase()}`,
  };
  // The mods commands that change files answer as if they had worked.
  for (const name of ["save_mod_manifest", "reorder_mod", "restore_mod_filenames", "disable_mod", "disable_mod_file",
    "enable_map", "disable_map", "uninstall_map", "uninstall_mod", "delete_mod_files", "commit_mod_package",
    "discard_mod_package", "reveal_mod_folder", "reveal_folder"]) {
    commands[name] = () => null;
  }
  commands.enable_mod = () => [];
  commands.enable_mod_file = () => [];
  for (const [name, answer] of Object.entries(config.answers ?? {})) commands[name] = () => answer;
  // An uninstall that answers takes the game out of its folder, as the launcher's does.
  const uninstall = commands.uninstall;
  commands.uninstall = async (args) => {
    const answer = await uninstall(args);
    delete installed[args.profile];
    return answer;
  };
  for (const [name, error] of Object.entries(config.failures ?? {})) {
    commands[name] = () => {
      throw error;
    };
  }

  const json = (status, body) => ({ status, headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  const notFound = () => ({ status: 404, headers: {}, body: "Not Found" });
  // A 1x1 transparent PNG, for every picture the page asks the service for.
  const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

  function communityAnswer(url) {
    const path = url.pathname;
    const q = url.searchParams;
    const page = (items, pageNumber, size) => items.slice((pageNumber - 1) * size, pageNumber * size);
    let m;
    if (path === "/api/news") return json(200, { items: config.newsEmpty ? [] : (community.news ?? []) });
    if (path === "/api/mods") {
      const all = community.mods ?? [];
      return json(200, { items: page(all, Number(q.get("page") ?? 1), Number(q.get("pageSize") ?? 12)), totalCount: all.length });
    }
    if ((m = /^\/api\/mods\/(\d+)$/.exec(path))) {
      const detail = (community.modDetails ?? {})[m[1]];
      return detail ? json(200, detail) : notFound();
    }
    if (path === "/api/matches") {
      const maps = q.getAll("maps").map((s) => s.toLowerCase());
      let all = (community.matches ?? []).filter((x) => maps.length === 0 || maps.includes(x.map.toLowerCase()));
      if (q.get("isAscending") === "true") all = [...all].reverse();
      return json(200, { matches: page(all, Number(q.get("page") ?? 1), Number(q.get("pageSize") ?? 25)), totalCount: all.length });
    }
    if ((m = /^\/api\/matches\/stats\/(\d+)$/.exec(path))) {
      const id = Number(m[1]);
      const me = { username: "Tester", teamId: id % 3 === 0 ? 2 : 1 };
      return json(200, {
        commanders: [me, { username: "Thorvald", teamId: me.teamId === 1 ? 2 : 1 }],
        actionPlayers: [{ username: "Mara Quill", teamId: 1 }],
        teams: [
          { id: 1, race: 1 },
          { id: 2, race: "2" },
        ],
      });
    }
    if ((m = /^\/api\/matches\/(\d+)$/.exec(path))) {
      const match = (community.matches ?? []).find((x) => x.id === Number(m[1]));
      return match ? json(200, match) : notFound();
    }
    if (path === "/api/players/search") {
      const text = (q.get("query") ?? "").toLowerCase();
      return json(200, (community.players ?? []).filter((p) => p.toLowerCase().includes(text)));
    }
    if ((m = /^\/api\/players\/[^/]+\/profile$/.exec(path))) {
      const logs = community.goldLogs ?? [];
      return json(200, logs[Number(q.get("goldLogPage") ?? 1) - 1] ?? { goldLog: { transactions: [], totalCount: 0, page: 1 } });
    }
    if (/^\/api\/stats\/[^/]+$/.test(path)) return json(200, community.stats ?? {});
    if (path === "/api/items/gold") return json(200, community.gold ?? 0);
    if ((m = /^\/api\/items\/(active|stored)$/.exec(path))) return json(200, (community.items ?? {})[m[1]] ?? []);
    return notFound();
  }

  const facilities = {
    "app.getVersion": () => "1.2.3",
    "updater.check": () =>
      config.updateVersion
        ? { shouldUpdate: true, manifest: { version: config.updateVersion, date: "", body: "" } }
        : { shouldUpdate: false },
    "window.isMaximized": () => false,
    "window.isVisible": () => !config.windowHidden,
    "os.type": () => "Linux",
    "http.fetch": (args) => {
      const url = new URL(args.url);
      if (args.responseType === "binary") return { url: args.url, status: 200, headers: {}, body: PIXEL };
      return { url: args.url, ...communityAnswer(url) };
    },
  };

  // Every page starts from empty storage: the browser profile is shared by the checks.
  localStorage.clear();
  if (config.language) localStorage.setItem("i18nextLng", config.language);
  if (config.tipDismissed) {
    for (const tip of ["settings", "mods_tab", "sign_in", "servers_browse", "matches_browse", "mods_browse", "mods_installed"]) {
      localStorage.setItem(`${tip}_tip_dismissed`, "1");
    }
  }
  const stores = { "auth-store": config.session, "installed-mods": config.installedMods, "download-history": config.history };
  for (const [name, value] of Object.entries(stores)) {
    if (value) localStorage.setItem(name, JSON.stringify(value));
  }

  window.__vhCalls = calls;
  window.__vhHeld = held;
  window.__vhEmit = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler(payload);
  };
  window.__vhSettle = (name, value) => {
    const index = held.findIndex((h) => h.name === name);
    if (index >= 0) held.splice(index, 1)[0].resolve(value);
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
