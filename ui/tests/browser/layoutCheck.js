// Runs in the page (through page.evaluate): finds text that does not read right on
// the screen as it is drawn now. Answers a list of problems, each a short text.
//   - overflow: a line of text sticks out of a box that lets it spill over its
//     neighbours (overflow visible);
//   - clipped: a box that hides its overflow cuts the text without an ellipsis
//     (a scrolling box is fine: the text can be scrolled to);
//   - covered: something else is drawn over the middle of the text;
//   - controls (buttons, links, fields, switches, tabs) that stick out of a box
//     that neither scrolls nor lets them through, leave the window, or lie under
//     something else;
//   - an empty field whose placeholder does not fit it.
// Only the top-most modal (a dialog) is looked at when one is open: the page
// beneath it is meant to be covered.
// Keep this a single self-contained function: it is serialised into the page.
export function findLayoutProblems() {
  const problems = [];
  const TOLERANCE = 1.5;
  const modals = [...document.querySelectorAll("[role=dialog], [role=alertdialog]")].filter((d) => d.getClientRects().length > 0);
  const scope = modals.at(-1) ?? document.body;

  const describe = (el) => {
    const id = el.getAttribute("data-testid");
    const cls = typeof el.className === "string" ? el.className.split(/\s+/).filter(Boolean)[0] : "";
    return `<${el.tagName.toLowerCase()}${id ? ` data-testid=${id}` : ""}${cls ? ` .${cls.replace(/_[A-Za-z0-9-]+$/, "")}` : ""}>`;
  };
  const quote = (text) => JSON.stringify(text.length > 60 ? `${text.slice(0, 57)}...` : text);

  const hidden = (el) => {
    for (let e = el; e; e = e.parentElement) {
      if (e.getAttribute("aria-hidden") === "true") return true;
      const style = getComputedStyle(e);
      if (style.visibility === "hidden" || style.display === "none" || Number(style.opacity) === 0) return true;
    }
    return false;
  };
  const isInline = (el) => ["inline", "contents"].includes(getComputedStyle(el).display);
  const scrolls = (value) => value === "auto" || value === "scroll";
  const clips = (value) => value === "hidden" || value === "clip";
  const ellipsized = (el) => {
    const style = getComputedStyle(el);
    return style.textOverflow === "ellipsis" || (style.webkitLineClamp && style.webkitLineClamp !== "none");
  };

  /** The next box out in the chain of boxes that a box lives in. */
  const outer = (el) => {
    const position = getComputedStyle(el).position;
    if (el === scope || position === "fixed") return null;
    return position === "absolute" ? el.offsetParent : el.parentElement;
  };
  /** Narrows an area to what the boxes from `el` outwards that clip or scroll leave of it. */
  const clipOutwards = (el, area) => {
    for (let a = el; a && a !== document.documentElement; a = outer(a)) {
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
    return area;
  };

  /** How a line box of text sits in a box: sticking out sideways, or by more than a third of a line. */
  const outside = (line, box) => {
    const third = line.height / 3;
    return {
      x: line.left < box.left - TOLERANCE || line.right > box.right + TOLERANCE,
      y: line.top < box.top - third || line.bottom > box.bottom + third,
    };
  };

  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  const reported = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.replace(/\s+/g, " ").trim();
    if (!text) continue;
    const parent = node.parentElement;
    if (!parent || parent.closest("script, style, select, option, textarea, svg") || hidden(parent)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const lines = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    if (lines.length === 0) continue;

    // The boxes the text lives in, from the innermost outwards: an absolutely
    // placed box is followed by its containing block, a fixed one by nothing.
    let inlineChain = true;
    let problem = null;
    let stoppedAt = null;
    let visibleArea = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    const narrow = (box) => {
      visibleArea = {
        left: Math.max(visibleArea.left, box.left),
        top: Math.max(visibleArea.top, box.top),
        right: Math.min(visibleArea.right, box.right),
        bottom: Math.min(visibleArea.bottom, box.bottom),
      };
    };
    for (let el = parent; el && el !== document.documentElement; ) {
      const style = getComputedStyle(el);
      const inline = isInline(el);
      if (!inline) {
        const box = el.getBoundingClientRect();
        if (box.width <= 1 || box.height <= 1) {
          problem = "skip";
          break;
        }
        const out = lines.map((line) => outside(line, box));
        const x = out.some((o) => o.x);
        const y = out.some((o) => o.y);
        if (x || y) {
          const overflowing = (axis) => (axis === "x" ? style.overflowX : style.overflowY);
          const axis = x ? "x" : "y";
          if (scrolls(overflowing(axis))) {
            narrow(box);
            stoppedAt = el;
            break;
          }
          if (clips(overflowing(axis))) {
            if (inlineChain && ellipsized(el)) narrow(box);
            else problem = `clipped by ${describe(el)} without an ellipsis`;
          } else {
            problem = `overflows ${describe(el)}`;
          }
          stoppedAt = el;
          break;
        }
        if (scrolls(style.overflowX) || scrolls(style.overflowY) || clips(style.overflowX) || clips(style.overflowY)) narrow(box);
        inlineChain = false;
      }
      if (el === scope) break;
      if (style.position === "fixed") break;
      el = style.position === "absolute" ? el.offsetParent : el.parentElement;
    }
    if (problem === "skip") continue;
    // What boxes further out clip or scroll away does not show either.
    if (stoppedAt) visibleArea = clipOutwards(outer(stoppedAt), visibleArea);
    if (!problem) {
      // Something drawn over the text: look at the middle of what shows of each line.
      for (const line of lines) {
        const left = Math.max(line.left, visibleArea.left);
        const right = Math.min(line.right, visibleArea.right);
        const top = Math.max(line.top, visibleArea.top);
        const bottom = Math.min(line.bottom, visibleArea.bottom);
        if (right - left < 2 || bottom - top < 2) continue;
        const x = (left + right) / 2;
        const y = (top + bottom) / 2;
        const hit = document.elementFromPoint(x, y);
        // A copy of the same text drawn for looks only (a button's layer beneath its progress fill).
        const twin = hit?.closest("[aria-hidden=true]");
        if (twin && twin.textContent.includes(node.textContent)) continue;
        if (hit && !parent.contains(hit) && !hit.contains(parent)) {
          problem = `covered by ${describe(hit)}`;
          break;
        }
      }
    }
    if (problem) {
      const message = `${quote(text)} in ${describe(parent)} ${problem}`;
      if (!reported.has(message)) problems.push(message);
      reported.add(message);
    }
  }

  // Controls: each box of the control must stay inside the boxes it lives in
  // (a scrolling box may hold it out of view) and inside the window, and what
  // shows of it must not lie under something else.
  const CONTROLS = "a[href], button, input, select, textarea, [role=tab], [role=switch], [role=checkbox], [role=menuitem], [tabindex]";
  for (const control of scope.querySelectorAll(CONTROLS)) {
    if (control.tabIndex < 0 && !control.matches("a[href], button, input, select, textarea")) continue;
    if (hidden(control) || control.closest("[inert]")) continue;
    // A control inside another control is judged with the outer one.
    if (control.parentElement?.closest(CONTROLS) && scope.contains(control.parentElement.closest(CONTROLS))) continue;
    const boxes = [...control.getClientRects()].filter((r) => r.width > 1 && r.height > 1);
    if (boxes.length === 0) continue;
    let problem = null;
    let inlineChain = isInline(control);
    let visibleArea = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    const narrow = (box) => {
      visibleArea = {
        left: Math.max(visibleArea.left, box.left),
        top: Math.max(visibleArea.top, box.top),
        right: Math.min(visibleArea.right, box.right),
        bottom: Math.min(visibleArea.bottom, box.bottom),
      };
    };
    let scrolled = false;
    const own = getComputedStyle(control);
    let el = own.position === "fixed" ? null : own.position === "absolute" ? control.offsetParent : control.parentElement;
    for (; el && el !== document.documentElement; ) {
      const style = getComputedStyle(el);
      if (!isInline(el)) {
        const box = el.getBoundingClientRect();
        if (box.width <= 1 || box.height <= 1) {
          problem = "skip";
          break;
        }
        const x = boxes.some((b) => b.left < box.left - TOLERANCE || b.right > box.right + TOLERANCE);
        const y = boxes.some((b) => b.top < box.top - TOLERANCE || b.bottom > box.bottom + TOLERANCE);
        if (x || y) {
          const overflowing = x ? style.overflowX : style.overflowY;
          if (scrolls(overflowing)) {
            narrow(box);
            scrolled = true;
            visibleArea = clipOutwards(outer(el), visibleArea);
            break;
          }
          if (clips(overflowing)) {
            if (inlineChain && ellipsized(el)) narrow(box);
            else problem = `is cut off by ${describe(el)}`;
          } else {
            problem = `leaves ${describe(el)}`;
          }
          break;
        }
        if (scrolls(style.overflowX) || scrolls(style.overflowY) || clips(style.overflowX) || clips(style.overflowY)) narrow(box);
        inlineChain = false;
      }
      if (el === scope) break;
      if (style.position === "fixed") break;
      el = style.position === "absolute" ? el.offsetParent : el.parentElement;
    }
    if (problem === "skip") continue;
    if (!problem && !scrolled && boxes.some((b) => b.left < -TOLERANCE || b.right > innerWidth + TOLERANCE)) {
      problem = "leaves the window";
    }
    if (!problem) {
      for (const b of boxes) {
        const left = Math.max(b.left, visibleArea.left);
        const right = Math.min(b.right, visibleArea.right);
        const top = Math.max(b.top, visibleArea.top);
        const bottom = Math.min(b.bottom, visibleArea.bottom);
        if (right - left < 2 || bottom - top < 2) continue;
        const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
        if (hit && !control.contains(hit) && !hit.contains(control)) {
          problem = `is under ${describe(hit)}`;
          break;
        }
      }
    }
    if (problem) {
      const name = (control.getAttribute("aria-label") ?? control.textContent ?? "").replace(/\s+/g, " ").trim();
      const message = `control ${describe(control)} ${quote(name)} ${problem}`;
      if (!reported.has(message)) problems.push(message);
      reported.add(message);
    }
  }

  // An empty field's hint (its placeholder) is one line that the field cuts off
  // without an ellipsis: it must fit the field's room for text.
  const measure = document.createElement("canvas").getContext("2d");
  for (const field of scope.querySelectorAll("input[placeholder]")) {
    if (field.value !== "" || !field.placeholder || hidden(field) || field.getClientRects().length === 0) continue;
    const hint = getComputedStyle(field, "::placeholder");
    measure.font = `${hint.fontStyle} ${hint.fontWeight} ${hint.fontSize} ${hint.fontFamily}`;
    measure.letterSpacing = hint.letterSpacing === "normal" ? "0px" : hint.letterSpacing;
    const width = measure.measureText(field.placeholder).width;
    const own = getComputedStyle(field);
    const room = field.clientWidth - parseFloat(own.paddingLeft) - parseFloat(own.paddingRight);
    if (width > room + TOLERANCE) {
      problems.push(`placeholder ${quote(field.placeholder)} of ${describe(field)} is cut: ${Math.ceil(width)} px in ${Math.floor(room)} px`);
    }
  }
  return problems;
}

// Runs in the page (through page.evaluate) after a key press has put the page in
// keyboard mode: moves the focus to every control the Tab key reaches and answers
// those that show no focus ring (an outline or a shadow), or whose ring a box that
// hides its overflow cuts off.
// Keep this a single self-contained function: it is serialised into the page.
export function findFocusProblems() {
  const problems = [];
  const modals = [...document.querySelectorAll("[role=dialog], [role=alertdialog]")].filter((d) => d.getClientRects().length > 0);
  const scope = modals.at(-1) ?? document.body;
  const describe = (el) => {
    const id = el.getAttribute("data-testid");
    const name = (el.getAttribute("aria-label") ?? el.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 40);
    return `<${el.tagName.toLowerCase()}${id ? ` data-testid=${id}` : ""}> ${JSON.stringify(name)}`;
  };
  const candidates = [...scope.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")].filter(
    (el) => el.tabIndex >= 0 && !el.disabled && !el.closest("[aria-hidden=true], [inert]") && el.getClientRects().length > 0,
  );
  for (const el of candidates) {
    el.focus();
    if (document.activeElement !== el) continue;
    const style = getComputedStyle(el);
    const width = parseFloat(style.outlineWidth) || 0;
    const outline = style.outlineStyle !== "none" && width > 0;
    if (!outline && style.boxShadow === "none") {
      problems.push(`${describe(el)} shows no focus ring`);
      continue;
    }
    if (!outline) continue;
    const grow = width + (parseFloat(style.outlineOffset) || 0);
    const box = el.getBoundingClientRect();
    const ring = { left: box.left - grow, top: box.top - grow, right: box.right + grow, bottom: box.bottom + grow };
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const r = a.getBoundingClientRect();
      if (ring.left < r.left - 0.5 || ring.top < r.top - 0.5 || ring.right > r.right + 0.5 || ring.bottom > r.bottom + 0.5) {
        problems.push(`${describe(el)} has its focus ring cut off by ${a.tagName.toLowerCase()}.${String(a.className).split(/\s+/)[0]}`);
      }
      break;
    }
  }
  document.activeElement?.blur?.();
  return problems;
}

// Runs in the page (through page.evaluate): markup that assistive technology reads
// wrong even though every control has a name:
//   - a link or button with another control inside: it is read as one run-on name;
//   - a table header without text of its own (an aria-label alone on a header cell
//     is reported as an empty header); visually hidden text is text;
//   - a heading more than one level below the heading before it.
// Keep this a single self-contained function: it is serialised into the page.
export function findStructureProblems() {
  const problems = [];
  const modals = [...document.querySelectorAll("[role=dialog], [role=alertdialog]")].filter((d) => d.getClientRects().length > 0);
  const scope = modals.at(-1) ?? document.body;
  const describe = (el) => {
    const id = el.getAttribute("data-testid");
    const text = (el.getAttribute("aria-label") ?? el.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 40);
    return `<${el.tagName.toLowerCase()}${id ? ` data-testid=${id}` : ""}> ${JSON.stringify(text)}`;
  };
  const shown = (el) => el.getClientRects().length > 0 && !el.closest("[aria-hidden=true]");
  const CONTROL = "a[href], button, input, select, textarea, [role=link], [role=button], [role=switch], [role=checkbox], [role=tab], [tabindex]:not([tabindex='-1'])";
  for (const outer of scope.querySelectorAll("a[href], button, [role=link], [role=button]")) {
    if (!shown(outer)) continue;
    const inner = [...outer.querySelectorAll(CONTROL)].find(shown);
    if (inner) problems.push(`${describe(outer)} holds the control ${describe(inner)}: one run-on name`);
  }
  for (const header of scope.querySelectorAll("th, [role=columnheader]")) {
    if (shown(header) && !header.textContent.trim()) problems.push(`table header ${describe(header)} has no text`);
  }
  // Headings go down one level at a time: a skipped level reads as a missing section.
  let level = 0;
  for (const heading of scope.querySelectorAll("h1, h2, h3, h4, h5, h6, [role=heading]")) {
    if (!shown(heading)) continue;
    const own = Number(heading.getAttribute("aria-level") ?? heading.tagName.slice(1)) || 2;
    if (level > 0 && own > level + 1) problems.push(`heading ${describe(heading)} is h${own} after h${level}`);
    level = own;
  }
  return problems;
}
