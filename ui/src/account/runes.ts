// Runes: game items made of four affixes (type, colour, passive, active), named
// by a four-digit code, one digit per affix id.
import { siteUrl } from "../api";
import i18n from "../i18n";

/** The community service's folder of rune pictures. */
export const RUNE_ICON_URL = `${siteUrl}/img/icons/rune-icons/`;

export function runeIconUrl(path: string): string {
  return RUNE_ICON_URL + path;
}

export type AffixColumn = "type" | "color" | "passive" | "active";
export const AFFIX_COLUMNS: readonly AffixColumn[] = ["type", "color", "passive", "active"];

export interface Affix {
  id: number;
  /** `account` key of the affix's name. */
  text: string;
  /** `account` key of the stat it raises; the type rows carry their percentage, which the lookup passes through. */
  stat: string;
  /** `account` key of its description line; the type's is its percentage. */
  description: string;
  cost: number;
  /** Layer of the rune image, under the icon folder. */
  image: string;
  /** Picture of the builder's row, under the icon folder. */
  thumb: string;
}

function affix(id: number, text: string, stat: string, description: string, cost: number, image: string, thumb = image): Affix {
  return { id, text, stat, description, cost, image, thumb };
}

export const RUNE_TYPES: readonly Affix[] = [
  affix(1, "rune_type_ring", "5%", "5%", 0, "types/object_ring.png"),
  affix(2, "rune_type_amulet", "8%", "8%", 2, "types/object_amulet.png"),
  affix(3, "rune_type_jewel", "11%", "11%", 7, "types/object_jewel.png"),
  affix(4, "rune_type_rune", "15%", "15%", 11, "types/object_rune.png"),
];

export const RUNE_COLORS: readonly Affix[] = [
  affix(1, "rune_regen_red", "rune_stat_health", "rune_desc_health_regen", 0, "regen/bg_red.png"),
  affix(3, "rune_regen_blue", "rune_stat_mana", "rune_desc_mana_regen", 1, "regen/bg_blue.png"),
  affix(4, "rune_regen_white", "rune_stat_stamina", "rune_desc_stamina_regen", 5, "regen/bg_white.png"),
];

export const RUNE_PASSIVES: readonly Affix[] = [
  affix(1, "rune_passive_dolphin", "rune_stat_mana", "rune_desc_increases_mana", 1, "passives/animal_dolphin.png", "dolphin.png"),
  affix(2, "rune_passive_beaver", "rune_stat_gold", "rune_desc_increases_gold", 0, "passives/animal_beaver.png", "beaver.png"),
  affix(4, "rune_passive_armadillo", "rune_stat_armor", "rune_desc_increases_armor", 3, "passives/animal_armadillo.png", "armadillo.png"),
  affix(5, "rune_passive_bear", "rune_stat_health", "rune_desc_increases_health", 5, "passives/animal_bear.png", "bear.png"),
  affix(7, "rune_passive_rabbit", "rune_stat_stamina", "rune_desc_increases_stamina", 0, "passives/animal_rabbit.png", "rabbit.png"),
];

export const RUNE_ACTIVES: readonly Affix[] = [
  affix(1, "rune_active_lungs", "rune_stat_stamina", "rune_desc_replenish_stamina", 0, "actives/effected_lungs.png", "lungs.png"),
  affix(2, "rune_active_heart", "rune_stat_health", "rune_desc_replenish_health", 2, "actives/effected_heart.png", "heart.png"),
  affix(3, "rune_active_shield", "rune_stat_shield", "rune_desc_increases_armor_use", 2, "actives/effected_shield.png", "shield.png"),
  affix(4, "rune_active_feet", "rune_stat_speed", "rune_desc_increases_speed", 5, "actives/effected_feet.png", "feet.png"),
  affix(5, "rune_active_brain", "rune_stat_mana", "rune_desc_replenish_mana", 1, "actives/effected_brain.png", "brain.png"),
  affix(6, "rune_active_dagger", "rune_stat_damage", "rune_desc_increases_damage", 5, "actives/effected_dagger.png", "dagger.png"),
];

export const AFFIX_TABLES: Record<AffixColumn, readonly Affix[]> = {
  type: RUNE_TYPES,
  color: RUNE_COLORS,
  passive: RUNE_PASSIVES,
  active: RUNE_ACTIVES,
};

/** Points a rune may cost in all. */
export const RUNE_POINT_BUDGET = 15;
/** Active rune slots the vault shows. */
export const ACTIVE_SLOTS = 5;
/** Gold a stored rune is shown to salvage for. */
export const SALVAGE_VALUE = 40;

export type RunePicks = Partial<Record<AffixColumn, number>>;

export function findAffix(column: AffixColumn, id: number | undefined): Affix | undefined {
  return id === undefined ? undefined : AFFIX_TABLES[column].find((a) => a.id === id);
}

/** The composite code of a rune: type, colour, passive and active as the four digits. */
export function runeCode(type: number, color: number, passive: number, active: number): number {
  return type * 1000 + color * 100 + passive * 10 + active;
}

/** The affix ids a code names: digit k of its decimal text, left to right; a missing digit reads 0. */
export function decodeRune(code: number): Record<AffixColumn, number> {
  const digits = String(Math.trunc(code));
  const at = (k: number) => {
    const d = Number(digits[k]);
    return Number.isInteger(d) ? d : 0;
  };
  return { type: at(0), color: at(1), passive: at(2), active: at(3) };
}

/** The affixes of a code, leaving out digits that name none. */
export function runeAffixes(code: number): Partial<Record<AffixColumn, Affix>> {
  const ids = decodeRune(code);
  const found: Partial<Record<AffixColumn, Affix>> = {};
  for (const column of AFFIX_COLUMNS) {
    const a = findAffix(column, ids[column]);
    if (a) found[column] = a;
  }
  return found;
}

const t = (key: string, options: Record<string, unknown> = {}) => i18n.t(key, { ns: "account", ...options });

/** "Red Jewel of Armadillo's Lungs": colour, type, "of {passive}'s", active, leaving out missing parts. */
export function runeName(code: number): string {
  const { type, color, passive, active } = runeAffixes(code);
  const parts: string[] = [];
  if (color) parts.push(t(color.text));
  if (type) parts.push(t(type.text));
  if (passive) parts.push(t("rune_name_of_possessive", { passive: t(passive.text) }));
  if (active) parts.push(t(active.text));
  return parts.join(" ");
}

/** The description lines of colour, passive and active, with the type's percentage. */
export function runeDescriptions(code: number): string[] {
  const { type, color, passive, active } = runeAffixes(code);
  const pct = type ? t(type.description) : "";
  return [color, passive, active].filter((a): a is Affix => a !== undefined).map((a) => t(a.description, { pct }));
}

/** The picture layers of a rune image, bottom first: the empty slot, colour, type, passive, active. */
export function runeLayers(code: number): string[] {
  const { type, color, passive, active } = runeAffixes(code);
  return ["vault_empty.png", color?.image, type?.image, passive?.image, active?.image]
    .filter((p): p is string => p !== undefined)
    .map(runeIconUrl);
}

/** Points the picks cost. */
export function picksCost(picks: RunePicks): number {
  let total = 0;
  for (const column of AFFIX_COLUMNS) total += findAffix(column, picks[column])?.cost ?? 0;
  return total;
}

/** Whether a row can be picked: the picks without this column's pick, plus this row, stay within the budget. */
export function canPick(picks: RunePicks, column: AffixColumn, candidate: Affix): boolean {
  const current = findAffix(column, picks[column])?.cost ?? 0;
  return picksCost(picks) - current + candidate.cost <= RUNE_POINT_BUDGET;
}

/** An item record of the web API. */
export interface ItemRecord {
  id: number;
  type: number;
  color: number;
  passive: number;
  active: number;
}

/** A rune of the vault. */
export interface RuneItem {
  id: number;
  compositeType: number;
}

export function runeItemOf(record: ItemRecord): RuneItem {
  return { id: record.id, compositeType: runeCode(record.type, record.color, record.passive, record.active) };
}

const isWhole = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

/** The rune items of an API answer; anything that is not an item record is left out. */
export function runeItemsOf(answer: unknown): RuneItem[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter(
      (r): r is ItemRecord =>
        typeof r === "object" && r !== null && ["id", "type", "color", "passive", "active"].every((k) => isWhole((r as Record<string, unknown>)[k])),
    )
    .map(runeItemOf);
}
