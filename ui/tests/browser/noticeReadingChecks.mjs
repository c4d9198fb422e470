// Long notices opened at each window size in every language, as a keyboard player
// meets them: each opens at its start with the focus on its text (Enter does not close
// it unread), only the text scrolls while the button row stays in view, nothing is cut,
// and Tab then Enter reach OK. The notices: a mods command's, an update's, a repair's,
// an update that failed after moving files, and an uninstall's. And a version check
// that fails says so on the channel's page.
import { check, open, signedInConfig, splashGone, test, toChannel, until, WINDOW_SIZES } from "./harness.mjs";
import { LANGUAGES, languageTexts, settle } from "./languageChecks.mjs";

const many = (n, make) => Array.from({ length: n }, (_, i) => make(i));

// A mods notice with every kind of line, long enough to scroll in the smallest window.
const MODS_NOTICE = [
  ...many(8, (i) => ({ kind: "left", name: `ui/hud_part${i}.xml`, folder: "game", text: `'ui/hud_part${i}.xml' was left in the game folder.` })),
  { kind: "backAs", name: "arena.map", as: "arena.map.original", folder: "maps", text: "The file that 'arena.map' replaced is back as 'arena.map.original'." },
  { kind: "stray", name: "keys.xml", as: ".keys.xml.aside-3f2a", folder: "game", text: "'.keys.xml.aside-3f2a' in the game folder may be your 'keys.xml'." },
  { kind: "strayTaken", name: "ui.xml", as: ".ui.xml.aside-77", folder: "game", text: "'.ui.xml.aside-77' in the game folder may be your 'ui.xml'; 'ui.xml' is taken." },
  { kind: "waits", name: "chat.xml", folder: "game", text: "'chat.xml' waits under another mod's copy." },
];
const MOVED = [
  ...many(4, (i) => ({ path: `game/cfg/part${i}.cfg`, keptAs: `game/cfg/part${i}.cfg.changed`, reason: "changed" })),
  ...many(3, (i) => ({ path: `data/pak${i}.dat`, keptAs: `data/pak${i}.dat.changed`, reason: "older" })),
];
const PATCHED = {
  repaired: [],
  skipped: [],
  kept: [
    ...many(12, (i) => ({ path: `screenshots/shot-${String(i).padStart(4, "0")}.png`, reason: "notPlaced" })),
    ...many(4, (i) => ({ path: `game/ui/layout${i}.xml`, reason: "changed" })),
  ],
  changed: MOVED,
};
const UNTOLD = {
  changed: MOVED,
  setAside: [
    { path: "game/.hud.xml.aside-01", name: "game/hud.xml", taken: false },
    { path: "game/.keys.xml.aside-02", name: "game/keys.xml", taken: true },
  ],
};
const HTTP_500 = "Failed to download `data/pak4.dat`.\nHTTP status 500";
const uninstalled = (profile) => ({
  folder: `/home/player/.local/share/Vornhold 2/${profile}`,
  offline: false,
  left: many(8, (i) => `game/ui/mine${i}.xml`),
  leftCount: 8,
  notPlaced: many(10, (i) => `replays/47${i}0.qvr`),
  notPlacedCount: 14,
  older: [],
  olderCount: 0,
  changed: MOVED.slice(0, 3),
  setAside: UNTOLD.setAside,
});

/**
 * Runs in the page: how the open dialog reads as it opens. The focus on its text (a
 * region named by the title), the text and the panel at their starts, the panel whole
 * in the window with its button row, nothing cut sideways, and the text's end reachable
 * by scrolling the text alone. `overflows` tells whether the text is longer than its room.
 */
function openingInPage() {
  const out = [];
  const panel = document.querySelector("[data-dialog-panel]");
  if (!panel) return { out: ["no dialog is open"], overflows: false };
  const region = panel.querySelector("[data-reading-start]");
  if (!region) return { out: ["the dialog has no text region to read from"], overflows: false };
  const title = panel.querySelector("h2");
  const name = document.getElementById(region.getAttribute("aria-labelledby") ?? "")?.textContent ?? "";
  if (region.getAttribute("role") !== "region" || !name || name !== title?.textContent) {
    out.push(`its text is a ${region.getAttribute("role")} named ${JSON.stringify(name)}, not a region named by the title`);
  }
  const focused = document.activeElement;
  if (focused !== region) out.push(`the focus is on <${focused?.tagName.toLowerCase()}> ${JSON.stringify((focused?.textContent ?? "").trim().slice(0, 40))}, not on its text`);
  if (panel.scrollTop !== 0 || region.scrollTop !== 0) out.push(`it opens scrolled (panel ${panel.scrollTop} px, text ${region.scrollTop} px)`);
  if (panel.scrollHeight > panel.clientHeight + 1) out.push(`the panel itself scrolls (${panel.scrollHeight} px in ${panel.clientHeight} px)`);
  const room = panel.getBoundingClientRect();
  const inside = (r, box) => r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
  const screen = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
  if (!inside(room, screen)) out.push(`the panel (${Math.round(room.top)}..${Math.round(room.bottom)} px) is not wholly in the window`);
  const okay = panel.firstElementChild.lastElementChild.querySelector("button");
  const box = okay?.getBoundingClientRect();
  if (!okay || !inside(box, room) || !inside(box, screen)) out.push("its button is not in view");
  else if (!okay.contains(document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2))) out.push("its button is covered");
  if (title && (title.scrollWidth > title.clientWidth + 1 || !inside(title.getBoundingClientRect(), room))) out.push(`the title ${JSON.stringify(title.textContent)} is cut`);
  if (region.scrollWidth > region.clientWidth + 1) out.push(`its text is ${region.scrollWidth} px wide in ${region.clientWidth} px`);
  for (const el of region.querySelectorAll("p, li, pre")) {
    if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX === "visible") out.push(`${JSON.stringify(el.textContent.slice(0, 50))} is cut sideways`);
  }
  const overflows = region.scrollHeight > region.clientHeight + 1;
  // Its end is reached by scrolling the text; then back to the start, as it opened.
  region.scrollTop = region.scrollHeight;
  const last = [...region.querySelectorAll("p, li")].at(-1);
  if (last && !inside(last.getBoundingClientRect(), region.getBoundingClientRect())) out.push(`its last line ${JSON.stringify(last.textContent.slice(0, 50))} cannot be scrolled into view`);
  region.scrollTop = 0;
  return { out, overflows };
}

/**
 * Waits for the dialog titled `title`, reads how it opened, then checks the keyboard:
 * Enter leaves it open, Tab reaches OK (through what scrolls inside the text), Enter
 * there closes it.
 */
async function readOpening(page, where, title, mustOverflow, problems) {
  const panel = page.locator("[data-dialog-panel]").filter({ has: page.locator("h2", { hasText: title }) });
  await panel.waitFor();
  await settle(page);
  const { out, overflows } = await page.evaluate(openingInPage);
  problems.push(...out.map((p) => `${where}: ${p}`));
  if (mustOverflow && !overflows) problems.push(`${where}: the text fits, so this size does not check a long notice`);
  await page.keyboard.press("Enter");
  await settle(page);
  if (!(await panel.isVisible())) {
    problems.push(`${where}: Enter closed it unread`);
    return;
  }
  // Tab goes through what scrolls inside the text (an error's box), then to OK.
  let onOkay = false;
  for (let tabs = 0; tabs < 3 && !onOkay; tabs++) {
    await page.keyboard.press("Tab");
    onOkay = await page.evaluate(() => document.activeElement?.closest("[data-dialog-panel] > * > :last-child") !== null);
    const inText = await page.evaluate(() => document.activeElement?.closest("[data-reading-start]") !== null);
    if (!onOkay && !inText) break;
  }
  if (!onOkay) {
    const focused = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80));
    problems.push(`${where}: Tab from the text goes to ${focused}, not on to the button row`);
  }
  await page.keyboard.press(onOkay ? "Enter" : "Escape");
  await panel.waitFor({ state: "detached" });
}

const rowOf = (page, row) => page.locator(`[data-testid=play-button][data-row=${row}]`);
const held = (page, name) => page.waitForFunction((n) => window.__vhHeld.some((h) => h.name === n), name);

/** Chooses an entry of the play button's menu. */
async function fromMenu(page, row, moreActions, item) {
  await rowOf(page, row).getByRole("button", { name: moreActions, exact: true }).click();
  await page.getByRole("menuitem", { name: item, exact: true }).click();
}

for (const language of LANGUAGES) {
  test(`long notices open at their start with the focus on their text at every size in ${language}`, async ({ context, baseUrl }) => {
    const { dialogs: td, common: tc, launch: tl } = (await languageTexts(language)).tables;
    const problems = [];
    const unexpected = [];
    // A fresh window at each size: every notice opens at that size.
    for (const [i, size] of WINDOW_SIZES.entries()) {
      const { page, problems: pageProblems } = await open(context, baseUrl, "/", {
        ...signedInConfig(language),
        answers: { disable_mod: { notice: MODS_NOTICE.map((l) => l.text).join("\n"), notices: MODS_NOTICE }, untold_game_files: UNTOLD },
      });
      await page.setViewportSize(size);
      await splashGone(page);
      const at = `at ${size.width}x${size.height}`;
      const smallest = i === WINDOW_SIZES.length - 1;

      // A mods command's notice: a mod switched off.
      await page.locator("[data-testid^=game-page] [role=tablist]").first().locator("[role=tab]").nth(1).click();
      await page.locator("[data-tab=mods] [role=tablist] [role=tab]").nth(1).click();
      await page.locator('[data-testid=installed-row][data-mod="HD Textures"]').getByRole("switch").click();
      await readOpening(page, `the mods notice ${at}`, td.game_files_notice_title, smallest, problems);

      // A repair's kept files: the stable channel's Verify Installation.
      await fromMenu(page, "play", tc.more_actions, tl.verify_installation);
      await held(page, "patch_update");
      await page.evaluate((answer) => window.__vhSettle("patch_update", answer), PATCHED);
      await readOpening(page, `the repair's notice ${at}`, td.patch_kept_title, true, problems);

      // An update that fails after moving files, then one that completes.
      await toChannel(page, "nightly");
      await rowOf(page, "update").locator("button").first().click();
      await held(page, "patch_update");
      await page.evaluate((error) => {
        const index = window.__vhHeld.findIndex((h) => h.name === "patch_update");
        window.__vhHeld.splice(index, 1)[0].reject(error);
      }, HTTP_500);
      await readOpening(page, `the failed update's error ${at}`, td.error_title, true, problems);
      await rowOf(page, "update").locator("button").first().click();
      await held(page, "patch_update");
      await page.evaluate((answer) => window.__vhSettle("patch_update", answer), PATCHED);
      await readOpening(page, `the update's notice ${at}`, td.patch_kept_title, true, problems);

      // An uninstall's notice.
      await toChannel(page, "stable");
      await fromMenu(page, "play", tc.more_actions, tl.uninstall);
      await page.locator("[role=dialog]").getByRole("button", { name: tl.uninstall, exact: true }).click();
      await held(page, "uninstall");
      await page.evaluate((answer) => window.__vhSettle("uninstall", answer), uninstalled("latest"));
      await readOpening(page, `the uninstall's notice ${at}`, td.uninstall_left_title, true, problems);

      unexpected.push(...pageProblems.filter((p) => !p.includes("Task failed") && !p.includes("Failed to download")));
      await page.close();
    }
    check(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
    check(unexpected.length === 0, unexpected.join("\n"));
  });

  test(`a version check that fails says so on the channel's page in ${language}`, async ({ context, baseUrl }) => {
    const { launch: tl } = (await languageTexts(language)).tables;
    const { page } = await open(context, baseUrl, "/", {
      ...signedInConfig(language),
      failures: { fetch_remote_version: "Remote version request failed with HTTP status 500." },
    });
    const problems = [];
    await splashGone(page);
    const row = "[data-testid=latest-version]";
    await until(page, ([selector, text]) => document.querySelector(selector)?.textContent === text, [row, tl.latest_check_failed]);
    for (const size of WINDOW_SIZES) {
      await page.setViewportSize(size);
      await settle(page);
      const cut = await page.evaluate((selector) => {
        const el = document.querySelector(selector);
        const box = el.getBoundingClientRect();
        const column = el.closest("aside").getBoundingClientRect();
        return el.scrollWidth > el.clientWidth + 1 || box.left < column.left - 0.5 || box.right > column.right + 0.5;
      }, row);
      if (cut) problems.push(`at ${size.width}x${size.height}: ${JSON.stringify(tl.latest_check_failed)} is cut`);
    }
    check(problems.length === 0, problems.join("\n"));
    await page.close();
  });
}
