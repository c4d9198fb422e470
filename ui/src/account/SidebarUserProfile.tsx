import { useEffect, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router-dom";
import { ChevronDownIcon, CloseIcon, Tooltip, useTipTurn } from "../components";
import { useAuthStore, type AuthUser } from "../stores";
import { showLoginDialog } from "./accountDialogs";
import { goldText } from "./gold";
import { CoinIcon, StarIcon } from "./icons";
import { levelFromExperience, type LevelInfo } from "./level";
import { fetchPlayerStats, type PlayerStats } from "./playerApi";
import styles from "./SidebarUserProfile.module.css";

export const SIGN_IN_TIP_KEY = "sign_in_tip_dismissed";

const RING_SIZE = 42;
const RING_STROKE = 3;

/** The player's statistics, fetched again whenever the user record is replaced; none while signed out. */
function usePlayerStats(user: AuthUser | null): PlayerStats | null {
  // Kept with the player they were fetched for: a refreshed record of the same player keeps them
  // until the new answer, another player shows none until their own arrive.
  const [fetched, setFetched] = useState<{ user: AuthUser; stats: PlayerStats } | null>(null);
  useEffect(() => {
    if (!user) return;
    let current = true;
    fetchPlayerStats(user.username).then(
      (stats) => current && setFetched({ user, stats }),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [user]);
  const same = fetched !== null && user !== null && fetched.user.accountId === user.accountId && fetched.user.username === user.username;
  return same ? fetched.stats : null;
}

function LevelRing({ info, initial }: { info: LevelInfo | null; initial: string }) {
  const r = (RING_SIZE - RING_STROKE) / 2;
  const circumference = 2 * Math.PI * r;
  const progress = info ? Math.min(100, Math.max(0, info.progress)) : 0;
  return (
    <div className={styles.avatar}>
      <svg width={RING_SIZE} height={RING_SIZE} className={styles.ring} aria-hidden="true">
        <circle cx={RING_SIZE / 2} cy={RING_SIZE / 2} r={r} className={styles.ringTrack} strokeWidth={RING_STROKE} />
        {info && (
          <circle
            cx={RING_SIZE / 2}
            cy={RING_SIZE / 2}
            r={r}
            className={styles.ringArc}
            strokeWidth={RING_STROKE}
            strokeDasharray={circumference}
            strokeDashoffset={circumference * (1 - progress / 100)}
            data-testid="level-arc"
            data-progress={progress}
          />
        )}
      </svg>
      <span className={styles.initial}>{initial}</span>
    </div>
  );
}

function SignedOut() {
  const { t } = useTranslation("sidebar");
  const [tipWanted, setTipWanted] = useState(() => localStorage.getItem(SIGN_IN_TIP_KEY) === null);
  const tipShown = useTipTurn(SIGN_IN_TIP_KEY, tipWanted);
  const dismiss = () => {
    setTipWanted(false);
    localStorage.setItem(SIGN_IN_TIP_KEY, "1");
  };
  return (
    <div className={styles.signedOut}>
      {tipShown && (
        <div className={styles.tip} role="note" data-testid="sign-in-tip">
          <p>{t("sign_in_tip")}</p>
          <button type="button" className={styles.tipButton} onClick={dismiss}>
            {t("sign_in_tip_dismiss")}
          </button>
        </div>
      )}
      <button
        type="button"
        className={styles.signIn}
        data-testid="sidebar-sign-in"
        onClick={() => {
          if (tipShown) dismiss();
          void showLoginDialog();
        }}
      >
        {t("sign_in")}
      </button>
    </div>
  );
}

function AccountMenu({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation("sidebar");
  const { t: tc } = useTranslation("common");
  const savedAccounts = useAuthStore((s) => s.savedAccounts);
  return (
    <div className={styles.menu} role="menu" data-testid="account-menu">
      {savedAccounts.map((account) => (
        <div key={account.email} className={styles.savedAccount}>
          <button
            type="button"
            role="menuitem"
            className={styles.menuItem}
            onClick={() => {
              onClose();
              void useAuthStore.getState().switchAccount(account.email);
            }}
          >
            <span className={styles.smallInitial}>{account.username.charAt(0).toUpperCase()}</span>
            <span className={styles.menuName}>{account.username}</span>
          </button>
          <button
            type="button"
            className={styles.removeAccount}
            aria-label={`${tc("remove")} ${account.username}`}
            onClick={() => useAuthStore.getState().removeAccount(account.email)}
          >
            <CloseIcon width={12} height={12} />
          </button>
        </div>
      ))}
      {savedAccounts.length > 0 && <div className={styles.divider} role="separator" />}
      <button
        type="button"
        role="menuitem"
        className={styles.menuItem}
        onClick={() => {
          onClose();
          void showLoginDialog();
        }}
      >
        {t("add_account")}
      </button>
      <button
        type="button"
        role="menuitem"
        className={`${styles.menuItem} ${styles.signOut}`}
        onClick={() => {
          onClose();
          useAuthStore.getState().logout();
        }}
      >
        {t("sign_out")}
      </button>
    </div>
  );
}

function SignedIn({ user }: { user: AuthUser }) {
  const { t } = useTranslation("sidebar");
  const gold = goldText(useAuthStore((s) => s.gold));
  const stats = usePlayerStats(user);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRoot = useRef<HTMLDivElement>(null);
  const menuButton = useRef<HTMLButtonElement>(null);
  // A chosen entry closes the menu and gives the focus back to the menu button
  // (a dialog that the entry opens returns the focus there too).
  const closeMenu = () => {
    setMenuOpen(false);
    menuButton.current?.focus();
  };

  useEffect(() => {
    if (!menuOpen) return;
    const outside = (e: Event) => {
      if (menuRoot.current && !menuRoot.current.contains(e.target as Node)) setMenuOpen(false);
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key === "Escape") setMenuOpen(false);
    };
    document.addEventListener("mousedown", outside);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("keydown", escape);
    };
  }, [menuOpen]);

  const info = stats?.exp !== undefined && stats !== null ? levelFromExperience(stats.exp) : null;
  const points = stats?.achievementPoints;
  const initial = user.username.charAt(0).toUpperCase();
  const avatar = <LevelRing info={info} initial={initial} />;

  // Clicks in the menu stay with it.
  const keepInside = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div className={styles.profile} data-testid="sidebar-profile">
      {/* The link to the account page is named by the player; the menu button stands beside it. */}
      <Link to="/account" className={styles.profileLink}>
        {info ? (
          <Tooltip
            text={t("level_tooltip", {
              level: info.level,
              currentExp: info.currentExp.toLocaleString(),
              maxExp: info.maxExp.toLocaleString(),
            })}
          >
            {avatar}
          </Tooltip>
        ) : (
          avatar
        )}
        <div className={styles.details}>
          <span className={styles.username} data-testid="profile-username">
            {user.username}
          </span>
          <span className={styles.line} data-testid="profile-line">
            {info === null && gold === null && points === undefined && t("signed_in")}
            {info && <span data-testid="profile-level">{t("level", { level: info.level })}</span>}
            {gold !== null && (
              <span className={styles.stat} data-testid="profile-gold">
                <CoinIcon width={12} height={12} />
                {gold}
              </span>
            )}
            {points !== undefined && (
              <span className={styles.stat} data-testid="profile-points">
                <StarIcon width={12} height={12} />
                {points.toLocaleString()}
              </span>
            )}
          </span>
        </div>
      </Link>
      <div className={styles.menuRoot} ref={menuRoot} onClick={keepInside}>
        <Tooltip text={t("account_menu")}>
          <button
            ref={menuButton}
            type="button"
            className={menuOpen ? `${styles.chevron} ${styles.chevronOpen}` : styles.chevron}
            aria-label={t("account_menu")}
            aria-expanded={menuOpen}
            data-testid="account-menu-button"
            onClick={() => setMenuOpen((open) => !open)}
          >
            <ChevronDownIcon width={16} height={16} />
          </button>
        </Tooltip>
        {menuOpen && <AccountMenu onClose={closeMenu} />}
      </div>
    </div>
  );
}

/** The player block at the foot of the sidebar. */
export function SidebarUserProfile() {
  const user = useAuthStore((s) => s.user);
  return user ? <SignedIn user={user} /> : <SignedOut />;
}
