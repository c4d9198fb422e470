import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { postJson } from "../api";
import { Button, ButtonColor, CachedImage, Tooltip } from "../components";
import { showConfirmDialog } from "../dialogs";
import { useAuthStore } from "../stores";
import { itemsApiUrl, useItemsStore } from "./itemsStore";
import { RuneImage } from "./RuneImage";
import { ACTIVE_SLOTS, SALVAGE_VALUE, runeDescriptions, runeIconUrl, runeName, type RuneItem } from "./runes";
import styles from "./Account.module.css";

export interface RuneVaultProps {
  /** Called after a salvage paid gold. */
  onGoldChanged: () => void;
  /** The lists are fetched again whenever this changes. */
  refreshKey: number;
}

type Action = "activate" | "salvage" | "delete-active";

async function postItemAction(action: Action, id: number): Promise<void> {
  const token = useAuthStore.getState().authToken;
  if (!token) throw new Error("signed out");
  await postJson(`${itemsApiUrl}/${action}/${id}`, {}, { Authorization: `Bearer ${token}` });
}

function RuneSlot({ rune, selected, tooltip, onClick }: { rune: RuneItem; selected: boolean; tooltip: string; onClick: () => void }) {
  return (
    <Tooltip text={tooltip} className={selected ? `${styles.slot} ${styles.slotSelected}` : styles.slot} onClick={onClick}>
      <button
        type="button"
        className={styles.slotButton}
        aria-pressed={selected}
        aria-label={runeName(rune.compositeType)}
        data-testid={`rune-${rune.id}`}
      >
        <RuneImage code={rune.compositeType} />
      </button>
    </Tooltip>
  );
}

function EmptySlot({ picture, testId }: { picture: string; testId: string }) {
  return (
    <div className={`${styles.slot} ${styles.slotEmpty}`} data-testid={testId}>
      <CachedImage cachedSrc={runeIconUrl(picture)} alt="" style={{ width: 56, height: 56 }} />
    </div>
  );
}

export function RuneVault({ onGoldChanged, refreshKey }: RuneVaultProps) {
  const { t } = useTranslation("account");
  const activeItems = useItemsStore((s) => s.activeItems);
  const storedItems = useItemsStore((s) => s.storedItems);
  const [activeSelected, setActiveSelected] = useState<number | null>(null);
  const [storedSelected, setStoredSelected] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const { fetchActive, fetchStored } = useItemsStore.getState();
    void fetchActive();
    void fetchStored();
  }, [refreshKey]);

  const nameOf = (id: number, list: RuneItem[]) => {
    const rune = list.find((r) => r.id === id);
    return rune ? runeName(rune.compositeType) : t("this_item");
  };
  const tooltipOf = (rune: RuneItem, stored: boolean) =>
    [runeName(rune.compositeType), ...runeDescriptions(rune.compositeType), ...(stored ? [t("salvage_tooltip", { value: SALVAGE_VALUE })] : [])].join(
      "\n",
    );

  const run = async (action: Action, id: number, after: () => void) => {
    setBusy(true);
    try {
      await postItemAction(action, id);
      after();
    } catch {
      // The buttons come back; the service keeps its reasons.
    } finally {
      setBusy(false);
    }
  };

  const activate = async (id: number) => {
    const name = nameOf(id, storedItems);
    if (!(await showConfirmDialog(t("activate_item_title"), t("activate_item_confirm", { name }), t("activate"), ButtonColor.YELLOW)))
      return;
    await run("activate", id, () => {
      setStoredSelected(null);
      const { fetchActive, fetchStored } = useItemsStore.getState();
      void fetchActive();
      void fetchStored();
    });
  };

  const salvage = async (id: number) => {
    const name = nameOf(id, storedItems);
    const message = t("salvage_item_confirm", { name, value: SALVAGE_VALUE });
    if (!(await showConfirmDialog(t("salvage_item_title"), message, t("salvage"), ButtonColor.RED))) return;
    await run("salvage", id, () => {
      setStoredSelected(null);
      onGoldChanged();
      void useItemsStore.getState().fetchStored();
    });
  };

  const remove = async (id: number) => {
    const name = nameOf(id, activeItems);
    if (!(await showConfirmDialog(t("delete_item_title"), t("delete_item_confirm", { name }), t("delete"), ButtonColor.RED))) return;
    await run("delete-active", id, () => {
      setActiveSelected(null);
      void useItemsStore.getState().fetchActive();
    });
  };

  const activeRune = activeItems.find((r) => r.id === activeSelected);
  const storedRune = storedItems.find((r) => r.id === storedSelected);
  const emptyActive = Math.max(0, ACTIVE_SLOTS - activeItems.length);
  const emptyStored = Math.max(0, ACTIVE_SLOTS - storedItems.length);

  return (
    <section className={styles.panel} data-testid="rune-vault">
      <div className={styles.vaultSection}>
        <h2 className={styles.sectionTitle}>{t("active_items", { count: activeItems.length, slots: ACTIVE_SLOTS })}</h2>
        <div className={styles.slots} data-testid="active-slots">
          {activeItems.map((rune) => (
            <RuneSlot
              key={rune.id}
              rune={rune}
              selected={rune.id === activeSelected}
              tooltip={tooltipOf(rune, false)}
              onClick={() => setActiveSelected((s) => (s === rune.id ? null : rune.id))}
            />
          ))}
          {Array.from({ length: emptyActive }, (_, i) => (
            <EmptySlot key={i} picture="vault_empty.png" testId="empty-active-slot" />
          ))}
        </div>
        {activeRune && (
          <div className={styles.selection} data-testid="active-selection">
            <span className={styles.selectionName}>{runeName(activeRune.compositeType)}</span>
            <Button color={ButtonColor.RED} compact disabled={busy} onClick={() => void remove(activeRune.id)}>
              {t("delete")}
            </Button>
          </div>
        )}
      </div>

      <div className={styles.vaultSection}>
        <h2 className={styles.sectionTitle}>{t("item_storage", { count: storedItems.length })}</h2>
        <div className={styles.slots} data-testid="stored-slots">
          {storedItems.map((rune) => (
            <RuneSlot
              key={rune.id}
              rune={rune}
              selected={rune.id === storedSelected}
              tooltip={tooltipOf(rune, true)}
              onClick={() => setStoredSelected((s) => (s === rune.id ? null : rune.id))}
            />
          ))}
          {Array.from({ length: emptyStored }, (_, i) => (
            <EmptySlot key={i} picture="empty.png" testId="empty-stored-slot" />
          ))}
        </div>
        {storedRune && (
          <div className={styles.selection} data-testid="stored-selection">
            <span className={styles.selectionName}>{runeName(storedRune.compositeType)}</span>
            <Button color={ButtonColor.YELLOW} compact disabled={busy} onClick={() => void activate(storedRune.id)}>
              {t("activate")}
            </Button>
            <Button color={ButtonColor.RED} compact disabled={busy} onClick={() => void salvage(storedRune.id)}>
              {t("salvage_value", { value: SALVAGE_VALUE })}
            </Button>
          </div>
        )}
      </div>
    </section>
  );
}
