// The window's own behaviour: the splash, the title bar, settings, deep links,
// pictures of the frame, and where the keyboard focus goes.
import { join } from "node:path";
import {
  calls,
  check,
  gameTab,
  open,
  shots,
  signedInConfig,
  splashGone,
  test,
  toChannel,
  until,
  untilCalls,
  untilRead,
  untilText,
  untilValue,
} from "./harness.mjs";

test("starts: splash over the frame until init answered, then the frame", async ({ context, baseUrl }) => {
  const { page, problems } = await open(context, baseUrl, "/", { holdInit: true });
  await page.waitForSelector("[data-testid=splash]");
  check((await page.locator("nav").count()) === 1, "the pages are mounted beneath the splash");
  await page.evaluate(() => window.__vhReleaseInit());
  await splashGone(page);
  await untilRead(() => page.locator("[data-testid=title-bar] img").evaluate((img) => img.naturalWidth), (w) => w > 0, "the title bar's badge");
  // The footer's version is the launcher's answer.
  await untilText(page.locator("[data-testid=launcher-version]"), "v1.2.3");
  await untilCalls(page, "webview_healthy");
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
  await untilValue(() => toast.getAttribute("aria-checked"), "true", "notifications on at first");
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
  await untilValue(() => page.locator("h1").count(), 1, "the settings heading");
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
  await untilCalls(failing.page, "log.write");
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
  await untilRead(() => dialog.textContent(), (text) => text.includes("Failed to start the game."), "the error dialog to tell the failure");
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

test("a busy spinner turns smoothly once every 0.8 s and the play button's fill eases to new progress", async ({ context, baseUrl }) => {
  const { page, problems } = await open(context, baseUrl, "/", signedInConfig("en"));
  await splashGone(page);
  await toChannel(page, "nightly");
  await page.locator("[data-testid=play-button][data-row=update] button").first().click();
  await page.waitForFunction(() => window.__vhHeld.length === 1);
  await page.evaluate(() => window.__vhEmit("progress_info", { state: "downloading", current: 1288490188, total: 3221225472 }));
  const button = page.locator("[data-testid=play-button][data-row=updating]");
  await button.waitFor();
  const motion = await button.evaluate((row) => {
    const spinner = getComputedStyle(row.querySelector("[role=progressbar]"));
    const fill = getComputedStyle(row.querySelector("[data-testid=button-colour]"));
    const properties = fill.transitionProperty.split(", ");
    const durations = fill.transitionDuration.split(", ");
    const clip = properties.findIndex((p) => p === "clip-path" || p === "all");
    return {
      spinner: [spinner.animationDuration, spinner.animationTimingFunction, spinner.animationIterationCount],
      clip: clip < 0 ? "none" : durations[clip % durations.length],
    };
  });
  const found = [];
  if (motion.spinner.join(" ") !== "0.8s linear infinite") found.push(`the spinner turns ${motion.spinner.join(" ")}`);
  if (motion.clip !== "0.3s") found.push(`the fill's clip edge moves with a transition of ${motion.clip}`);
  check(found.length === 0, found.join("\n"));
  check(problems.length === 0, problems.join("\n"));
  await page.close();
});
