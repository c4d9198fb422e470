// The load order of the ordinary mods: moving a mod up or down, and closing the gap
// a removal leaves. The archives in the game folder carry the order in their names.
import { commands, type InstalledMod, type ProfileKey } from "../../api";
import { showErrorDialog } from "../../dialogs";
import { restoreLoadOrders, saveModManifest } from "../installedModsStore";
import { FlowNotices, isOrdinaryMod, serialised, store, type ModsContext } from "./operations";

/** The ordinary mods of a profile in load order. */
export function ordinaryModsInOrder(profile: ProfileKey): InstalledMod[] {
  return store()
    .getMods(profile)
    .filter(isOrdinaryMod)
    .sort((a, b) => a.loadOrder - b.loadOrder);
}

interface OrderMove {
  modId: string;
  from: number;
  to: number;
}

/**
 * Gives the archives of mods whose load order changed the names of their new
 * orders. Mods whose archives share a stem have equal names at equal orders, so a
 * mod never moves onto an order that another mod still has to leave: it waits,
 * and where every move waits on another (a swap), one mod first goes to an order
 * nobody holds. With `undo`, a failure takes back the renames made, last first.
 * What the renames tell goes to `told`.
 */
async function renameToNewOrders(profile: ProfileKey, moves: OrderMove[], undo: boolean, told: FlowNotices): Promise<void> {
  const pending = moves.filter((m) => m.from !== m.to).map((m) => ({ ...m }));
  const orders = store()
    .getMods(profile)
    .map((m) => m.loadOrder);
  let spare = Math.max(0, ...orders, ...moves.flatMap((m) => [m.from, m.to])) + 1;
  const done: OrderMove[] = [];
  const rename = async (move: OrderMove) => {
    told.read(await commands.reorder_mod({ profile, modId: move.modId, oldLoadOrder: move.from, newLoadOrder: move.to }));
    done.push(move);
  };
  try {
    while (pending.length > 0) {
      const free = pending.findIndex((m) => !pending.some((other) => other !== m && other.from === m.to));
      if (free >= 0) {
        await rename(pending.splice(free, 1)[0]);
        continue;
      }
      const parked = pending[0];
      await rename({ modId: parked.modId, from: parked.from, to: spare });
      parked.from = spare++;
    }
  } catch (e) {
    if (undo) {
      for (const move of done.reverse()) {
        await commands
          .reorder_mod({ profile, modId: move.modId, oldLoadOrder: move.to, newLoadOrder: move.from })
          .catch(() => {});
      }
    }
    throw e;
  }
}

/**
 * Swaps the mod at `index` of the ordered list with its neighbour above (-1) or
 * below (+1). The list is numbered 1, 2, 3 ... afresh, so every mod whose number
 * changes (not only the two, when the orders had gaps) gets its archives renamed.
 */
export function moveMod(ctx: ModsContext, index: number, direction: -1 | 1): Promise<void> {
  // The mod clicked moves, wherever moves queued before this one have put it.
  const id = ordinaryModsInOrder(ctx.profile)[index]?.id;
  return serialised(() => moveModNow(ctx, id, direction));
}

async function moveModNow({ profile }: ModsContext, id: string | undefined, direction: -1 | 1): Promise<void> {
  const list = ordinaryModsInOrder(profile);
  const index = list.findIndex((m) => m.id === id);
  const other = index + direction;
  if (index < 0 || index >= list.length || other < 0 || other >= list.length) return;
  const ids = list.map((m) => m.id);
  [ids[index], ids[other]] = [ids[other], ids[index]];
  const previous = new Map(list.map((m) => [m.id, m.loadOrder]));
  // The moved mod first, then its neighbour, then the others.
  const first = [list[index], list[other], ...list.filter((_, i) => i !== index && i !== other)];

  store().reorderMods(profile, ids);
  const moves = first.map((m) => ({ modId: m.id, from: m.loadOrder, to: store().getMod(profile, m.id)!.loadOrder }));
  const told = new FlowNotices();
  try {
    await renameToNewOrders(profile, moves, true, told);
  } catch (e) {
    restoreLoadOrders(profile, previous);
    void showErrorDialog(told.failure(e));
    return;
  }
  await saveModManifest(profile);
  await told.tell();
}

/** After a removal the following mods move up: their archives get their new load-order names. */
export async function renumberAfterRemoval(profile: ProfileKey, before: InstalledMod[], told: FlowNotices): Promise<void> {
  const after = new Map(store()
    .getMods(profile)
    .map((m) => [m.id, m]));
  const moves: OrderMove[] = [];
  for (const mod of before) {
    if (mod.isMap || !mod.enabled || mod.loadOrder === 0) continue;
    const now = after.get(mod.id);
    if (now) moves.push({ modId: mod.id, from: mod.loadOrder, to: now.loadOrder });
  }
  // What was renamed before a failure stays renamed: the store already holds the new orders.
  await renameToNewOrders(profile, moves, false, told);
}
