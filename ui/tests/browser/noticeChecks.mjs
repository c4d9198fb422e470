// Notices about the player's files, read as a player would in every language: what
// to do comes first, every list of files is a list, a mods notice is worded in the
// page's language. And axe-core's findings on the screens that open something over
// the page (the play menu, a tooltip, a notice) or scroll sideways (a mod's gallery).
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { check, gameTab, open, signedInConfig, splashGone, test, toChannel, WINDOW_SIZES } from "./harness.mjs";
import { LANGUAGES, languageTexts, settle } from "./languageChecks.mjs";

const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/** axe-core's findings on the page as it is now, one line each. */
async function axeProblems(page, where) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    // The theme's colours are the design's own: contrast is not judged here.
    const result = await window.axe.run(document, { resultTypes: ["violations"], rules: { "color-contrast": { enabled: false } } });
    return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id} (${v.help}): ${n.target.join(" ")} ${n.html.slice(0, 120)}`));
  });
  return found.map((f) => `${where}: axe: ${f}`);
}

/** Runs `look` at every window size, then leaves the default size. */
async function atEverySize(page, look) {
  for (const size of WINDOW_SIZES) {
    await page.setViewportSize(size);
    await settle(page);
    await look(`${size.width}x${size.height}`);
  }
  await page.setViewportSize(WINDOW_SIZES[0]);
  await settle(page);
}

/**
 * Runs in the page: how the open notice reads. Its contents must start with `first`
 * (what to do), hold `leads` (the texts that introduce the lists), show every one of
 * `names` inside an item of a list and never inside a paragraph's running text, and
 * hold none of `absent`.
 */
function noticeStructureInPage({ first, leads, names, absent }) {
  const panel = document.querySelector("[data-dialog-panel]");
  if (!panel) return ["no dialog is open"];
  const contents = panel.firstElementChild.children[1];
  const text = contents.innerText.replace(/\s+/g, " ").trim();
  const out = [];
  const flat = (s) => String(s).replace(/\s+/g, " ").trim();
  if (first === undefined || !text.startsWith(flat(first))) out.push(`it starts with ${JSON.stringify(text.slice(0, 90))}, not with what to do (${JSON.stringify(first)})`);
  for (const lead of leads) if (lead === undefined || !text.includes(flat(lead))) out.push(`it lacks the lead ${JSON.stringify(lead)}`);
  const items = [...contents.querySelectorAll("ul > li, ol > li")].map((li) => li.textContent);
  for (const name of names) {
    if (!items.some((item) => item.includes(name))) out.push(`${JSON.stringify(name)} is not an item of a list`);
    const inRunningText = [...contents.querySelectorAll("p, span, div")].some(
      (el) => !el.closest("li") && [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.data.includes(name)),
    );
    if (inRunningText) out.push(`${JSON.stringify(name)} stands in running text`);
  }
  for (const line of absent) if (text.includes(flat(line))) out.push(`it shows the English line ${JSON.stringify(line)}`);
  return out;
}

const noticeProblems = async (page, where, expected) =>
  (await page.evaluate(noticeStructureInPage, expected)).map((p) => `${where}: ${p}`);

/** Looks at the open notice at every size (its structure, axe), then closes it. */
async function lookAtNotice(page, screen, expected, problems) {
  const dialog = page.locator("[data-dialog-panel]");
  await dialog.waitFor();
  await atEverySize(page, async (size) => {
    problems.push(...(await noticeProblems(page, `${screen} at ${size}`, expected)));
    problems.push(...(await axeProblems(page, `${screen} at ${size}`)));
  });
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
}

// What disabling a mod told about the player's files: every kind of line the native side words.
const MODS_NOTICE = [
  { kind: "left", name: "hud.xml", folder: "game", text: "'hud.xml' was left in the game folder: it is no longer the copy the mod put there." },
  { kind: "left", name: "arena_of_ash.xml", folder: "maps", text: "'arena_of_ash.xml' was left in the maps folder: it is no longer the copy the mod put there." },
  { kind: "backAs", name: "chat.xml", as: "chat.xml.original", text: "The file that 'chat.xml' replaced is back as 'chat.xml.original'." },
  {
    kind: "stray",
    name: "keys.xml",
    as: ".keys.xml.aside-3f2a",
    folder: "game",
    text: "'.keys.xml.aside-3f2a' in the game folder may be your 'keys.xml', set aside for a mod's copy: the launcher's record of it is damaged, so it was left as it is. Rename it if you want it back.",
  },
];

const KEPT = { notPlaced: ["user.cfg", "screenshots/shot-0001.png"], changed: ["game/ui/hud_layout.xml"] };
const CHANGED = [{ path: "game/resources2.qvz", keptAs: "game/resources2.qvz.yours", reason: "changed" }];
const UNINSTALLED = {
  folder: "/home/player/.local/share/Vornhold 2/latest",
  offline: false,
  left: ["game/ui/hud_layout.xml"],
  leftCount: 1,
  notPlaced: ["user.cfg", "replays/4712.qvr"],
  notPlacedCount: 2,
  older: [],
  olderCount: 0,
};

for (const language of LANGUAGES) {
  test(`notices read right and popups sit in landmarks in ${language}: the play menu, a tooltip, the mod gallery, kept files, mods notices`, async ({ context, baseUrl }) => {
    const texts = await languageTexts(language);
    const { dialogs: td, common: tc, launch: tl } = texts.tables;
    const { page, problems: pageProblems } = await open(
      context,
      baseUrl,
      "/",
      { ...signedInConfig(language), answers: { disable_mod: { notice: MODS_NOTICE.map((l) => l.text).join("\n"), notices: MODS_NOTICE } } },
      { bypassPolicy: true },
    );
    const problems = [];
    await splashGone(page);

    // The play menu, open.
    const play = page.locator("[data-testid=play-button][data-row=play]");
    await play.waitFor();
    await atEverySize(page, async (size) => {
      await play.getByRole("button", { name: tc.more_actions, exact: true }).click();
      await page.getByRole("menuitem").first().waitFor();
      problems.push(...(await axeProblems(page, `the play menu at ${size}`)));
      await page.keyboard.press("Escape");
      await page.locator("[role=menu]").waitFor({ state: "detached" });
    });

    // A tooltip, open: a replay's Watch where the table is narrow, else a match's date.
    await gameTab(page, 3).click();
    const row = page.locator("[data-testid=match-row]").nth(1);
    await row.locator("[data-testid=replay-cell] button").nth(1).waitFor();
    await atEverySize(page, async (size) => {
      const watch = row.getByRole("button", { name: tl.watch_replay, exact: true });
      const trigger = (await watch.locator("xpath=ancestor::*[@data-state][1]").count()) > 0 ? watch : row.locator("td").nth(2).locator("[data-state]").first();
      await trigger.hover();
      await page.locator("[role=tooltip]").waitFor({ state: "attached" });
      problems.push(...(await axeProblems(page, `a tooltip at ${size}`)));
      await page.keyboard.press("Escape");
      await page.locator("[role=tooltip]").waitFor({ state: "detached" });
    });

    // A mod's page with its gallery.
    await gameTab(page, 1).click();
    await page.locator("[data-tab=mods] [role=tablist] [role=tab]").nth(1).click();
    const modRow = (name) => page.locator(`[data-testid=installed-row][data-mod="${name}"]`);
    await modRow("Shieldbearer Formation Overhaul and Rebalance").getByRole("link").click();
    await page.locator("[data-testid=mod-gallery] img").nth(4).waitFor();
    await atEverySize(page, async (size) => {
      problems.push(...(await axeProblems(page, `the mod page with its gallery at ${size}`)));
    });
    await page.goBack();

    // A mods notice: switching a mod off told about the player's files. It opens with the
    // first list; each list's advice stands under it.
    await modRow("HD Textures").getByRole("switch").click();
    const hints = ["game_files_left_hint", "game_files_back_as_hint", "game_files_stray_hint"];
    await lookAtNotice(
      page,
      "the mods notice",
      {
        first: td.game_files_left,
        leads: [...hints.map((k) => td[k]), td.game_files_left, td.game_files_back_as, td.game_files_stray],
        names: ["hud.xml", "arena_of_ash.xml", "chat.xml.original", ".keys.xml.aside-3f2a"],
        absent: MODS_NOTICE.map((l) => l.text),
      },
      problems,
    );

    // An update that kept files as they were, and kept the player's changed ones under other names.
    await toChannel(page, "nightly");
    await page.locator("[data-testid=play-button][data-row=update] button").first().click();
    await page.waitForFunction(() => window.__vhHeld.some((h) => h.name === "patch_update"));
    await page.evaluate(
      ([kept, changed]) =>
        window.__vhSettle("patch_update", {
          repaired: [],
          skipped: [],
          kept: [...kept.notPlaced.map((path) => ({ path, reason: "notPlaced" })), ...kept.changed.map((path) => ({ path, reason: "changed" }))],
          changed,
        }),
      [KEPT, CHANGED],
    );
    await lookAtNotice(
      page,
      "the update's kept files",
      {
        first: td.patch_kept_not_placed_list,
        leads: [td.patch_kept_not_placed_list, td.patch_kept_changed_list, td.patch_kept_hint, td.patch_changed_kept_as_list],
        names: [...KEPT.notPlaced, ...KEPT.changed, ...CHANGED.map((c) => c.keptAs)],
        absent: [],
      },
      problems,
    );

    // An uninstall that left files in the folder.
    await toChannel(page, "stable");
    await play.getByRole("button", { name: tc.more_actions, exact: true }).click();
    await page.getByRole("menuitem", { name: tl.uninstall, exact: true }).click();
    await page.locator("[role=dialog]").getByRole("button", { name: tl.uninstall, exact: true }).click();
    await page.waitForFunction(() => window.__vhHeld.some((h) => h.name === "uninstall"));
    await page.evaluate((answer) => window.__vhSettle("uninstall", answer), UNINSTALLED);
    await lookAtNotice(
      page,
      "the uninstall's kept files",
      {
        first: td.uninstall_removed?.replace("{{folder}}", UNINSTALLED.folder),
        leads: [td.uninstall_kept_hint, td.uninstall_kept_changed_list, td.uninstall_kept_not_placed_list],
        names: [...UNINSTALLED.left, ...UNINSTALLED.notPlaced],
        absent: [],
      },
      problems,
    );

    check(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
    check(pageProblems.length === 0, pageProblems.join("\n"));
    await page.close();
  });
}
