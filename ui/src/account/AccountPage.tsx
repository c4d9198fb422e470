import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { useAuthStore } from "../stores";
import { showGoldHistoryDialog } from "./accountDialogs";
import { goldText } from "./gold";
import { CoinIcon } from "./icons";
import { RuneBuilder } from "./RuneBuilder";
import { RuneVault } from "./RuneVault";
import styles from "./Account.module.css";

type Tab = "builder" | "vault";

/** The signed-in player's account page (route "/account"): gold, the rune builder and the vault. */
export function AccountPage() {
  const { t } = useTranslation("account");
  const navigate = useNavigate();
  const signedIn = useAuthStore((s) => s.user !== null);
  const gold = goldText(useAuthStore((s) => s.gold));
  const [tab, setTab] = useState<Tab>("builder");
  const [refreshKey, setRefreshKey] = useState(0);
  const [vaultMarked, setVaultMarked] = useState(false);

  useEffect(() => {
    if (!signedIn) navigate("/", { replace: true });
  }, [signedIn, navigate]);

  // The balance is not kept across restarts; this page asks for it when it is unknown.
  useEffect(() => {
    const { user, gold: known, fetchGold } = useAuthStore.getState();
    if (user && known === null) void fetchGold();
  }, []);

  if (!signedIn) return null;

  const afterCreate = () => {
    void useAuthStore.getState().fetchGold();
    setRefreshKey((k) => k + 1);
    if (tab !== "vault") setVaultMarked(true);
  };
  const afterSalvage = () => {
    void useAuthStore.getState().fetchGold();
    setRefreshKey((k) => k + 1);
  };
  const choose = (next: Tab) => {
    setTab(next);
    if (next === "vault") setVaultMarked(false);
  };

  return (
    <div className={styles.page} data-testid="account-page">
      <header className={styles.header}>
        <h1 className={styles.title}>{t("my_account")}</h1>
        {gold !== null && (
          <button type="button" className={styles.goldBadge} data-testid="gold-badge" onClick={() => void showGoldHistoryDialog()}>
            <CoinIcon width={18} height={18} />
            <span>{gold}</span>
          </button>
        )}
      </header>
      <div className={styles.tabs} role="tablist">
        {(["builder", "vault"] as const).map((key) => (
          <button
            key={key}
            type="button"
            role="tab"
            aria-selected={tab === key}
            className={tab === key ? `${styles.tab} ${styles.tabActive}` : styles.tab}
            data-testid={`account-tab-${key}`}
            onClick={() => choose(key)}
          >
            {t(key === "builder" ? "rune_builder" : "rune_vault")}
            {key === "vault" && vaultMarked && <span className={styles.newDot} data-testid="vault-dot" />}
          </button>
        ))}
      </div>
      {/* The builder keeps its picks while the vault is shown; the vault fetches its lists when shown. */}
      <div hidden={tab !== "builder"}>
        <RuneBuilder onGoldChanged={afterCreate} />
      </div>
      {tab === "vault" && <RuneVault onGoldChanged={afterSalvage} refreshKey={refreshKey} />}
    </div>
  );
}
