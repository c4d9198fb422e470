// The first-run tips that float beside a control take turns: a new player sees
// one at a time, in this order, and the next one once the shown one is put away.
import { useEffect } from "react";
import { create } from "zustand";

export const TIP_TURNS = ["mods_tab_tip_dismissed", "settings_tip_dismissed", "sign_in_tip_dismissed"] as const;
export type TipTurnKey = (typeof TIP_TURNS)[number];

const useWaitingTips = create<{ waiting: ReadonlySet<TipTurnKey> }>()(() => ({ waiting: new Set() }));

const firstWaiting = (waiting: ReadonlySet<TipTurnKey>) => TIP_TURNS.find((key) => waiting.has(key));

/**
 * True while the tip stored under `key` may show: it is wanted (mounted and not
 * dismissed) and no tip before it in the order is waiting. A wanted tip keeps its
 * place while it waits for its own delay, so that a later one does not flash up.
 */
export function useTipTurn(key: TipTurnKey, wanted: boolean): boolean {
  useEffect(() => {
    if (!wanted) return;
    useWaitingTips.setState((s) => ({ waiting: new Set([...s.waiting, key]) }));
    return () => useWaitingTips.setState((s) => ({ waiting: new Set([...s.waiting].filter((k) => k !== key)) }));
  }, [key, wanted]);
  return useWaitingTips((s) => wanted && firstWaiting(s.waiting) === key);
}
