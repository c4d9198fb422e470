// Every main screen, in every language, and a new player's first start: nothing
// spills over or hides, and every control has a name in the page's language.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import ts from "typescript";
import * as fixtures from "./fixtures.mjs";
import { findFocusProblems, findLayoutProblems, findStructureProblems } from "./layoutCheck.js";
import {
  check,
  countOf,
  gameTab,
  here,
  now,
  open,
  shots,
  signedInConfig,
  splashGone,
  test,
  toChannel,
  until,
  untilText,
  untilValue,
  WINDOW_SIZES,
} from "./harness.mjs";

// Every main screen, in every language: no text spills over, is cut without an
// ellipsis or is hidden under something else, and every control has a name in the
// page's language.
export const LANGUAGES = ["en", "es", "de", "fr", "pt", "ru"];
const CONTROL_ROLES = new Set([
  "button", "link", "tab", "switch", "checkbox", "radio", "menuitem", "menuitemcheckbox", "menuitemradio",
  "combobox", "textbox", "searchbox", "slider", "spinbutton", "listbox",
]);
const locales = join(here, "..", "..", "src", "i18n");
const screenshotsFor = process.env.VH_SCREENSHOTS;

/** A translation source of the interface, loaded as a module. */
async function loadTranslationModule(file) {
  const source = await readFile(join(locales, file), "utf8");
  const compilerOptions = { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 };
  const code = ts.transpileModule(source, { compilerOptions }).outputText;
  return import(`data:text/javascript;base64,${Buffer.from(code).toString("base64")}`);
}

/** A language's tables, and which texts count as its own when a control is named. */
export async function languageTexts(language) {
  const tables = (await loadTranslationModule(`locales/${language}.ts`)).default;
  const english = (await loadTranslationModule("locales/en.ts")).default;
  const { englishOnlyKeys } = await loadTranslationModule("schema.ts");
  const textsOf = (t) => Object.values(t).flatMap((table) => Object.values(table));
  const own = new Set(textsOf(tables));
  for (const [ns, keys] of Object.entries(englishOnlyKeys)) for (const key of keys) own.add(english[ns][key]);
  return { language, tables, own, english: new Set(textsOf(english)) };
}

/** Controls that assistive technology finds without a name, or with an English one in another language. */
async function namingProblems(page, texts) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    const problems = [];
    for (const node of nodes) {
      if (node.ignored || !CONTROL_ROLES.has(node.role?.value)) continue;
      const name = String(node.name?.value ?? "").trim();
      let problem = null;
      if (!/[\p{L}\p{N}]/u.test(name)) problem = name ? `is named only ${JSON.stringify(name)}` : "has no accessible name";
      else if (texts.english.has(name) && !texts.own.has(name)) problem = `is named in English: ${JSON.stringify(name)}`;
      if (!problem) continue;
      let element = { html: "", text: "" };
      if (node.backendDOMNodeId) {
        const { object } = await cdp.send("DOM.resolveNode", { backendNodeId: node.backendDOMNodeId });
        const { result } = await cdp.send("Runtime.callFunctionOn", {
          objectId: object.objectId,
          functionDeclaration: "function () { return { html: this.outerHTML.slice(0, 140), text: this.innerText?.trim() ?? '' }; }",
          returnByValue: true,
        });
        element = result.value;
      }
      // A name read from what the control shows is data (a tag, a map), not a text of the tables.
      if (problem.startsWith("is named in English") && element.text === name) continue;
      problems.push(`${node.role.value} ${element.html} ${problem}`);
    }
    return problems;
  } finally {
    await cdp.detach();
  }
}

/** Lets the page lay itself out again after the window changed size. */
export const settle = (page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

/**
 * Looks at the screen as it is now, at every window size in turn (the same page is
 * resized, then left at the default size); what is wrong goes into `problems`
 * under the screen's name and the size.
 */
async function inspect(page, texts, screen, problems) {
  await page.evaluate(() => document.fonts.ready);
  for (const [i, size] of WINDOW_SIZES.entries()) {
    await page.setViewportSize(size);
    await settle(page);
    const where = `${screen} at ${size.width}x${size.height}`;
    // BROWSER_SHOTS=1 keeps a picture of every screen looked at.
    if (process.env.BROWSER_SHOTS) {
      const language = await page.evaluate(() => document.documentElement.lang);
      await page.screenshot({ path: join(shots, `screen-${language}-${screen.replace(/\W+/g, "-")}-${size.width}.png`) });
    }
    for (const problem of await page.evaluate(findLayoutProblems)) problems.push(`${where}: ${problem}`);
    // A narrow table shows some controls as icons alone: names are checked at every size.
    for (const problem of await namingProblems(page, texts)) problems.push(`${where}: ${problem}`);
    // The markup that carries the names does not change with the size: it is checked once.
    if (i === 0) {
      for (const problem of await page.evaluate(findStructureProblems)) problems.push(`${screen}: ${problem}`);
    }
    // Focus rings look the same in every language: they are checked in English.
    if (texts.language === "en") {
      await page.keyboard.press("Shift");
      for (const problem of await page.evaluate(findFocusProblems)) problems.push(`${where}: ${problem}`);
    }
  }
  await page.setViewportSize(WINDOW_SIZES[0]);
  await settle(page);
}

/**
 * Row actions are wholly in view at every window size, with their table scrolled to
 * its start: no control of a row's action cell needs a sideways scroll to be reached
 * or lies outside the window. Names may be cut short; the actions never are.
 */
async function rowActionProblems(page, screen, cells, problems) {
  for (const size of WINDOW_SIZES) {
    await page.setViewportSize(size);
    await settle(page);
    const found = await page.evaluate((selector) => {
      const out = [];
      const controls = [...document.querySelectorAll(selector)].flatMap((cell) => [...cell.querySelectorAll("button, a[href]")]);
      for (const control of controls) {
        for (let a = control.parentElement; a; a = a.parentElement) if (a.scrollLeft) a.scrollLeft = 0;
      }
      for (const control of controls) {
        const box = control.getBoundingClientRect();
        const shown = control.cloneNode(true);
        for (const twin of shown.querySelectorAll("[aria-hidden=true]")) twin.remove();
        const name = control.getAttribute("aria-label") || shown.textContent.trim();
        let where = box.left < -0.5 || box.right > innerWidth + 0.5 ? "the window" : null;
        for (let a = control.parentElement; a && !where; a = a.parentElement) {
          if (getComputedStyle(a).overflowX === "visible") continue;
          const room = a.getBoundingClientRect();
          if (box.left < room.left - 0.5 || box.right > room.right + 0.5) where = `<${a.tagName.toLowerCase()} ${String(a.className).split(/\s+/)[0]}>`;
        }
        if (where) out.push(`${JSON.stringify(name)} is not wholly in view in ${where} (${Math.round(box.left)}..${Math.round(box.right)})`);
      }
      return controls.length === 0 ? ["no row actions found"] : [...new Set(out)];
    }, cells);
    for (const problem of found) problems.push(`${screen} at ${size.width}x${size.height}: row action ${problem}`);
  }
  await page.setViewportSize(WINDOW_SIZES[0]);
  await settle(page);
}

/** Keeps a picture for the documentation, at the default window size or at `size`. */
async function keepScreenshot(page, name, size = WINDOW_SIZES[0]) {
  if (!screenshotsFor) return;
  await page.setViewportSize(size);
  await settle(page);
  await page.screenshot({ path: join(screenshotsFor, `${name}.png`) });
  await page.setViewportSize(WINDOW_SIZES[0]);
  await settle(page);
}
const SMALLEST = WINDOW_SIZES[1];

for (const language of LANGUAGES) {
  test(`every screen of a signed-in player reads right in ${language}`, async ({ context, baseUrl }) => {
    const texts = await languageTexts(language);
    const { mods: tm } = texts.tables;
    const { page, problems: pageProblems } = await open(context, baseUrl, "/", signedInConfig(language));
    const problems = [];
    await splashGone(page);
    await untilValue(() => page.evaluate(() => document.documentElement.lang), language, "the page's language");

    await countOf(page.locator("[data-testid=news-list] a"), 4);
    await inspect(page, texts, "news", problems);
    if (language === "de" || language === "ru") await keepScreenshot(page, `game-page-smallest-${language}`, SMALLEST);
    if (language === "en") {
      await page.keyboard.press("Shift");
      await page.locator("[data-testid=play-button] button").first().focus();
      const box = await page.locator("[data-testid=play-button]").boundingBox();
      const margin = 16;
      if (screenshotsFor) {
        await page.screenshot({
          path: join(screenshotsFor, "play-button-focused.png"),
          clip: { x: box.x - margin, y: box.y - margin, width: box.width + 2 * margin, height: box.height + 2 * margin },
        });
      }
      await page.evaluate(() => document.activeElement.blur());
    }

    // An update streams progress on the nightly channel while the other screens are looked at.
    await toChannel(page, "nightly");
    await page.locator("[data-testid=play-button][data-row=update] button").first().click();
    await page.waitForFunction(() => window.__vhHeld.length === 1);
    await page.evaluate(() => window.__vhEmit("progress_info", { state: "downloading", current: 1288490188, total: 3221225472 }));
    await page.locator("[data-testid=play-button][data-row=updating]").waitFor();
    await inspect(page, texts, "nightly channel updating", problems);

    await toChannel(page, "stable");
    await gameTab(page, 1).click();
    await countOf(page.locator("[data-testid=browse-row]"), 8);
    await inspect(page, texts, "mods browse list", problems);
    await page.getByRole("button", { name: tm.grid_view, exact: true }).click();
    await countOf(page.locator("[data-testid=mod-card]"), 8);
    await inspect(page, texts, "mods browse grid", problems);
    await page.getByRole("button", { name: tm.list_view, exact: true }).click();

    await page.locator("[data-tab=mods] [role=tablist] [role=tab]").nth(1).click();
    await countOf(page.locator("[data-testid=installed-row]"), 4);
    await page.locator('[data-testid=installed-row][data-mod="Crimson HUD Classic"] button[aria-expanded]').click();
    await page.locator("[data-testid=file-rows]").waitFor();
    await inspect(page, texts, "installed mods", problems);
    if (language === "de" || language === "ru") {
      await keepScreenshot(page, `mods-installed-${language}`);
      await keepScreenshot(page, `mods-installed-smallest-${language}`, SMALLEST);
    }

    await gameTab(page, 2).click();
    await countOf(page.locator("[data-testid=server-browser] tbody tr"), 6);
    await inspect(page, texts, "servers", problems);
    await rowActionProblems(page, "servers", "[data-testid=server-row] td:last-child", problems);
    if (language === "de" || language === "ru") await keepScreenshot(page, `servers-smallest-${language}`, SMALLEST);
    await page.locator("[data-testid=server-details]").first().click();
    await page.locator("[data-testid=server-details-overlay]").waitFor();
    await inspect(page, texts, "server details", problems);
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=server-details-overlay]").waitFor({ state: "detached" });

    await gameTab(page, 3).click();
    await countOf(page.locator("[data-testid=match-row]"), 25);
    // The replays on disk offer Watch and Remove once their status is known.
    await page.locator("[data-testid=match-row]").nth(1).locator("[data-testid=replay-cell] button").nth(1).waitFor();
    await inspect(page, texts, "matches", problems);
    await rowActionProblems(page, "matches", "[data-testid=replay-cell]", problems);
    // The filters show their whole value where the row has room for it.
    for (const size of WINDOW_SIZES) {
      await page.setViewportSize(size);
      await settle(page);
      const cut = await page.evaluate(() =>
        [...document.querySelectorAll("[data-testid=matches-page] [class*=filterValue]")]
          .filter((value) => value.scrollWidth > value.clientWidth + 1)
          .map((value) => value.textContent),
      );
      if (cut.length > 0) problems.push(`matches at ${size.width}x${size.height}: filter values cut: ${cut.join(", ")}`);
    }
    await page.setViewportSize(WINDOW_SIZES[0]);
    await settle(page);
    if (language === "de" || language === "ru") {
      await keepScreenshot(page, `matches-tab-${language}`);
      await keepScreenshot(page, `matches-tab-smallest-${language}`, SMALLEST);
    }
    await page.locator("[data-testid=match-row]").first().locator("[data-testid=replay-cell] button").first().click();
    // A queued download shows its state in the row instead.
    await until(
      page,
      (label) => !document.querySelector("[data-testid=match-row] [data-testid=replay-cell]").textContent.includes(label),
      texts.tables.launch.download_replay,
    );
    await rowActionProblems(page, "matches with a queued replay", "[data-testid=replay-cell]", problems);

    await page.locator('nav a[href="/queue"]').click();
    await page.locator("[data-testid=queued-list] [data-testid=queue-entry]").waitFor();
    await page.locator("[data-testid=progress-size]").waitFor();
    await inspect(page, texts, "downloads", problems);

    await page.locator("[data-testid=title-bar] button").first().click();
    await page.waitForURL(/\/settings$/);
    await inspect(page, texts, "settings", problems);

    await page.locator('nav a[href="/account"]').click();
    await page.locator("[data-testid=rune-builder]").waitFor();
    await inspect(page, texts, "rune builder", problems);
    await page.getByRole("button", { name: texts.tables.account.create_new_item, exact: true }).click();
    await page.locator("[data-testid=rune-builder][data-step=builder]").waitFor();
    await inspect(page, texts, "rune builder choices", problems);
    await page.locator("[data-testid=account-tab-vault]").click();
    await page.locator("[data-testid=rune-vault]").waitFor();
    await inspect(page, texts, "rune vault", problems);
    await page.locator("[data-testid=gold-badge]").click();
    await page.locator("[data-testid=gold-pager]").waitFor();
    await inspect(page, texts, "gold history", problems);
    // Only the list scrolls: the title, the close button and the pager stay in the window.
    const inView = await page.evaluate(() =>
      ["[role=dialog] h2", "[data-testid=gold-history-close]", "[data-testid=gold-pager]"].map((selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        return box.top >= 0 && box.bottom <= innerHeight;
      }),
    );
    check(inView.every(Boolean), `gold history header and pager in view: ${inView}`);
    await page.keyboard.press("Escape");
    await page.locator("[role=dialog]").waitFor({ state: "detached" });

    await toChannel(page, "stable");
    await page.locator("[data-testid=view-changelog]").click();
    await page.locator("[data-testid=changelog-text]").waitFor();
    await inspect(page, texts, "change log", problems);

    await toChannel(page, "stable");
    await gameTab(page, 0).click();
    await page.locator("[data-testid=news-list] a").first().click();
    await page.locator("[data-testid=news-article]").waitFor();
    await inspect(page, texts, "news article", problems);

    await toChannel(page, "stable");
    await gameTab(page, 1).click();
    const modName = (name) => page.locator(`[data-testid=installed-row][data-mod="${name}"]`).getByText(name, { exact: true });
    await modName("Shieldbearer Formation Overhaul and Rebalance").click();
    await page.locator("[data-testid=mod-title]").waitFor();
    await inspect(page, texts, "mod page", problems);
    await page.goBack();
    await modName("Local Mod Group 1").click();
    await page.locator("[data-testid=mod-title]").waitFor();
    await inspect(page, texts, "imported mod page", problems);

    // The nightly update ends with files it could not fetch: the page says so in words.
    await page.evaluate(() => window.__vhSettle("patch_update", { repaired: [], skipped: ["a.pak", "b.pak"], kept: [], changed: [] }));
    await toChannel(page, "nightly");
    await page.locator("[data-testid=play-warning]").waitFor();
    await inspect(page, texts, "nightly channel after an update that fell short", problems);

    check(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
    check(pageProblems.length === 0, pageProblems.join("\n"));
    await page.close();
  });
}

// A new player's first start: no account, no news yet, every one-time tip still to show.
const floatingTips = (page) =>
  page.locator("[data-testid=title-bar] [role=status], [data-testid=mods-tab-tip], [data-testid=sign-in-tip]");

for (const language of LANGUAGES) {
  test(`the first start reads right in ${language}: tips one at a time, no news, the sign-in dialog`, async ({ context, baseUrl }) => {
    const texts = await languageTexts(language);
    const { page, problems: pageProblems } = await open(context, baseUrl, "/", {
      language,
      tipDismissed: false,
      newsEmpty: true,
      installed: { latest: "1.0.4.2" },
      community: fixtures.community(now),
      native: fixtures.native(),
    });
    const problems = [];
    await splashGone(page);
    await untilText(page.locator("[data-testid=news-empty]"), texts.tables.common.no_news);

    // The tips take turns, in their order, and none covers the page.
    for (const [tip, dismissKey] of [
      ["[data-testid=mods-tab-tip]", ["launch", "mods_tab_tip_dismiss"]],
      ["[data-testid=title-bar] [role=status]", ["settings", "settings_tip_dismiss"]],
      ["[data-testid=sign-in-tip]", ["sidebar", "sign_in_tip_dismiss"]],
    ]) {
      await page.locator(tip).waitFor();
      check((await floatingTips(page).count()) === 1, `only ${tip} shows`);
      await inspect(page, texts, `tip ${tip}`, problems);
      const [ns, key] = dismissKey;
      await page.locator(tip).getByRole("button", { name: texts.tables[ns][key], exact: true }).click();
      await page.locator(tip).waitFor({ state: "detached" });
    }
    check((await floatingTips(page).count()) === 0, "no tip after all are dismissed");

    // The sign-in dialog, and the focus back on Sign In once it closes.
    const signIn = page.locator("[data-testid=sidebar-sign-in]");
    await signIn.focus();
    await page.keyboard.press("Enter");
    await page.locator("[role=dialog]").waitFor();
    await inspect(page, texts, "sign-in dialog", problems);
    await page.keyboard.press("Escape");
    await page.locator("[role=dialog]").waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "sidebar-sign-in");
    await signIn.click();
    await page.locator("[role=dialog]").getByRole("button", { name: texts.tables.dialogs.create_account_link, exact: true }).click();
    await page.locator("[data-testid=register-steps]").waitFor();
    await inspect(page, texts, "registration dialog", problems);
    await page.keyboard.press("Escape");
    await page.locator("[role=dialog]").waitFor({ state: "detached" });

    check(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
    check(pageProblems.length === 0, pageProblems.join("\n"));
    await page.close();
  });
}
