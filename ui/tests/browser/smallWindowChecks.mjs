// The smallest window (and the default one) read as a player would, in every
// language: what a server row shows of its name (beside its lock when it has one)
// and of a short map, whole column titles and channel subtitles, a replay
// download's state in words and where the focus goes after Download, map names that
// wrap between words, the outdated-mods dialog's buttons and footer, and the game
// page's information column.
import * as fixtures from "./fixtures.mjs";
import { check, gameTab, open, signedInConfig, splashGone, test, until, WINDOW_SIZES } from "./harness.mjs";
import { LANGUAGES, languageTexts, settle } from "./languageChecks.mjs";

const LONG_SERVER = "10.0.0.1:27015";
/** A long name behind a password, shown beside its lock. */
const LOCKED_SERVER = "10.0.0.3:27015";
/** A server's name shows at least this many of its first characters. */
const NAME_SHOWN = 20;
/** A map name up to this long shows whole in the server table. */
const SHORT_MAP = 12;
const DISCARD_FAILURE = "Failed to discard the mod package.\nPermission denied (os error 13)";

/**
 * Runs in the page: the characters of an element's text that show on the screen,
 * as a list of booleans, one per character of its text nodes in order. A character
 * shows when it lies wholly inside every box around it that clips or scrolls and
 * inside the window; where the text is cut with an ellipsis, the ellipsis covers
 * the end of the last line that shows.
 */
function shownCharacters(element) {
  const measure = document.createElement("canvas").getContext("2d");
  const text = [];
  const shown = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    // What the boxes around this text leave of the window, and the box that cuts it with an ellipsis.
    let area = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    let ellipsized = null;
    for (let a = node.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const style = getComputedStyle(a);
      const clamp = style.webkitLineClamp && style.webkitLineClamp !== "none";
      if (!ellipsized && (style.textOverflow === "ellipsis" || clamp) && style.overflowX !== "visible") ellipsized = a;
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const box = a.getBoundingClientRect();
      area = {
        left: Math.max(area.left, box.left),
        top: Math.max(area.top, box.top),
        right: Math.min(area.right, box.right),
        bottom: Math.min(area.bottom, box.bottom),
      };
    }
    const rects = [];
    for (let i = 0; i < node.length; i++) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = range.getBoundingClientRect();
      rects.push(r.width > 0 && r.height > 0 ? r : null);
    }
    const inside = (r) =>
      r.left >= area.left - 0.5 && r.right <= area.right + 0.5 && r.top >= area.top - 0.5 && r.bottom <= area.bottom + 0.5;
    const own = rects.map((r) => (r ? inside(r) : null));
    // Collapsed white space shows as much as the character before it.
    for (let i = 0; i < own.length; i++) if (own[i] === null) own[i] = i > 0 ? own[i - 1] : true;
    if (ellipsized && own.includes(false)) {
      const style = getComputedStyle(ellipsized);
      const box = ellipsized.getBoundingClientRect();
      const contentRight = box.right - parseFloat(style.paddingRight) - parseFloat(style.borderRightWidth);
      measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = Math.min(area.right, contentRight) - measure.measureText("\u2026").width;
      const lastTop = Math.max(...rects.filter((r, i) => own[i] && r).map((r) => r.top));
      rects.forEach((r, i) => {
        if (own[i] && r && Math.abs(r.top - lastTop) < 1 && r.right > room + 0.5) own[i] = false;
      });
    }
    text.push(node.data);
    shown.push(...own);
  }
  return { text: text.join(""), shown };
}

/**
 * How many of the first characters of the elements that `selector` finds show, with
 * their text; with `reveal`, each is first scrolled into the window.
 */
function firstShownInPage(shownCharacters, selector, reveal) {
  return [...document.querySelectorAll(selector)].map((el) => {
    if (reveal) el.scrollIntoView({ block: "nearest", inline: "nearest" });
    const { text, shown } = shownCharacters(el);
    const count = shown.indexOf(false) === -1 ? shown.length : shown.indexOf(false);
    return { text, count, width: Math.round(el.getBoundingClientRect().width) };
  });
}

/** The text of an element that shows on the screen (visually hidden text left out). */
function shownTextInPage(shownCharacters, selector) {
  const el = document.querySelector(selector);
  if (!el) return null;
  const { text, shown } = shownCharacters(el);
  return [...text].filter((_, i) => shown[i]).join("").replace(/\s+/g, " ").trim();
}

// The page's policy allows no eval: the measure travels in the evaluated text itself.
const firstShown = (page, selector, reveal = false) =>
  page.evaluate(`(${firstShownInPage})(${shownCharacters}, ${JSON.stringify(selector)}, ${reveal})`);
const shownText = (page, selector) => page.evaluate(`(${shownTextInPage})(${shownCharacters}, ${JSON.stringify(selector)})`);

/**
 * Runs in the page: the lock of a row and where it stands against the first
 * character of the row's name; null when there is no lock.
 */
function lockInPage(selector) {
  const row = document.querySelector(selector);
  const lock = row?.querySelector("svg[aria-label]");
  const name = row?.querySelector("[data-testid=server-name]");
  if (!lock || !name) return null;
  const walker = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  const text = walker.nextNode();
  range.setStart(text, 0);
  range.setEnd(text, 1);
  const first = range.getBoundingClientRect();
  const box = lock.getBoundingClientRect();
  const cell = lock.closest("td").getBoundingClientRect();
  return {
    inCell: box.width > 0 && box.left >= cell.left - 0.5 && box.right <= cell.right + 0.5,
    gap: first.left - box.right,
    level: box.top + box.height / 2 >= first.top && box.top + box.height / 2 <= first.bottom,
  };
}

/** What shows of a text, for a problem's message. */
const cutText = (item) => `${JSON.stringify(item.text.slice(0, item.count))} of ${JSON.stringify(item.text)}`;

/** Texts that `selector` finds that are cut (not wholly shown) or break inside a word. */
async function wholeOrWrappedProblems(page, selector, what, where) {
  const items = await firstShown(page, selector, true);
  const problems = items.length === 0 ? [`${where}: no ${what} found`] : [];
  for (const item of items) {
    if (item.count < item.text.length) problems.push(`${where}: ${what} shows only ${cutText(item)} in ${item.width} px`);
  }
  for (const broken of await wordBreaks(page, selector)) problems.push(`${where}: ${what} breaks inside a word: ${broken}`);
  return problems;
}

async function serverTableProblems(page, where) {
  const problems = [];
  for (const id of [LONG_SERVER, LOCKED_SERVER]) {
    const [name] = await firstShown(page, `[data-testid=server-row][data-server-id="${id}"] [data-testid=server-name]`);
    if (!name) problems.push(`${where}: the server ${id} is not in the table`);
    else if (name.count < NAME_SHOWN) problems.push(`${where}: the server name shows ${cutText(name)} in ${name.width} px`);
  }
  const lock = await page.evaluate(`(${lockInPage})(${JSON.stringify(`[data-testid=server-row][data-server-id="${LOCKED_SERVER}"]`)})`);
  if (!lock) problems.push(`${where}: the passworded server shows no lock`);
  else if (!lock.inCell || !lock.level || lock.gap < 0 || lock.gap > 12) {
    problems.push(`${where}: the lock is not beside the name (${JSON.stringify(lock)})`);
  }
  // The first text of the map's cell is the map, in either layout of the table.
  for (const map of await firstShown(page, "[data-testid=server-row] td:nth-child(3) > span:first-of-type", true)) {
    if (map.text.length <= SHORT_MAP && map.count < map.text.length) problems.push(`${where}: the map shows only ${cutText(map)} in ${map.width} px`);
  }
  const titles = await firstShown(page, "[data-testid=server-browser] thead th button");
  if (titles.length < 5) problems.push(`${where}: ${titles.length} column titles`);
  problems.push(...(await wholeOrWrappedProblems(page, "[data-testid=server-browser] thead th button", "a column title", where)));
  return problems;
}

/** Texts that break inside a word ("Highmo" / "or"), each with where it breaks. */
const wordBreaks = (page, selector) =>
  page.evaluate((selector) => {
    const out = [];
    for (const cell of document.querySelectorAll(selector)) {
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        let last = null;
        for (let i = 0; i < node.length; i++) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const r = range.getBoundingClientRect();
          if (!(r.width > 0)) continue;
          // A new line that does not start after white space starts inside a word.
          if (last && r.top > last.top + r.height / 2 && !/\s/.test(node.data[i - 1]) && !/\s/.test(node.data[i])) {
            out.push(`${node.data} (${node.data.slice(0, i)}/${node.data.slice(i)})`);
          }
          last = r;
        }
      }
    }
    return [...new Set(out)];
  }, selector);

/** Where the focus is, told by the match row it is in. */
const focusedRow = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const row = el?.closest("[data-testid=match-row]");
    return { row: row?.getAttribute("data-match-id") ?? null, what: el ? `<${el.tagName.toLowerCase()}> ${JSON.stringify((el.textContent ?? "").trim().slice(0, 40))}` : "nothing" };
  });

async function replayFocusProblems(page, texts, matchId, where) {
  const problems = [];
  const cell = `[data-testid=match-row][data-match-id="${matchId}"] [data-testid=replay-cell]`;
  const { launch } = texts.tables;
  const stateWords = [launch.queued_status, launch.replay_starting, launch.pending_status, launch.downloading];
  const expectFocus = async (moment) => {
    await settle(page);
    const focus = await focusedRow(page);
    if (focus.row !== String(matchId)) problems.push(`${where}: ${moment}, the focus is on ${focus.what} outside the row of #${matchId}`);
  };
  const expectState = async (moment) => {
    const text = await shownText(page, cell);
    const says = stateWords.some((word) => text?.toLowerCase().includes(word.toLowerCase())) || /\d\s?%/.test(text ?? "");
    if (!says) problems.push(`${where}: ${moment}, the replay cell shows ${JSON.stringify(text)}, not its state`);
  };

  const download = page.locator(cell).getByRole("button", { name: launch.download_replay, exact: true });
  await download.focus();
  await page.keyboard.press("Enter");
  // Queued, or already started: the queue is empty.
  await page.locator(cell).getByRole("button", { name: launch.download_replay, exact: true }).waitFor({ state: "detached" });
  await expectFocus("after Enter on Download");
  await expectState("queued");
  await page.waitForFunction(() => window.__vhHeld.some((h) => h.name === "download_replay_file"));
  await page.evaluate(() => window.__vhEmit("progress_info", { state: "pending", current: 0, total: 0 }));
  await until(page, ([c, w]) => document.querySelector(c)?.textContent.includes(w), [cell, launch.pending_status]);
  await expectFocus("while the replay is pending");
  await expectState("pending");
  await page.evaluate(() => window.__vhEmit("progress_info", { state: "downloading", current: 300_000, total: 1_000_000 }));
  await until(page, ([c, w]) => !document.querySelector(c)?.textContent.includes(w), [cell, launch.pending_status]);
  await expectFocus("once the download has started");
  await expectState("downloading");
  await page.evaluate(() => window.__vhSettle("download_replay_file", null));
  await page.locator(cell).getByRole("button", { name: launch.watch_replay, exact: true }).waitFor();
  await expectFocus("once the download has ended");
  return problems;
}

/** The outdated-mods dialog: every button as wide as its label, the footer in view unscrolled. */
const dialogProblems = (page, where) =>
  page.evaluate((where) => {
    const out = [];
    const panel = document.querySelector("[data-dialog-panel]");
    for (const button of panel.querySelectorAll("button")) {
      if (button.getClientRects().length === 0) continue;
      if (button.scrollWidth > button.clientWidth + 1) {
        out.push(`${where}: the button ${JSON.stringify(button.textContent.trim())} is ${button.clientWidth} px for a label of ${button.scrollWidth} px`);
      }
    }
    const footer = panel.firstElementChild.lastElementChild;
    const room = panel.getBoundingClientRect();
    const box = footer.getBoundingClientRect();
    const bottom = Math.min(innerHeight, room.bottom);
    if (panel.scrollTop > 0 || box.top < Math.max(0, room.top) - 0.5 || box.bottom > bottom + 0.5) {
      out.push(`${where}: the dialog's footer is at ${Math.round(box.top)}..${Math.round(box.bottom)} px in a panel showing up to ${Math.round(bottom)} px (scrolled ${panel.scrollTop} px)`);
    }
    return out;
  }, where);

/** Controls of the game page's information column that neither show nor can be scrolled to inside it. */
const infoColumnProblems = (page, where) =>
  page.evaluate((where) => {
    document.getElementById("content").scrollTop = 0;
    const column = document.querySelector("[data-testid^=game-page] aside");
    const out = [];
    const inWindow = (r) => r.top >= -0.5 && r.bottom <= innerHeight + 0.5 && r.left >= -0.5 && r.right <= innerWidth + 0.5;
    for (const control of column.querySelectorAll("a[href], button")) {
      if (control.getClientRects().length === 0) continue;
      let box = control.getBoundingClientRect();
      for (let a = control.parentElement; a && column.contains(a); a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.overflowY === "auto" || style.overflowY === "scroll") {
          box = a.getBoundingClientRect();
          break;
        }
      }
      if (!inWindow(box)) {
        out.push(`${where}: ${JSON.stringify(control.textContent.trim())} lies at ${Math.round(box.top)}..${Math.round(box.bottom)} px, outside the window`);
      }
    }
    return out;
  }, where);

for (const language of LANGUAGES) {
  test(`the smallest window reads right in ${language}: server names and maps, titles and subtitles, replay states and focus, the outdated-mods dialog`, async ({ context, baseUrl }) => {
    const texts = await languageTexts(language);
    const native = fixtures.native();
    // An update of HD Textures brings a file that another mod holds, and its download cannot be thrown away.
    native.packages = { "hd-textures": [{ filename: "formations.qvz", file_type: "qvz", size: 2_097_152 }] };
    const { page, problems: pageProblems } = await open(context, baseUrl, "/", {
      ...signedInConfig(language),
      native,
      failures: { discard_mod_package: DISCARD_FAILURE },
    });
    const problems = [];
    await splashGone(page);

    // Every channel's subtitle, the legacy one too.
    await page.locator("nav button[aria-expanded=false]:has(+ div [data-testid=channel-legacy])").click();
    await page.locator("nav [data-testid=channel-legacy]").waitFor();
    for (const size of WINDOW_SIZES) {
      await page.setViewportSize(size);
      await settle(page);
      const where = `game page at ${size.width}x${size.height}`;
      problems.push(...(await infoColumnProblems(page, where)));
      problems.push(...(await wholeOrWrappedProblems(page, "nav [data-testid^=channel-] [class*=selectorChannel]", "a channel's subtitle", where)));
    }

    await gameTab(page, 2).click();
    await page.locator("[data-testid=server-row]").nth(5).waitFor();
    await page.evaluate(() => document.fonts.ready);
    for (const size of WINDOW_SIZES) {
      await page.setViewportSize(size);
      await settle(page);
      problems.push(...(await serverTableProblems(page, `servers at ${size.width}x${size.height}`)));
    }

    await gameTab(page, 3).click();
    await page.locator("[data-testid=match-row]").nth(24).locator("[data-testid=match-map]").waitFor();
    // The replays on disk offer Watch and Remove once their status is known.
    await page.locator("[data-testid=match-row]").nth(1).locator("[data-testid=replay-cell] button").nth(1).waitFor();
    for (const [i, size] of WINDOW_SIZES.entries()) {
      await page.setViewportSize(size);
      await settle(page);
      const where = `matches at ${size.width}x${size.height}`;
      for (const broken of await wordBreaks(page, "[data-testid=match-row] [data-testid=match-map]")) problems.push(`${where}: a map name breaks inside a word: ${broken}`);
      // The replay column's title is for assistive technology only.
      const titles = "[data-testid=matches-page] thead th:not(:has(> .visually-hidden:only-child))";
      problems.push(...(await wholeOrWrappedProblems(page, titles, "a column title", where)));
      problems.push(...(await replayFocusProblems(page, texts, 4710 - i, where)));
    }

    // The outdated-mods dialog, with a row whose update was refused and whose download stayed.
    await page.setViewportSize(WINDOW_SIZES[0]);
    await gameTab(page, 0).click();
    await page.locator("[data-testid=play-button][data-row=play] button").first().click();
    const row = page.locator("[data-testid=outdated-mod]").filter({ hasText: "HD Textures" });
    await row.getByRole("button", { name: texts.tables.mods.update_mod, exact: true }).click();
    await page.waitForFunction(() => window.__vhHeld.some((h) => h.name === "download_mod_file"));
    await page.evaluate(() => window.__vhSettle("download_mod_file", null));
    await row.locator("[data-testid=outdated-error]").waitFor();
    await row.getByRole("button", { name: texts.tables.mods.update_mod, exact: true }).waitFor();
    for (const size of WINDOW_SIZES) {
      await page.setViewportSize(size);
      await settle(page);
      problems.push(...(await dialogProblems(page, `outdated-mods dialog at ${size.width}x${size.height}`)));
    }
    await page.keyboard.press("Escape");
    await page.locator("[role=dialog]").waitFor({ state: "detached" });

    check(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
    // The refused update logs its failure to discard the download: only other errors count.
    const others = pageProblems.filter((p) => !p.includes("Failed to discard"));
    check(others.length === 0, others.join("\n"));
    await page.close();
  });
}
