// Browser checks of the built interface: Debian's Chromium (driven by
// playwright-core) loads ui/dist from a loopback server under the launcher's
// content security policy, with a fake launcher bridge injected before the page's
// scripts. Screenshots go to tests/browser/screenshots/. Exits non-zero on failure.
import { mkdtemp, mkdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installFakeLauncher } from "./fakeLauncher.js";
import { serveDist } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "..", "dist");
const shots = join(here, "screenshots");
// Bounds only end a check that has already failed: generous for a slow, busy machine.
const STEP_TIMEOUT_MS = 30_000;
const RUN_TIMEOUT_MS = 600_000;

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
  await page.setViewportSize({ width: 1250, height: 700 });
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
    for (const t of tests) {
      const started = Date.now();
      try {
        await t.fn({ context, baseUrl: server.url });
        console.log(`ok    ${t.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed += 1;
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
