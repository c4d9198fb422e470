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

describe("what the mods commands told about the player's files", () => {
  it.each<[string, ModsNoticeLine[], ReturnType<typeof readNotice>]>([
    [
      "the files of one kind in one list, what to do about them first",
      [left("ui.xml"), left("arena.xml", "maps")],
      {
        first: "To use a mod's copy instead, remove your file and switch the mod off and on again.",
        lists: [
          {
            lead: "These files changed after a mod put them there, so they are yours now and stayed where they are:",
            items: ["ui.xml", "maps/arena.xml"],
          },
        ],
        rest: [],
      },
    ],
    [
      "each kind its own list, in the order first told; every hint first",
      [back, aside, left("ui.xml"), stuck, locked],
      {
        first: [
          "To use one of them again, rename it to its former name once that name is free.",
          "Rename a hidden file to the name in brackets if you want it back.",
          "To use a mod's copy instead, remove your file and switch the mod off and on again.",
          "Close the game and import them again.",
          "Close the game and try again.",
        ].join(" "),
        lists: [
          { lead: "The files that mods' copies had replaced are back under new names:", items: ["ui.xml → ui.xml.original"] },
          {
            lead: "These hidden files may be yours (the names they stood for in brackets), set aside to make room for another file; the launcher has no record of them, so they were left as they are:",
            items: ["maps/.keys.xml.aside-1 (keys.xml)"],
          },
          {
            lead: "These files changed after a mod put them there, so they are yours now and stayed where they are:",
            items: ["ui.xml"],
          },
          {
            lead: "These files were not imported and stay in the game folder, because another process holds them:",
            items: ["hud.qvz"],
          },
          { lead: "These files could not be removed, because another process holds them:", items: ["hud.qvz"] },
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
    expect(notice.first).toContain("Um stattdessen die Kopie einer Mod zu verwenden");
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
