import { describe, expect, it } from "vitest";
import { modsNoticeLinesOf, type ModsNoticeLine } from "../api";
import i18n from "../i18n";
import { readNotice } from "../test/notices";
import { GameFilesNotice } from "./GameFilesNotice";

const LEFT = "'ui.xml' was left in the game folder: it is no longer the copy the mod put there.";
const BACK = "The file that 'ui.xml' replaced is back as 'ui.xml.original'.";
const left = (name: string, folder = "game"): ModsNoticeLine => ({ kind: "left", name, folder, text: `'${name}' was left…` });
const back: ModsNoticeLine = { kind: "backAs", name: "ui.xml", as: "ui.xml.original", text: BACK };
const aside: ModsNoticeLine = { kind: "stray", name: "keys.xml", as: ".keys.xml.aside-1", folder: "maps", text: "…" };
const stuck: ModsNoticeLine = { kind: "notImported", name: "hud.qvz", text: "…" };
const locked: ModsNoticeLine = { kind: "locked", name: "hud.qvz", text: "…" };

// Reads the notice in a language, and back in English for the next case.
async function shown(lines: ModsNoticeLine[], language = "en") {
  await i18n.changeLanguage(language);
  try {
    return readNotice(<GameFilesNotice lines={lines} />);
  } finally {
    await i18n.changeLanguage("en");
  }
}

const LEFT_LEAD = "These files changed after a mod put them there, so they are yours now and stayed where they are:";
const LEFT_HINT = "To use a mod's copy instead, remove your file and switch the mod off and on again.";
const STRAY_LEAD =
  "These hidden files may be yours (the names they stood for in brackets), set aside to make room for another file; the launcher has no record of them, so they were left as they are:";

describe("what the mods commands told about the player's files", () => {
  it.each<[string, ModsNoticeLine[], ReturnType<typeof readNotice>]>([
    [
      "the files of one kind in one list, what to do about them under it",
      [left("ui.xml"), left("arena.xml", "maps")],
      { first: null, lists: [{ lead: LEFT_LEAD, items: ["ui.xml", "maps/arena.xml"], hint: LEFT_HINT }], rest: [] },
    ],
    [
      "each kind its own list, in the order first told, each with its own advice under it",
      [back, aside, left("ui.xml"), stuck, locked],
      {
        first: null,
        lists: [
          {
            lead: "The files that mods' copies had replaced are back under new names:",
            items: ["ui.xml → ui.xml.original"],
            hint: "To use one of them again, rename it to its former name once that name is free.",
          },
          {
            lead: STRAY_LEAD,
            items: ["maps/.keys.xml.aside-1 (keys.xml)"],
            hint: "Rename a hidden file to the name in brackets if you want it back.",
          },
          { lead: LEFT_LEAD, items: ["ui.xml"], hint: LEFT_HINT },
          {
            lead: "These files were not imported and stay in the game folder, because another process holds them:",
            items: ["hud.qvz"],
            hint: "Close the game and import them again.",
          },
          {
            lead: "These files could not be removed, because another process holds them:",
            items: ["hud.qvz"],
            hint: "Close the game and try again.",
          },
        ],
        rest: [],
      },
    ],
    [
      "a file of the maps folder back under another name, named in that folder on both sides",
      [{ kind: "backAs", name: "arena.map", as: "arena.map.original", folder: "maps", text: "…" }, back],
      {
        first: null,
        lists: [
          {
            lead: "The files that mods' copies had replaced are back under new names:",
            items: ["maps/arena.map → maps/arena.map.original", "ui.xml → ui.xml.original"],
            hint: "To use one of them again, rename it to its former name once that name is free.",
          },
        ],
        rest: [],
      },
    ],
    [
      "a hidden file whose name another file has taken apart from the others, with what to move first",
      [aside, { kind: "strayTaken", name: "ui.xml", as: ".ui.xml.aside-2", folder: "game", text: "…" }],
      {
        first: null,
        lists: [
          {
            lead: STRAY_LEAD,
            items: ["maps/.keys.xml.aside-1 (keys.xml)"],
            hint: "Rename a hidden file to the name in brackets if you want it back.",
          },
          {
            lead: `${STRAY_LEAD.slice(0, -1)}. Another file now has the name each stood for:`,
            items: [".ui.xml.aside-2 (ui.xml)"],
            hint: "To have one back, first move the file that now has its name elsewhere, then rename the hidden file to the name in brackets.",
          },
        ],
        rest: [],
      },
    ],
    [
      "a line of no known kind, or without the names its kind needs, in the English it came with",
      [{ kind: "hiddenSomething", name: "a", text: "Something new.\nOn two lines." }, { kind: "backAs", name: "b", text: BACK }, { text: LEFT }],
      { first: null, lists: [], rest: ["Something new.\nOn two lines.", BACK, LEFT] },
    ],
  ])("%s", async (_name, lines, expected) => {
    expect(await shown(lines)).toEqual(expected);
  });

  it("is worded in the page's language: no English line under a translated title", async () => {
    const notice = await shown([left("ui.xml"), back], "de");
    expect(notice.lists[0].hint).toContain("Um stattdessen die Kopie einer Mod zu verwenden");
    expect(notice.lists.map((l) => l.items)).toEqual([["ui.xml"], ["ui.xml → ui.xml.original"]]);
    expect(JSON.stringify(notice)).not.toContain(BACK);
  });

  it("reads the lines of an answer, and the English text alone of an answer without them", () => {
    expect(modsNoticeLinesOf({ notice: `${LEFT}\n${BACK}`, notices: [left("ui.xml"), back] })).toEqual([left("ui.xml"), back]);
    expect(modsNoticeLinesOf({ notice: BACK })).toEqual([{ text: BACK }]);
    expect(modsNoticeLinesOf(["a.xml"])).toBeNull();
    expect(modsNoticeLinesOf(null)).toBeNull();
  });
});
