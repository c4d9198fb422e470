// What every browser check runs on: a fresh page of the built interface with the
// fake launcher bridge injected before the page's scripts, a few waits on what the
// page and the fake launcher do, and the runner that starts Chromium, serves ui/dist
// and runs the registered checks one after another.
import { mkdtemp, mkdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installFakeLauncher } from "./fakeLauncher.js";
import * as fixtures from "./fixtures.mjs";
import { serveDist } from "./server.mjs";

export const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "..", "dist");
export const shots = join(here, "screenshots");
// Bounds only end a check that has already failed: generous for a slow, busy machine.
const STEP_TIMEOUT_MS = 30_000;
const RUN_TIMEOUT_MS = 1_200_000;

// The window's default size and the smallest one it allows (src/shell/shell.hpp).
export const WINDOW_SIZES = [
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

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

const tests = [];
export const test = (name, fn) => tests.push({ name, fn });

/**
 * Opens the interface at a path in a fresh page; records console errors and policy
 * violations. With `bypassPolicy` the page's content security policy is not applied
 * (axe-core compiles its messages at run time, which the policy forbids).
 */
export async function open(context, baseUrl, path = "/", config = {}, { bypassPolicy = false } = {}) {
  const page = await context.newPage();
  if (bypassPolicy) {
    const cdp = await context.newCDPSession(page);
    await cdp.send("Page.setBypassCSP", { enabled: true });
  }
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

export const calls = (page, name) => page.evaluate((n) => window.__vhCalls.filter((c) => c.name === n), name);
/** Waits until the fake launcher has had at least `count` calls of `name`. */
export const untilCalls = (page, name, count = 1) =>
  page.waitForFunction(([n, c]) => window.__vhCalls.filter((x) => x.name === n).length >= c, [name, count]);
/** Waits until a function of the page answers something truthy. */
export const until = (page, fn, arg) => page.waitForFunction(fn, arg);

/**
 * Reads until `holds(value)` is true; answers the value. For what the page shows only
 * once the launcher has answered: a read that comes first sees the state before, or an
 * error (an element not there yet), and is read again. The bound only ends a check that
 * already failed, naming the last value read.
 */
export async function untilRead(read, holds, what, timeout = STEP_TIMEOUT_MS) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await read();
      if (holds(value)) return value;
      last = JSON.stringify(value);
    } catch (e) {
      last = `an error: ${String(e?.message ?? e).split("\n")[0]}`;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last read ${last}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}
/** Reads until the value is `expected` (see untilRead). */
export const untilValue = (read, expected, what = JSON.stringify(expected)) => untilRead(read, (v) => v === expected, what);
/** Reads an element's text content until it is `expected`. */
export const untilText = (locator, expected) =>
  untilValue(() => locator.textContent({ timeout: STEP_TIMEOUT_MS }), expected, `${locator} to read ${JSON.stringify(expected)}`);
export const splashGone = (page) => page.waitForSelector("[data-testid=splash]", { state: "detached" });

// A signed-in player with every kind of data, and the ways to their pages.
export const now = Date.now();
export const signedInConfig = (language) => ({
  language,
  installed: { latest: "1.0.4.2", beta: "1.1.0.6" },
  session: fixtures.signedInSession(),
  installedMods: fixtures.installedMods(),
  history: fixtures.downloadHistory(now),
  community: fixtures.community(now),
  native: fixtures.native(),
});

const gamePage = (page, channel) => page.locator(`[data-testid=game-page-${channel}]`);
export const gameTab = (page, index) => page.locator("[data-testid^=game-page] [role=tablist]").first().locator("[role=tab]").nth(index);
export const toChannel = async (page, channel) => {
  await page.locator(`nav a[href="/QV/${channel}"]`).click();
  await gamePage(page, channel).waitFor();
};
export const countOf = async (locator, count) => {
  await locator.nth(count - 1).waitFor();
  check((await locator.count()) === count, `${count} of ${locator}`);
};

/** Runs the registered checks (those whose names hold BROWSER_ONLY); sets the exit code. */
export async function runChecks() {
  // The whole run is bounded: a hung browser must not hang the build.
  setTimeout(() => {
    console.log(`FAIL  the browser checks did not finish within ${RUN_TIMEOUT_MS / 60_000} minutes`);
    process.exit(1);
  }, RUN_TIMEOUT_MS).unref();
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
