// Browser checks of the built interface: Debian's Chromium (driven by
// playwright-core) loads ui/dist from a loopback server under the launcher's
// content security policy, with a fake launcher bridge injected before the page's
// scripts. Screenshots go to tests/browser/screenshots/. Exits non-zero on failure.
//   VH_SCREENSHOTS=folder  keeps the pictures for the documentation there (docs/screenshots);
//   BROWSER_ONLY=text      runs only the checks whose names hold that text;
//   BROWSER_SHOTS=1        keeps a picture of every screen the language checks look at.
import { mkdtemp, mkdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import ts from "typescript";
import { installFakeLauncher } from "./fakeLauncher.js";
import * as fixtures from "./fixtures.mjs";
import { findFocusProblems, findLayoutProblems, findStructureProblems } from "./layoutCheck.js";
import { serveDist } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "..", "dist");
const shots = join(here, "screenshots");
// Bounds only end a check that has already failed: generous for a slow, busy machine.
const STEP_TIMEOUT_MS = 30_000;
const RUN_TIMEOUT_MS = 900_000;

// The window's default size and the smallest one it allows (src/shell/shell.hpp).
const WINDOW_SIZES = [
  { width: 1250, height: 700 },
  { width: 1000, height: 575 },
];

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

/** Opens the interface at a path in a fresh page; records console errors and policy violations. */
async function open(context, baseUrl, path = "/", config = {}) {
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  const problems = [];
  page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
  await page.addInitScript(installFakeLauncher, { tipDismissed: true, ...config });
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  await page.setViewportSize(WINDOW_SIZES[0]);
  await page.goto(baseUrl + path);
  return { page, problems };
}

const calls = (page, name) => page.evaluate((n) => window.__vhCalls.filter((c) => c.name === n), name);
/** Waits until the fake launcher has had at least `count` calls of `name`. */
const untilCalls = (page, name, count = 1) =>
  page.waitForFunction(([n, c]) => window.__vhCalls.filter((x) => x.name === n).length >= c, [name, count]);
/** Waits until a function of the page answers something truthy. */
const until = (page, fn, arg) => page.waitForFunction(fn, arg);
const splashGone = (page) => page.waitForSelector("[data-testid=splash]", { state: "detached" });

test("starts: splash over the frame until init answered, then the frame", async ({ context, baseUrl }) => {
  const { page, problems } = await open(context, baseUrl, "/", { holdInit: true });
  await page.waitForSelector("[data-testid=splash]");
  check((await page.locator("nav").count()) === 1, "the pages are mounted beneath the splash");
  await page.evaluate(() => window.__vhReleaseInit());
  await splashGone(page);
  const badgeWidth = await page.locator("[data-testid=title-bar] img").evaluate((img) => img.naturalWidth);
  check(badgeWidth > 0, "the title bar's badge is shown");
  check((await page.locator("[data-testid=launcher-version]").textContent()) === "v1.2.3", "version in the footer");
  check((await calls(page, "webview_healthy")).length === 1, "webview_healthy once");
  await untilCalls(page, "set_locale");
  const locale = await calls(page, "set_locale");
  check(locale.length === 1 && locale[0].args.locale === "en", `set_locale: ${JSON.stringify(locale)}`);
  check(problems.length === 0, problems.join("\n"));
  await page.close();
});

test("title bar: double press maximises, single press drags", async ({ context, baseUrl }) => {
  const { page, problems } = await open(context, baseUrl);
  await splashGone(page);
  const bar = page.locator("[data-testid=title-bar]");
  const box = await bar.boundingBox();
  const point = { x: box.x + 400, y: box.y + 15 };
  // Both presses of the double press in one page script: presses sent one by one are as
  // far apart as the machine is slow (the 130 ms bound itself is the unit test's, with a
  // fake clock). The script ends with a timer due after any drag the presses set off.
  await page.evaluate(
    ({ x, y }) =>
      new Promise((done) => {
        const target = document.elementFromPoint(x, y);
        for (let i = 0; i < 2; i++) {
          target.dispatchEvent(
            new MouseEvent("mousedown", { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 }),
          );
        }
        setTimeout(done, 1000);
      }),
    point,
  );
  await untilCalls(page, "window.maximize");
  check((await calls(page, "window.maximize")).length === 1, "maximised once");
  check((await calls(page, "window.startDragging")).length === 0, "no drag on a double press");
  await page.mouse.move(point.x, point.y);
  await page.mouse.down();
  await page.mouse.up();
  await untilCalls(page, "window.startDragging");
  check((await calls(page, "window.startDragging")).length === 1, "a single press drags");
  check((await calls(page, "window.maximize")).length === 1, "a single press does not maximise");
  await page.getByRole("button", { name: "Close" }).click();
  await untilCalls(page, "window.hide");
  check((await calls(page, "window.hide")).length === 1, "close hides the window");
  check((await calls(page, "window.close")).length === 0, "close never closes the window");
  check(problems.length === 0, problems.join("\n"));
  await page.close();
});

test("settings: reached from the title bar, language and tray switches", async ({ context, baseUrl }) => {
  const { page, problems } = await open(context, baseUrl);
  await splashGone(page);
  await page.getByRole("button", { name: "Settings" }).click();
  await page.waitForURL(/\/settings$/);
  const toast = page.getByRole("switch").first();
  check((await toast.getAttribute("aria-checked")) === "true", "notifications on at first");
  await page.evaluate(() => window.__vhEmit("notifications-toggled", false));
  await until(page, () => document.querySelector("[role=switch]").getAttribute("aria-checked") === "false");
  await toast.click();
  await until(page, () =>
    window.__vhCalls.some((c) => c.name === "set_tray_notifications_label" && c.args.enabled === true),
  );
  const labels = await calls(page, "set_tray_notifications_label");
  check(labels.at(-1).args.enabled === true, "the page's switch reaches the tray");

  await page.getByRole("combobox").selectOption("de");
  await until(page, () => localStorage.getItem("i18nextLng") === "de");
  await until(page, () => window.__vhCalls.some((c) => c.name === "set_locale" && c.args.locale === "de"));
  const locale = await calls(page, "set_locale");
  check(locale.at(-1).args.locale === "de", `set_locale de: ${JSON.stringify(locale)}`);
  check(problems.length === 0, problems.join("\n"));
  await page.close();
});

test("a deep link opens its page directly", async ({ context, baseUrl }) => {
  const { page, problems } = await open(context, baseUrl, "/settings");
  await splashGone(page);
  check((await page.locator("h1").count()) === 1, "settings heading");
  check(problems.length === 0, problems.join("\n"));
  await page.close();
});

test("screenshots of the frame in English and German", async ({ context, baseUrl }) => {
  for (const language of ["en", "de"]) {
    for (const [name, path, config] of [
      ["frame", "/", { updateVersion: "1.3.0" }],
      ["settings", "/settings", { tipDismissed: false }],
    ]) {
      const { page, problems } = await open(context, baseUrl, path, { language, ...config });
      await splashGone(page);
      if (name === "settings") await page.waitForSelector("[role=status]");
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(shots, `${name}-${language}.png`) });
      check(problems.length === 0, problems.join("\n"));
      await page.close();
    }
  }
});

test("screenshots of the splash and the start-up error", async ({ context, baseUrl }) => {
  const slow = await open(context, baseUrl, "/", { holdInit: true });
  await slow.page.waitForSelector("[data-testid=splash]");
  await slow.page.waitForTimeout(1100); // the splash has faded in
  await slow.page.screenshot({ path: join(shots, "splash-en.png") });
  check(slow.problems.length === 0, slow.problems.join("\n"));
  await slow.page.close();

  const failing = await open(context, baseUrl, "/", {
    initError: "Failed to create the launcher folder `/home/p/Vornhold 2/launcher`.\nPermission denied (os error 13)",
  });
  await failing.page.waitForSelector("[role=alert]");
  check((await failing.page.locator("nav").count()) === 0, "no sidebar on the start-up error screen");
  const logged = await calls(failing.page, "log.write");
  check(logged.length === 1 && logged[0].args.level === "error", `init failure logged: ${JSON.stringify(logged)}`);
  await failing.page.screenshot({ path: join(shots, "startup-error-en.png") });
  await failing.page.close();
});

test("keyboard: the focus goes back to the play button after its menu's dialog and a failed start", async ({ context, baseUrl }) => {
  // No mods: the outdated-mods check lets the start through without a dialog of its own.
  const { page, problems } = await open(context, baseUrl, "/", {
    ...signedInConfig("en"),
    installedMods: undefined,
    launchError: "Failed to start the game.\nNo such file or directory (os error 2)",
  });
  await splashGone(page);
  const play = page.locator("[data-testid=play-button][data-row=play]");
  await play.waitFor();

  // Uninstall from the menu, by keyboard, then cancelled. Each key goes only to the
  // state it is meant for: a key pressed before the menu has the focus reaches the
  // menu button instead (Enter there closes the menu).
  await play.getByRole("button", { name: "More", exact: true }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menuitem", { name: "Uninstall", exact: true }).waitFor();
  await until(page, () => document.activeElement?.closest("[role=menu]"));
  const focusedItem = (name) =>
    until(page, (n) => document.activeElement?.getAttribute("role") === "menuitem" && (!n || document.activeElement.textContent === n), name);
  // The item the keyboard is on shows a ring.
  const ring = () =>
    page.evaluate(() => {
      const item = document.activeElement;
      const style = getComputedStyle(item);
      return item.getAttribute("role") === "menuitem" && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
    });
  await page.keyboard.press("ArrowDown");
  await focusedItem();
  check(await ring(), "the focused menu item shows a focus ring");
  await page.keyboard.press("End");
  await focusedItem("Uninstall");
  check(await ring(), "the last menu item shows a focus ring");
  await page.keyboard.press("Enter");
  const dialog = page.locator("[role=dialog]");
  await dialog.waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await until(page, () => document.activeElement?.closest("[data-testid=play-button]"));
  check((await calls(page, "uninstall")).length === 0, "a cancelled uninstall uninstalls nothing");

  // Play fails: the error dialog, then the focus on the play button again.
  await play.locator("button").first().focus();
  await until(page, () => document.activeElement?.closest("[data-testid=play-button][data-row=play]"));
  await page.keyboard.press("Enter");
  await dialog.waitFor();
  check((await dialog.textContent()).includes("Failed to start the game."), "the error dialog tells the failure");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await until(page, () => document.activeElement?.closest("[data-testid=play-button]"));
  // The failure itself is logged as an error: only other errors count here.
  const others = problems.filter((p) => !p.includes("Game action failed"));
  check(others.length === 0, others.join("\n"));
  await page.close();
});

test("keyboard: a mod row's name is its link, its switch and buttons stand beside it; table headers have names", async ({ context, baseUrl }) => {
  const { page, problems } = await open(context, baseUrl, "/", signedInConfig("en"));
  await splashGone(page);
  await gameTab(page, 1).click();
  await page.locator("[data-tab=mods] [role=tablist] [role=tab]").nth(1).click();
  const row = page.locator('[data-testid=installed-row][data-mod="HD Textures"]');
  await row.waitFor();
  // One link in the row, named by the mod alone.
  const link = row.getByRole("link");
  check((await link.count()) === 1, "one link in the row");
  check((await link.textContent()) === "HD Textures", `the link holds the name alone: ${await link.textContent()}`);
  await row.getByRole("link", { name: "HD Textures", exact: true }).waitFor();
  // Tab goes from the move buttons to the name, then to the switch; Space on the switch switches without opening.
  await row.getByRole("button", { name: "Move down", exact: true }).focus();
  await page.keyboard.press("Tab");
  check(await link.evaluate((a) => a === document.activeElement), "Tab reaches the name's link");
  await page.keyboard.press("Tab");
  const toggle = row.getByRole("switch");
  check(await toggle.evaluate((b) => b === document.activeElement), "the next Tab reaches the switch");
  await page.keyboard.press("Space");
  await untilCalls(page, "disable_mod");
  check(/\/QV\/stable|^\/$/.test(new URL(page.url()).pathname), `the switch does not open the mod: ${page.url()}`);
  await link.focus();
  await page.keyboard.press("Enter");
  await page.locator("[data-testid=mod-title]").waitFor();
  await page.goBack();

  // The servers' icon columns and the matches' replay column are named by text of their own.
  await gameTab(page, 2).click();
  const servers = page.locator("[data-testid=server-browser]");
  await servers.locator("tbody tr").first().waitFor();
  for (const name of ["Official server or password", "Actions"]) {
    await servers.getByRole("columnheader", { name, exact: true }).waitFor();
  }
  await gameTab(page, 3).click();
  const replay = page.getByRole("columnheader", { name: "Replay", exact: true });
  await replay.waitFor();
  check((await replay.textContent()) === "Replay", "the replay header's name is its text");
  check(problems.length === 0, problems.join("\n"));
  await page.close();
});

// Every main screen, in every language: no text spills over, is cut without an
// ellipsis or is hidden under something else, and every control has a name in the
// page's language.
const LANGUAGES = ["en", "es", "de", "fr", "pt", "ru"];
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
async function languageTexts(language) {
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
const settle = (page) =>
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

const now = Date.now();
const signedInConfig = (language) => ({
  language,
  installed: { latest: "1.0.4.2", beta: "1.1.0.6" },
  session: fixtures.signedInSession(),
  installedMods: fixtures.installedMods(),
  history: fixtures.downloadHistory(now),
  community: fixtures.community(now),
  native: fixtures.native(),
});

const gamePage = (page, channel) => page.locator(`[data-testid=game-page-${channel}]`);
const gameTab = (page, index) => page.locator("[data-testid^=game-page] [role=tablist]").first().locator("[role=tab]").nth(index);
const toChannel = async (page, channel) => {
  await page.locator(`nav a[href="/QV/${channel}"]`).click();
  await gamePage(page, channel).waitFor();
};
const countOf = async (locator, count) => {
  await locator.nth(count - 1).waitFor();
  check((await locator.count()) === count, `${count} of ${locator}`);
};

for (const language of LANGUAGES) {
  test(`every screen of a signed-in player reads right in ${language}`, async ({ context, baseUrl }) => {
    const texts = await languageTexts(language);
    const { mods: tm } = texts.tables;
    const { page, problems: pageProblems } = await open(context, baseUrl, "/", signedInConfig(language));
    const problems = [];
    await splashGone(page);
    check((await page.evaluate(() => document.documentElement.lang)) === language, "the page's language");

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
    await page.evaluate(() => window.__vhSettle("patch_update", { repaired: [], skipped: ["a.pak", "b.pak"] }));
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
    await page.locator("[data-testid=news-empty]").waitFor();
    check((await page.locator("[data-testid=news-empty]").textContent()) === texts.tables.common.no_news, "the empty news text");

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

async function main() {
  await mkdir(shots, { recursive: true });
  const server = await serveDist(dist);
  const profile = await mkdtemp(join(tmpdir(), "vh-ui-browser-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: 120_000,
  });
  let failed = 0;
  try {
    for (const t of tests.filter((x) => x.name.includes(process.env.BROWSER_ONLY ?? ""))) {
      const started = Date.now();
      try {
        await t.fn({ context, baseUrl: server.url });
        console.log(`ok    ${t.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed += 1;
        // A picture of every open page, to see what the check saw.
        for (const [i, p] of context.pages().entries()) await p.screenshot({ path: join(shots, `failed-${i}.png`) }).catch(() => {});
        console.log(`FAIL  ${t.name}\n      ${String(e?.stack ?? e).replace(/\n/g, "\n      ")}`);
      }
    }
  } finally {
    await context.close();
    await server.close();
    await rm(profile, { recursive: true, force: true });
  }
  console.log(`${tests.length - failed} passed, ${failed} failed; screenshots in ${shots}`);
  process.exitCode = failed === 0 ? 0 : 1;
}

// The whole run is bounded: a hung browser must not hang the build.
setTimeout(() => {
  console.log(`FAIL  the browser checks did not finish within ${RUN_TIMEOUT_MS / 60_000} minutes`);
  process.exit(1);
}, RUN_TIMEOUT_MS).unref();

await main();
