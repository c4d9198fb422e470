// What the mods commands told about the player's files in the game, worded in the
// page's language from each line's kind: a list of the files of each kind, each with
// what to do about them under it. A line of no known kind is shown in the English it
// came with.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ModsNoticeLine } from "../api";
import { NoticeBody, type NoticeList } from "../dialogs";

/** Where a file is, below the game folder. */
const inFolder = (line: ModsNoticeLine, name: string) => (line.folder === "maps" ? `maps/${name}` : name);

/** A hidden file, and in brackets the name it stood for. */
const strayItem = (l: ModsNoticeLine) => (l.name && l.as ? `${inFolder(l, l.as)} (${l.name})` : null);

/** Each kind of line: the sentence over its list, what to do about it, how a file reads in the list. */
const KINDS: Record<string, { lead: string; hint: string; item: (line: ModsNoticeLine) => string | null }> = {
  left: { lead: "game_files_left", hint: "game_files_left_hint", item: (l) => (l.name ? inFolder(l, l.name) : null) },
  backAs: {
    lead: "game_files_back_as",
    hint: "game_files_back_as_hint",
    item: (l) => (l.name && l.as ? `${inFolder(l, l.name)} → ${inFolder(l, l.as)}` : null),
  },
  stray: { lead: "game_files_stray", hint: "game_files_stray_hint", item: strayItem },
  strayTaken: { lead: "game_files_stray_taken", hint: "game_files_stray_taken_hint", item: strayItem },
  notImported: { lead: "game_files_not_imported", hint: "game_files_not_imported_hint", item: (l) => l.name ?? null },
  locked: { lead: "game_files_locked", hint: "game_files_locked_hint", item: (l) => l.name ?? null },
  waits: { lead: "game_files_waits", hint: "game_files_waits_hint", item: (l) => (l.name ? inFolder(l, l.name) : null) },
};

export function GameFilesNotice({ lines, testId }: { lines: ModsNoticeLine[]; testId?: string }) {
  const { t } = useTranslation("dialogs");
  const groups = new Map<string, string[]>();
  const rest: ReactNode[] = [];
  for (const line of lines) {
    const kind = line.kind !== undefined && Object.prototype.hasOwnProperty.call(KINDS, line.kind) ? KINDS[line.kind] : undefined;
    const item = kind?.item(line) ?? null;
    if (!kind || item === null) {
      rest.push(line.text);
      continue;
    }
    groups.set(line.kind!, [...(groups.get(line.kind!) ?? []), item]);
  }
  const kinds = [...groups.keys()];
  const lists: NoticeList[] = kinds.map((kind) => ({
    lead: t(KINDS[kind].lead),
    items: groups.get(kind)!,
    hint: t(KINDS[kind].hint),
  }));
  return (
    <div data-testid={testId}>
      <NoticeBody lists={lists} rest={rest} />
    </div>
  );
}
