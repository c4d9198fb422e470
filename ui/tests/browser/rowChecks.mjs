// The rows of the matches and servers tables as a player meets them, at both window
// sizes and in every language: what each replay control is called and what pressing
// it does, the state of a download in words at every step, tooltips that open only
// for the pointer or the player's own focus and never cover a download's state, and
// row texts that stand out from their row at least 4.5 to 1.
import { calls, check, gameTab, open, signedInConfig, splashGone, test, until, WINDOW_SIZES } from "./harness.mjs";
import { LANGUAGES, languageTexts, settle } from "./languageChecks.mjs";

/** The least contrast of row text with its background. */
const MIN_CONTRAST = 4.5;

const rowOf = (id) => `[data-testid=match-row][data-match-id="${id}"]`;
const cellOf = (id) => `${rowOf(id)} [data-testid=replay-cell]`;

/** Runs in the page: the tooltips on screen, the control each belongs to, and what they cover. */
function openTooltipsInPage() {
  const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const rowName = (el) => (el?.closest("[data-match-id]") ? `#${el.closest("[data-match-id]").getAttribute("data-match-id")}` : "no row");
  const out = [];
  for (const wrapper of document.querySelectorAll("[data-radix-popper-content-wrapper]")) {
    const content = wrapper.firstElementChild;
    if (!content || content.getClientRects().length === 0) continue;
    const box = content.getBoundingClientRect();
    const id = wrapper.querySelector("[role=tooltip]")?.id;
    const trigger = id ? document.querySelector(`[aria-describedby~="${id}"]`) : null;
    const covers = [];
    // A download's state, or what stands in its place, in any row but the tooltip's own control.
    for (const state of document.querySelectorAll("[data-testid=replay-cell] button, [data-testid=replay-cell] [data-testid=replay-progress]")) {
      if (trigger?.contains(state)) continue;
      if (overlap(box, state.getBoundingClientRect())) covers.push(`the replay state of ${rowName(state)}`);
    }
    const row = trigger?.closest("tr")?.getBoundingClientRect();
    if (row && box.top < row.top - 1) covers.push("the row above its own");
    if (row && box.bottom > row.bottom + 1) covers.push("the row below its own");
    out.push({ text: content.textContent.trim(), row: rowName(trigger), covers });
  }
  return out;
}
const openTooltips = (page) => page.evaluate(openTooltipsInPage);

/** A control's role and accessible name, or a progress bar's, as assistive technology reads the cell. */
async function cellControls(page, id) {
  const snapshot = await page.locator(cellOf(id)).ariaSnapshot();
  return [...snapshot.matchAll(/^\s*- (button|progressbar) "([^"]*)"/gm)].map((m) => ({ role: m[1], name: m[2] }));
}

/** The words that show in a cell (visually hidden text left out). */
const shownWords = (page, id) =>
  page.locator(cellOf(id)).evaluate((cell) => {
    const parts = [];
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      const shown = [...range.getClientRects()].some((r) => r.width > 2 && r.height > 2);
      if (!shown) continue;
      const r = range.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (top && (top === node.parentElement || node.parentElement.contains(top))) parts.push(node.data);
    }
    return parts.join(" ").replace(/\s+/g, " ").trim();
  });

const lower = (text) => text.toLocaleLowerCase();

/**
 * Each download state of a replay at one window size, through rows a, b and c one
 * under another: the names and actions of its controls, its words, and the tooltips.
 */
async function replayStateProblems(page, texts, [a, b, c], where, watch) {
  const problems = [];
  const { common } = texts.tables;
  // A text the tables lack reads as its key, which nothing on the screen says.
  const launch = new Proxy(texts.tables.launch, { get: (table, key) => table[key] ?? `launch.${String(key)}` });
  const note = (moment, text) => problems.push(`${where}: ${moment}: ${text}`);
  const noTooltip = async (moment) => {
    await settle(page);
    for (const tip of await openTooltips(page)) note(moment, `the tooltip ${JSON.stringify(tip.text)} of ${tip.row} is open`);
  };
  const coversNothing = async (moment) => {
    const tips = await openTooltips(page);
    if (tips.length === 0) note(moment, "no tooltip opened");
    for (const tip of tips) for (const what of tip.covers) note(moment, `the tooltip ${JSON.stringify(tip.text)} of ${tip.row} covers ${what}`);
  };
  const untilTooltip = () => until(page, () => [...document.querySelectorAll("[data-radix-popper-content-wrapper]")].some((w) => w.getClientRects().length > 0));
  const focusIn = (id) => until(page, (cell) => document.querySelector(cell)?.contains(document.activeElement), cellOf(id));
  /** A cancel control named by its action, the state it shows read in its name too. */
  const expectCancel = async (id, moment, name, state) => {
    const controls = await cellControls(page, id);
    const shown = await shownWords(page, id);
    if (controls.length !== 1 || controls[0].role !== "button" || controls[0].name !== name) {
      note(moment, `#${id} offers ${JSON.stringify(controls)}, not one button named ${JSON.stringify(name)}`);
    } else if (!lower(controls[0].name).includes(lower(shown))) {
      note(moment, `#${id} shows ${JSON.stringify(shown)}, which its name ${JSON.stringify(controls[0].name)} does not hold`);
    }
    if (!lower(shown).includes(lower(state))) note(moment, `#${id} shows ${JSON.stringify(shown)}, not ${JSON.stringify(state)}`);
  };
  /** A download under way: a progress bar that says its state in words (the first of `words` shown, or the share), and nothing to press. */
  const expectProgress = async (id, moment, words) => {
    const controls = await cellControls(page, id);
    const bar = page.locator(`${cellOf(id)} [data-testid=replay-progress]`);
    const valueText = (await bar.count()) === 1 ? await bar.getAttribute("aria-valuetext") : null;
    const shown = await shownWords(page, id);
    if (controls.some((x) => x.role === "button")) note(moment, `#${id} offers ${JSON.stringify(controls)} while it downloads`);
    for (const word of words) {
      if (!lower(valueText ?? "").includes(lower(word))) note(moment, `#${id}'s progress reads ${JSON.stringify(valueText)}, not ${JSON.stringify(word)}`);
    }
    // A narrow table may show the share alone where there is one.
    if (!words.some((word) => lower(shown).includes(lower(word)))) note(moment, `#${id} shows ${JSON.stringify(shown)}, none of ${JSON.stringify(words)}`);
  };
  const downloadOf = (id) => page.locator(cellOf(id)).getByRole("button", { name: launch.download_replay, exact: true });
  const cancels = async () => (await calls(page, "cancel_task")).length;

  // A click starts a's download at once: it says so before any progress is reported.
  await downloadOf(a).click();
  await page.locator(`${cellOf(a)} [data-testid=replay-progress]`).waitFor();
  await focusIn(a);
  await settle(page);
  await expectProgress(a, "a download just started", [launch.replay_starting]);

  // Enter on b's Download queues it behind a; the page moves the focus to what took its place.
  await downloadOf(b).focus();
  await page.keyboard.press("Enter");
  await downloadOf(b).waitFor({ state: "detached" });
  await focusIn(b);
  await noTooltip("after Enter on Download");
  await expectCancel(b, "a queued download", launch.replay_cancel_queued, launch.queued_status);

  // The player's own focus opens the tooltip, beside the control.
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  await focusIn(b);
  await untilTooltip();
  await coversNothing("the keyboard's focus on a queued download");
  // Pressing it calls the waiting download off; the running one goes on.
  const before = await cancels();
  await page.keyboard.press("Enter");
  await downloadOf(b).waitFor();
  await noTooltip("after a queued download was cancelled by Enter");
  if ((await cancels()) !== before) note("a queued download cancelled", "the running download was asked to stop");
  await expectProgress(a, "a queued download cancelled", [launch.replay_starting]);

  // A click on c's Download: the pointer rests on what takes its place.
  await downloadOf(c).click();
  await downloadOf(c).waitFor({ state: "detached" });
  await focusIn(c);
  await noTooltip("after a click on Download");
  const queued = await page.locator(cellOf(c)).locator("button").boundingBox();
  await page.mouse.move(queued.x + queued.width / 2 - 2, queued.y + queued.height / 2);
  await page.mouse.move(queued.x + queued.width / 2 + 2, queued.y + queued.height / 2);
  await untilTooltip();
  await coversNothing("the pointer on a queued download");
  await page.locator(cellOf(c)).locator("button").click();
  await downloadOf(c).waitFor();
  if ((await cancels()) !== before) note("a queued download cancelled by a click", "the running download was asked to stop");

  // The service makes the replay: a waits, and may be called off.
  await page.waitForFunction(() => window.__vhHeld.some((h) => h.name === "download_replay_file"));
  await page.evaluate(() => window.__vhEmit("progress_info", { state: "pending", current: 0, total: 0 }));
  await page.locator(`${cellOf(a)} button`).waitFor();
  await expectCancel(a, "a pending download", launch.replay_cancel_pending, launch.pending_status);

  // Bytes arrive: the state and the share in words.
  await page.evaluate(() => window.__vhEmit("progress_info", { state: "downloading", current: 300_000, total: 1_000_000 }));
  await page.locator(`${cellOf(a)} [data-testid=replay-progress]`).waitFor();
  await expectProgress(a, "a download under way", [launch.downloading, "30"]);

  // The pointer rests on a, clicked as when its download started, while the download ends.
  const bar = await page.locator(`${cellOf(a)} [data-testid=replay-progress]`).boundingBox();
  await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
  await focusIn(a);
  await page.evaluate(() => window.__vhSettle("download_replay_file", null));
  const watchOf = (id) => page.locator(cellOf(id)).getByRole("button", { name: launch.watch_replay, exact: true });
  await watchOf(a).waitFor();
  await focusIn(a);
  await noTooltip("after a download started by a click ended");
  const done = await cellControls(page, a);
  const names = done.map((x) => `${x.role} ${x.name}`).join(", ");
  if (names !== `button ${launch.watch_replay}, button ${common.remove}`) note("a replay on disk", `#${a} offers ${names}`);

  // A pending download called off by a click asks the running download to stop.
  await downloadOf(b).click();
  await page.waitForFunction(() => window.__vhHeld.some((h) => h.name === "download_replay_file"));
  await page.evaluate(() => window.__vhEmit("progress_info", { state: "pending", current: 0, total: 0 }));
  await page.locator(`${cellOf(b)} button`).waitFor();
  await expectCancel(b, "a pending download started by a click", launch.replay_cancel_pending, launch.pending_status);
  await page.locator(`${cellOf(b)} button`).click();
  await downloadOf(b).waitFor();
  if ((await cancels()) !== before + 1) note("a pending download cancelled", `${(await cancels()) - before} requests to stop`);

  if (watch) {
    await watchOf(a).click();
    await until(page, (id) => window.__vhCalls.some((x) => x.name === "launch" && x.args.replayFilename === `${id}.qvr`), a);
  }
  return problems;
}

for (const language of LANGUAGES) {
  test(`replay downloads in ${language}: every state named by what pressing it does, tooltips that cover no state`, async ({ context, baseUrl }) => {
    const texts = await languageTexts(language);
    const { page, problems: pageProblems } = await open(context, baseUrl, "/", signedInConfig(language));
    await splashGone(page);
    await gameTab(page, 3).click();
    await page.locator("[data-testid=match-row]").nth(24).waitFor();
    await page.locator(rowOf(4712)).locator("[data-testid=replay-cell] button").nth(1).waitFor();
    const problems = [];
    for (const [i, size] of WINDOW_SIZES.entries()) {
      await page.setViewportSize(size);
      await settle(page);
      const first = 4710 - 3 * i;
      const rows = [first, first - 1, first - 2];
      problems.push(...(await replayStateProblems(page, texts, rows, `${size.width}x${size.height}`, i === WINDOW_SIZES.length - 1)));
    }
    check(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
    check(pageProblems.length === 0, pageProblems.join("\n"));
    await page.close();
  });
}

/**
 * Runs in the page: every piece of text of the elements that `selector` finds that
 * shows on the screen, with the colour it is drawn in (its element's opacity and a
 * brightening filter taken into it) and the boxes it fills. Controls that are
 * disabled are left out.
 */
function textPiecesInPage(selector) {
  const parse = (value) => {
    const srgb = /color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)(?: \/ ([\d.]+))?\)/.exec(value);
    if (srgb) return [Number(srgb[1]) * 255, Number(srgb[2]) * 255, Number(srgb[3]) * 255, Number(srgb[4] ?? 1)];
    const rgb = /rgba?\(([\d.]+),? ([\d.]+),? ([\d.]+)(?:[,/] ?([\d.]+))?\)/.exec(value);
    return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), Number(rgb[4] ?? 1)];
  };
  const pieces = [];
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!node.data.trim() || el.closest(":disabled")) continue;
      // What the window and the boxes around the text that clip or scroll leave of it.
      let area = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.overflowX === "visible" && style.overflowY === "visible") continue;
        const box = a.getBoundingClientRect();
        area = {
          left: Math.max(area.left, box.left),
          top: Math.max(area.top, box.top),
          right: Math.min(area.right, box.right),
          bottom: Math.min(area.bottom, box.bottom),
        };
      }
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()]
        .map((r) => ({
          left: Math.max(r.left, area.left),
          top: Math.max(r.top, area.top),
          right: Math.min(r.right, area.right),
          bottom: Math.min(r.bottom, area.bottom),
        }))
        .filter((r) => {
          if (r.right - r.left < 3 || r.bottom - r.top < 6) return false;
          const top = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
          return top !== null && (top === el || el.contains(top));
        });
      if (rects.length === 0) continue;
      let alpha = 1;
      let brightness = 1;
      for (let a = el; a; a = a.parentElement) {
        const style = getComputedStyle(a);
        alpha *= Number(style.opacity);
        for (const m of style.filter.matchAll(/brightness\(([\d.]+)\)/g)) brightness *= Number(m[1]);
      }
      const [r, g, b, a] = parse(getComputedStyle(el).color);
      pieces.push({
        text: node.data.trim().slice(0, 40),
        where: el.closest("[data-match-id]") ? `#${el.closest("[data-match-id]").getAttribute("data-match-id")}` : el.closest("[data-server-id]")?.getAttribute("data-server-id") ?? "",
        colour: [r, g, b].map((x) => Math.min(255, x * brightness)),
        alpha: a * alpha,
        rects,
      });
    }
  }
  return pieces;
}

/**
 * Runs in the page: the least contrast of each piece of text with the pixels of the
 * background under it (`png`, the window drawn without text), its colour laid
 * over each of them.
 */
async function leastContrastInPage({ png, pieces }) {
  const image = new Image();
  image.src = `data:image/png;base64,${png}`;
  await image.decode();
  const canvas = document.createElement("canvas");
  canvas.width = image.width;
  canvas.height = image.height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.drawImage(image, 0, 0);
  const scale = image.width / innerWidth;
  const channel = (v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  return pieces.map((piece) => {
    let least = Infinity;
    for (const r of piece.rects) {
      const left = Math.ceil((r.left + 1) * scale);
      const top = Math.ceil((r.top + 1) * scale);
      const width = Math.max(1, Math.floor((r.right - 1) * scale) - left);
      const height = Math.max(1, Math.floor((r.bottom - 1) * scale) - top);
      const { data } = context.getImageData(left, top, width, height);
      for (let i = 0; i < data.length; i += 4) {
        const under = [data[i], data[i + 1], data[i + 2]];
        const text = piece.colour.map((c, k) => piece.alpha * c + (1 - piece.alpha) * under[k]);
        const [hi, lo] = [luminance(text), luminance(under)].sort((x, y) => y - x);
        least = Math.min(least, (hi + 0.05) / (lo + 0.05));
      }
    }
    return { text: piece.text, where: piece.where, contrast: least };
  });
}

/**
 * The row texts that `selector` finds with less than the least contrast, as the
 * window shows them now: the text is measured against the window drawn without
 * any text, tooltips and transitions left out.
 */
async function lowContrast(page, selector, where) {
  const style = await page.addStyleTag({
    content: `*, *::before, *::after { transition: none !important; animation: none !important; }
      [data-radix-popper-content-wrapper] { display: none !important; }`,
  });
  await settle(page);
  const pieces = await page.evaluate(textPiecesInPage, selector);
  const hide = await page.addStyleTag({
    content: "* { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; }",
  });
  await settle(page);
  const png = (await page.screenshot({ animations: "disabled" })).toString("base64");
  await hide.evaluate((el) => el.remove());
  await style.evaluate((el) => el.remove());
  const measured = await page.evaluate(leastContrastInPage, { png, pieces });
  const low = measured.filter((m) => m.contrast < MIN_CONTRAST);
  const seen = new Set();
  const out = [];
  for (const m of low) {
    const key = `${m.where} ${m.text}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(`${where}: ${JSON.stringify(m.text)} in ${m.where || "a row"} stands out ${m.contrast.toFixed(2)}:1`);
  }
  return { pieces: pieces.length, problems: out };
}

/** Rests the pointer on an element (a cell without a tooltip of its own). */
async function hover(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
}

for (const language of LANGUAGES) {
  test(`row texts of the matches and servers tables stand out from their rows in ${language}`, async ({ context, baseUrl }) => {
    const texts = await languageTexts(language);
    const { page, problems: pageProblems } = await open(context, baseUrl, "/", signedInConfig(language));
    const problems = [];
    const measure = async (selector, where) => {
      const found = await lowContrast(page, selector, where);
      if (found.pieces === 0) problems.push(`${where}: no row text found`);
      problems.push(...found.problems);
    };
    await splashGone(page);

    // Servers: a pinned row, an official one, an offline one, each at rest and under the pointer.
    await gameTab(page, 2).click();
    await page.locator("[data-testid=server-row]").nth(5).waitFor();
    await page.locator('[data-testid=server-row][data-server-id="10.0.0.3:27015"] [data-testid=server-pin]').click();
    await until(page, () => document.querySelector("[data-testid=server-row]").getAttribute("data-server-id") === "10.0.0.3:27015");
    for (const size of WINDOW_SIZES) {
      await page.setViewportSize(size);
      await settle(page);
      const where = `servers at ${size.width}x${size.height}`;
      await page.mouse.move(0, 0);
      await measure("[data-testid=server-row]", where);
      for (const id of ["10.0.0.3:27015", "10.0.0.1:27015", "10.0.0.6:27015"]) {
        const row = `[data-testid=server-row][data-server-id="${id}"]`;
        await page.locator(row).evaluate((el) => el.scrollIntoView({ block: "center" }));
        await hover(page, `${row} [data-testid=server-players]`);
        await measure(row, `${where}, pointer on ${id}`);
      }
    }

    // Matches: a lost, a won and a plain row, and a replay in every state.
    await page.setViewportSize(WINDOW_SIZES[0]);
    await gameTab(page, 3).click();
    await page.locator("[data-testid=match-row]").nth(24).waitFor();
    await page.locator(rowOf(4712)).locator("[data-testid=replay-cell] button").nth(1).waitFor();
    await page.locator(cellOf(4710)).locator("button").click();
    await page.locator(`${cellOf(4710)} [data-testid=replay-progress]`).waitFor();
    await page.locator(cellOf(4709)).locator("button").click();
    await page.locator(cellOf(4709)).getByRole("button", { name: texts.tables.launch.download_replay, exact: true }).waitFor({ state: "detached" });
    // Each state at rest; the pointer on a lost, a won and a plain row, and on the
    // replay controls of the state that is new (the others look as they did before).
    const states = [
      ["a download starting, one queued", null, { rows: [4713, 4711, 4710], controls: [4712, 4709] }],
      ["a pending download", { state: "pending", current: 0, total: 0 }, { rows: [], controls: [4710] }],
      ["a download under way", { state: "downloading", current: 300_000, total: 1_000_000 }, { rows: [], controls: [4710] }],
    ];
    for (const [state, progress, pointer] of states) {
      if (progress) {
        await page.evaluate((p) => window.__vhEmit("progress_info", p), progress);
        await until(page, ([cell, s]) => (s === "pending" ? document.querySelector(`${cell} button`) : document.querySelector(`${cell} [data-testid=replay-progress][aria-valuenow]`)), [cellOf(4710), progress.state]);
      }
      for (const size of WINDOW_SIZES) {
        await page.setViewportSize(size);
        await settle(page);
        const where = `matches at ${size.width}x${size.height}, ${state}`;
        await page.locator(rowOf(4713)).scrollIntoViewIfNeeded();
        await page.mouse.move(0, 0);
        await measure("[data-testid=match-row]", where);
        for (const id of pointer.rows) {
          await page.locator(rowOf(id)).evaluate((el) => el.scrollIntoView({ block: "center" }));
          await hover(page, `${rowOf(id)} td:nth-child(4)`);
          await measure(rowOf(id), `${where}, pointer on #${id}`);
        }
        for (const id of pointer.controls) {
          await page.locator(rowOf(id)).evaluate((el) => el.scrollIntoView({ block: "center" }));
          await hover(page, `${cellOf(id)} button, ${cellOf(id)} [data-testid=replay-progress]`);
          await measure(rowOf(id), `${where}, pointer on the replay of #${id}`);
        }
      }
    }
    check(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
    check(pageProblems.length === 0, pageProblems.join("\n"));
    await page.close();
  });
}
