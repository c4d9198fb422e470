// Canned answers of the community web service and the native side for the browser
// checks: a signed-in player, installed mods of every kind, servers, matches and
// news, with long names and big numbers where the layout has to cope with them.
// Everything here is plain JSON: it travels into the page with the fake bridge.

const HOUR = 3_600_000;

const base64url = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");

/** A sign-in token the page can read (the signature is never checked in the page). */
export function tokenFor(username, accountId) {
  const payload = { email: `${username.toLowerCase()}@vornhold.test`, username, accountId, exp: 4102444800 };
  return `${base64url({ alg: "HS256", typ: "JWT" })}.${base64url(payload)}.c2lnbmF0dXJl`;
}

/** The "auth-store" of a signed-in player. */
export function signedInSession(username = "Tester") {
  const accountId = 1001;
  return {
    state: {
      authToken: tokenFor(username, accountId),
      refreshToken: `refresh-${username}`,
      user: { email: `${username.toLowerCase()}@vornhold.test`, username, accountId },
      msCookie: null,
      msAccountId: null,
      msPassword: `enc(${username})`,
      savedAccounts: [],
    },
    version: 0,
  };
}

const TAGS = {
  ui: { id: 1, name: "UI", color: "#4fc3f7", slug: "ui" },
  maps: { id: 2, name: "Maps", color: "#8bc34a", slug: "maps" },
  tools: { id: 3, name: "Tools", color: "#ffffff", slug: "tools" },
  graphics: { id: 4, name: "Graphics", color: "#ff7043", slug: "graphics" },
  gameplay: { id: 5, name: "Gameplay", color: "#ab47bc", slug: "gameplay" },
};

const MODS = [
  { id: 3, slug: "shieldbearer-formations", name: "Shieldbearer Formation Overhaul and Rebalance", author: "Commander Thorvald Ironside", totalDownloads: 98765, latestVersion: "2.0.0-beta.4", tags: [TAGS.gameplay, TAGS.ui, TAGS.tools], isPinned: true },
  { id: 1, slug: "crimson-hud", name: "Crimson HUD", author: "Ann Vale", totalDownloads: 12873, latestVersion: "3.2.1", tags: [TAGS.ui, TAGS.graphics], isPinned: false },
  { id: 7, slug: "ui-tweaks", name: "UI Tweaks", author: "Ann Vale", totalDownloads: 3310, latestVersion: "3.2.1", tags: [TAGS.ui], isPinned: false },
  { id: 2, slug: "hd-textures", name: "HD Textures", author: "Pixel Forge", totalDownloads: 2050, latestVersion: "1.1", tags: [TAGS.graphics], isPinned: false },
  { id: 6, slug: "frost-valley", name: "Frost Valley", author: "Mara Quill", totalDownloads: 1204, latestVersion: "1.3", tags: [TAGS.maps], isPinned: false },
  { id: 8, slug: "crimson-hud-classic", name: "Crimson HUD Classic", author: "Ann Vale", totalDownloads: 560, latestVersion: "1.0.7", tags: [TAGS.ui], isPinned: false },
  { id: 4, slug: "arena-of-ash", name: "Arena of Ash", author: "Mara Quill", totalDownloads: 431, latestVersion: "2.0", tags: [TAGS.maps], isPinned: false },
  { id: 5, slug: "replay-tools", name: "Replay Tools", author: "Vornhold Team", totalDownloads: 7, latestVersion: "0.9.12", tags: [TAGS.tools], isPinned: false },
].map((m) => ({ primaryImageUrl: null, ...m }));

function modDetail(summary) {
  return {
    id: summary.id,
    slug: summary.slug,
    name: summary.name,
    author: summary.author,
    description: `${summary.name} by ${summary.author}.\n\nReworks what it touches without changing the rest of the game.`,
    tags: summary.tags,
    // The biggest mod shows a gallery wider than the page: a strip that scrolls.
    images:
      summary.id === 3
        ? Array.from({ length: 5 }, (_, i) => ({ id: 300 + i, imageUrl: `/images/mods/${summary.slug}-${i + 1}.png`, displayOrder: i }))
        : [],
    totalDownloads: summary.totalDownloads,
    createdAt: "2025-03-14T10:00:00Z",
    updatedAt: "2026-01-02T18:30:00Z",
    versions: [
      {
        id: summary.id * 100 + 2,
        version: summary.latestVersion,
        isLatest: true,
        downloadUrl: `/downloads/mods/${summary.slug}/${summary.slug}.zip`,
        fileName: `${summary.slug}.zip`,
        gameVersion: "1.0.4",
        fileSize: 4_718_592,
        downloadCount: Math.floor(summary.totalDownloads * 0.7),
        createdAt: "2026-01-02T18:30:00Z",
        changelog: "Fixes and a cleaner look.",
      },
      {
        id: summary.id * 100 + 1,
        version: "1.0",
        isLatest: false,
        downloadUrl: `/downloads/mods/${summary.slug}/${summary.slug}-1.0.zip`,
        fileName: `${summary.slug}-1.0.zip`,
        gameVersion: "1.0.2",
        fileSize: 3_145_728,
        downloadCount: Math.floor(summary.totalDownloads * 0.3),
        createdAt: "2025-03-14T10:00:00Z",
        changelog: null,
      },
    ],
  };
}

const file = (filename, size, enabled = true, modified = false) => {
  const lower = filename.toLowerCase();
  const type = lower.endsWith(".qvz") ? "qvz" : lower.endsWith(".xml") ? "xml" : "other";
  return { filename, hash: `h-${lower}`, type, enabled, size, modified };
};

const installed = (mod) => ({
  installedVersionId: null,
  enabled: true,
  isCustom: false,
  isMap: false,
  installedAt: "2026-01-05T12:00:00.000Z",
  ...mod,
});

/** The "installed-mods" store of the stable channel: ordinary mods, an imported group, maps and a tool. */
export function installedMods() {
  const mods = [
    installed({ id: "hd-textures", apiModId: 2, name: "HD Textures", author: "Pixel Forge", installedVersion: "1.0", loadOrder: 1, files: [file("resources_hd.qvz", 4_718_592)] }),
    installed({
      id: "crimson-hud-classic",
      apiModId: 8,
      name: "Crimson HUD Classic",
      author: "Ann Vale",
      installedVersion: "1.0.7",
      loadOrder: 2,
      files: [
        file("hud.xml", 2210, true, true),
        file("chat.xml", 740),
        file("resources_hud.qvz", 1_048_576),
        file("resources_fonts_extended_cyrillic.qvz", 524_288, false),
        file("readme.txt", 55, false),
      ],
    }),
    installed({
      id: "shieldbearer-formations",
      apiModId: 3,
      name: "Shieldbearer Formation Overhaul and Rebalance",
      author: "Commander Thorvald Ironside",
      installedVersion: "1.9.0",
      loadOrder: 3,
      files: [file("formations.qvz", 2_097_152), file("formations.xml", 1200)],
    }),
    installed({ id: "custom-1767225600000", apiModId: null, name: "Local Mod Group 1", author: "Custom", installedVersion: "1.0", loadOrder: 4, isCustom: true, files: [file("my_colours.qvz", 12_288), file("my_keys.xml", 300)] }),
    installed({ id: "arena-of-ash", apiModId: 4, name: "Arena of Ash", author: "Mara Quill", installedVersion: "2.0", loadOrder: 0, isMap: true, files: [file("arena_of_ash.qvz", 9_437_184), file("arena_of_ash.xml", 800)] }),
    installed({ id: "frost-valley", apiModId: 6, name: "Frost Valley", author: "Mara Quill", installedVersion: "1.2", loadOrder: 0, isMap: true, enabled: false, files: [file("frost_valley.qvz", 7_340_032)] }),
    installed({ id: "replay-tools", apiModId: 5, name: "Replay Tools", author: "Vornhold Team", installedVersion: "0.9.12", loadOrder: 0, files: [file("replay_tools.tar.gz", 1_572_864)] }),
  ];
  return { state: { channels: { latest: { mods, ignoredFiles: [], lastSyncedAt: null } } }, version: 0 };
}

const MAP_NAMES = ["Highmoor Pass", "Ashen Reach", "Frostvale Keep", "dunes", "crater", "The Sunken Cathedral of Vael"];

/** Sixty matches, newest first, two hours apart. */
function matches(now) {
  return Array.from({ length: 60 }, (_, i) => ({
    id: 4713 - i,
    winner: [1, 2, 1, 0][i % 4] || null,
    createdAt: new Date(now - (i + 1) * 2 * HOUR).toISOString(),
    duration: i % 5 === 0 ? "01:04:47" : `00:${String(20 + (i % 37)).padStart(2, "0")}:${String((i * 7) % 60).padStart(2, "0")}`,
    map: MAP_NAMES[i % MAP_NAMES.length],
  }));
}

function servers() {
  const server = (n, fields) => ({
    id: `10.0.0.${n}:27015`,
    ip: `10.0.0.${n}`,
    port: 27015,
    players: 0,
    maxPlayers: 16,
    official: false,
    minLevel: 1,
    maxLevel: 100,
    inGame: false,
    gameTime: "00:14:32",
    map: "",
    nextMap: "",
    location: "",
    minPlayers: 2,
    version: "1.0.4.2",
    passworded: false,
    ping: 48,
    online: true,
    ...fields,
  });
  return [
    server(1, { name: "[EU] Official Vornhold 2 Community Server #1 — Ranked Ladder Season 4 (no rush 10 minutes)", official: true, players: 14, map: "The Sunken Cathedral of Vael", nextMap: "Highmoor Pass", location: "Frankfurt am Main, Germany", ping: 31 }),
    server(2, { name: "Official US East", official: true, players: 9, maxPlayers: 24, map: "Ashen Reach", nextMap: "dunes", location: "New York", ping: 118 }),
    server(3, { name: "Wolfpack Clan — members and friends", players: 3, map: "Frostvale Keep", location: "Stockholm", ping: 62, passworded: true }),
    server(4, { name: "Сервер Северный Ветер", players: 12, map: "Highmoor Pass", location: "Москва", ping: 74 }),
    server(5, { name: "Beginners welcome", players: 0, map: "crater", location: "São Paulo", ping: 203 }),
    server(6, { name: "Offline test box", online: false, ping: 0, players: 2, map: "dunes", location: "Sydney" }),
  ];
}

const NEWS_TITLES = [
  "Frostfall Update 1.0.4 is live",
  "Community tournament: the Winter Cup brackets are open to every team",
  "Patch notes 1.0.3.9",
  "Developer diary: how the new replay viewer keeps up with long matches",
  "Server maintenance on Sunday",
];

function news(now) {
  return NEWS_TITLES.map((title, i) => ({
    id: 9 - i,
    title,
    author: i === 1 ? "Tournament Committee" : "Vornhold Team",
    createdAt: i === 4 ? undefined : new Date(now - (i * 30 + 3) * HOUR).toISOString(),
    content: `## ${title}\n\nA short article with a [link](https://vornhold2.net/news) and a list:\n\n- one\n- two\n\nWe hope you enjoy the changes.`,
  }));
}

function goldLog(page) {
  const sources = [1, 2, 3, 4, 5, 6, 9];
  const transactions = Array.from({ length: 15 }, (_, i) => {
    const n = (page - 1) * 15 + i;
    return {
      id: 9000 - n,
      totalAmount: n % 4 === 3 ? -250 : 40 + (n % 7) * 15,
      boostAmount: n % 3 === 0 ? 10 : 0,
      sourceType: sources[n % sources.length],
      sourceName: n % 2 === 0 ? "Highmoor Pass victory streak bonus" : null,
      eventName: n % 2 === 1 ? "Winter Cup" : null,
      createdAt: new Date(Date.UTC(2026, 0, 20, 12, 0) - n * 5 * HOUR).toISOString(),
    };
  });
  return { goldLog: { transactions, totalCount: 52, page } };
}

/** History entries of the downloads page. */
export function downloadHistory(now) {
  const at = (hours) => new Date(now - hours * HOUR).toISOString();
  const entry = (id, hours, fields) => ({ id: `h-${id}`, timestamp: at(hours), game: "Vornhold 2", channel: "stable", version: null, previousVersion: null, ...fields });
  return {
    state: {
      entries: [
        entry(1, 0.2, { type: "install", version: "3.2.1", modName: "Shieldbearer Formation Overhaul and Rebalance" }),
        entry(2, 2, { type: "replay", matchId: 4712, mapName: "The Sunken Cathedral of Vael" }),
        entry(3, 26, { type: "update", version: "1.0.4.2", previousVersion: "1.0.3.9" }),
        entry(4, 50, { type: "repair", version: "1.0.3.9", repairedFiles: ["game/resources0.qvz", "vornhold2"] }),
        entry(5, 400, { type: "uninstall", channel: "nightly", version: "1.1.0.6" }),
      ],
    },
    version: 0,
  };
}

/** Everything the community service answers, by the page's requests. */
export function community(now = Date.now()) {
  return {
    news: news(now),
    mods: MODS,
    modDetails: Object.fromEntries(MODS.map((m) => [m.id, modDetail(m)])),
    matches: matches(now),
    mapNames: MAP_NAMES,
    players: ["Tester", "Ann Vale", "Thorvald", "Mara Quill", "Северный"],
    stats: { exp: 300, achievementPoints: 340 },
    gold: 1250,
    goldLogs: [1, 2, 3, 4].map(goldLog),
    items: {
      active: [
        { id: 11, type: 3, color: 1, passive: 4, active: 1 },
        { id: 12, type: 4, color: 4, passive: 5, active: 6 },
      ],
      stored: [
        { id: 13, type: 1, color: 3, passive: 1, active: 5 },
        { id: 14, type: 2, color: 1, passive: 2, active: 2 },
        { id: 15, type: 4, color: 4, passive: 7, active: 4 },
      ],
    },
  };
}

/** The native side's answers that the screens show. */
export function native() {
  return {
    servers: servers(),
    replaysOnDisk: [4712, 4711],
    changelog: "1.0.4.2\n- Frostfall: winter on the northern maps\n- Shieldbearer armor 14 -> 12\n\n1.0.3.9\n- Replay viewer keeps up with long matches",
  };
}
