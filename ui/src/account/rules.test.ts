import { describe, expect, it } from "vitest";
import { HttpError } from "../api";
import { levelFromExperience } from "./level";
import { credentialsStepError, passwordChecklist, usernameStepError } from "./registration";
import {
  RUNE_ACTIVES,
  RUNE_COLORS,
  RUNE_PASSIVES,
  RUNE_TYPES,
  canPick,
  decodeRune,
  runeCode,
  runeDescriptions,
  runeItemsOf,
  runeLayers,
  runeName,
  type RunePicks,
} from "./runes";
import { banEndText, signInFailureOf } from "./signInErrors";

describe("levelFromExperience", () => {
  it.each([
    [0, 1, 0, 27],
    [26, 1, 26 / 27, 27],
    [27, 2, 0, 216],
    [215, 2, 188 / 189, 216],
    [216, 3, 0, 729],
    [728, 3, 512 / 513, 729],
    [5832, 7, 0, 9261],
  ])("%i experience is level %i", (exp, level, fraction, maxExp) => {
    const info = levelFromExperience(exp);
    expect(info).toMatchObject({ level, currentExp: exp, maxExp });
    expect(info.progress).toBeCloseTo(fraction * 100, 9);
  });
});

describe("sign-in failures", () => {
  it.each([
    ["401", new HttpError(401, ""), { kind: "invalid_credentials" }],
    [
      "banned until a date",
      new HttpError(400, { code: "ACCOUNT_BANNED", banReason: "Cheating", bannedUntil: "2099-12-31T23:59:59Z" }),
      { kind: "banned", reason: "Cheating", until: "2099-12-31T23:59:59Z" },
    ],
    ["banned for good", new HttpError(400, { code: "ACCOUNT_BANNED", banReason: "Abuse" }), { kind: "banned", reason: "Abuse" }],
    ["not verified", new HttpError(400, { code: "EMAIL_NOT_VERIFIED" }), { kind: "email_not_verified" }],
    ["another 400", new HttpError(400, "Bad Request"), { kind: "something_wrong" }],
    ["a 500", new HttpError(500, { code: "ACCOUNT_BANNED" }), { kind: "something_wrong" }],
    ["no connection", new Error("Connection refused"), { kind: "something_wrong" }],
  ])("%s", (_name, error, failure) => {
    expect(signInFailureOf(error)).toEqual(failure);
  });

  it("shows a ban's end as a local date, or as it came when it is no date", () => {
    expect(banEndText("2099-12-31T12:00:00Z")).toBe(new Date("2099-12-31T12:00:00Z").toLocaleDateString());
    expect(banEndText("until further notice")).toBe("until further notice");
  });
});

describe("registration rules", () => {
  it.each([
    ["", false, "username_length_error"],
    ["a".repeat(26), false, "username_length_error"],
    ["a b", false, "username_chars_error"],
    ["Zoë", false, "username_chars_error"],
    ["name!", false, "username_chars_error"],
    ["Tester", true, "username_taken_error"],
    ["a".repeat(25), false, null],
    ["Dark-Knight_7", false, null],
  ])("user name %j (taken: %s) -> %s", (name, taken, error) => {
    expect(usernameStepError(name, taken)).toBe(error);
  });

  it.each([
    ["", "Abcdefg1!", "Abcdefg1!", "enter_email_error"],
    ["a@b.c", "Abcdefg1", "Abcdefg1", "password_requirements_error"],
    ["a@b.c", "abcdefg1!", "abcdefg1!", "password_requirements_error"],
    ["a@b.c", "Abc1!", "Abc1!", "password_requirements_error"],
    ["a@b.c", "Abcdefg1!", "Abcdefg1?", "passwords_no_match"],
    ["a@b.c", "Abcdefg1!", "Abcdefg1!", null],
    ["a@b.c", "ÄÖÜ-pass1X", "ÄÖÜ-pass1X", null],
  ])("credentials %j %j %j -> %s", (email, password, confirm, error) => {
    expect(credentialsStepError(email, password, confirm)).toBe(error);
  });

  it("ticks the checklist rows one by one", () => {
    expect(passwordChecklist("Abcdefg1")).toEqual({ pw_8_chars: true, pw_uppercase: true, pw_number: true, pw_special: false });
    expect(passwordChecklist("abc é")).toEqual({ pw_8_chars: false, pw_uppercase: false, pw_number: false, pw_special: true });
  });
});

describe("runes", () => {
  it("codes and reads back the four affix ids", () => {
    expect(runeCode(1, 1, 1, 1)).toBe(1111);
    expect(runeCode(3, 1, 4, 1)).toBe(3141);
    expect(decodeRune(1111)).toEqual({ type: 1, color: 1, passive: 1, active: 1 });
    expect(decodeRune(20)).toEqual({ type: 2, color: 0, passive: 0, active: 0 });
  });

  it("names and describes a rune, leaving out what a code does not name", () => {
    expect(runeName(3141)).toBe("Red Jewel of Armadillo's Lungs");
    expect(runeDescriptions(3141)).toEqual([
      "Increases health regen by 11%",
      "Increases armor by 11%",
      "Replenishes 11% of your stamina on use",
    ]);
    expect(runeName(1111)).toBe("Red Ring of Dolphin's Lungs");
    expect(runeName(2000)).toBe("Amulet");
    expect(runeDescriptions(2000)).toEqual([]);
    expect(runeName(2999)).toBe("Amulet");
    // A type digit that names no type leaves the percentages empty.
    expect(runeName(9141)).toBe("Red of Armadillo's Lungs");
    expect(runeDescriptions(9141)).toEqual(["Increases health regen by ", "Increases armor by ", "Replenishes  of your stamina on use"]);
  });

  it("stacks the image from the empty slot up, without the layers a code does not name", () => {
    const base = "http://127.0.0.1:8780/img/icons/rune-icons/";
    expect(runeLayers(2000)).toEqual([`${base}vault_empty.png`, `${base}types/object_amulet.png`]);
    expect(runeLayers(3141).map((u) => u.slice(base.length))).toEqual([
      "vault_empty.png",
      "regen/bg_red.png",
      "types/object_jewel.png",
      "passives/animal_armadillo.png",
      "actives/effected_lungs.png",
    ]);
  });

  it("lets a row be picked only within the 15-point budget, counting the column's own pick out", () => {
    const rune = RUNE_TYPES.find((a) => a.id === 4)!;
    const white = RUNE_COLORS.find((a) => a.id === 4)!;
    const blue = RUNE_COLORS.find((a) => a.id === 3)!;
    const picks: RunePicks = { type: 4 };
    expect(canPick(picks, "color", white)).toBe(false);
    expect(canPick(picks, "color", blue)).toBe(true);
    // Swapping a column's pick frees its points first.
    const full: RunePicks = { type: 4, color: 1, passive: 2, active: 1 };
    expect(canPick(full, "active", RUNE_ACTIVES.find((a) => a.id === 2)!)).toBe(true);
    expect(canPick(full, "active", RUNE_ACTIVES.find((a) => a.id === 6)!)).toBe(false);
    expect(canPick({ type: 2, color: 4, passive: 5 }, "type", rune)).toBe(false);
    expect(canPick({ type: 2, color: 4, passive: 5 }, "active", RUNE_ACTIVES.find((a) => a.id === 4)!)).toBe(false);
    expect(canPick({ type: 2, color: 4, passive: 5 }, "passive", RUNE_PASSIVES.find((a) => a.id === 1)!)).toBe(true);
  });

  it("takes only item records from the service's answer", () => {
    const answer = [
      { id: 1, type: 3, color: 1, passive: 4, active: 1 },
      { id: 2, type: "3", color: 1, passive: 4, active: 1 },
      { id: 3, type: 3, color: 1, passive: 4 },
      null,
      "<img src=x>",
      { id: 4.5, type: 1, color: 1, passive: 1, active: 1 },
    ];
    expect(runeItemsOf(answer)).toEqual([{ id: 1, compositeType: 3141 }]);
    expect(runeItemsOf({ items: [] })).toEqual([]);
  });
});
