// Small pieces the mods tab and the detail pages share.
import { createContext, useContext, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Link, useNavigate } from "react-router-dom";
import { siteUrl, type ChannelKey, type InstalledMod, type InstalledModFile } from "../api";
import { bannerImageFor, CachedImage, ChevronDownIcon, Tooltip } from "../components";
import type { ModTag } from "./modsApi";
import { isFileEnabled, isToolMod } from "./installedModsStore";
import { editModFile } from "./flows/editFile";
import type { ModsContext } from "./flows/operations";
import { toggleModFile } from "./flows/switches";
import { modSizeText } from "./format";
import styles from "./ModsParts.module.css";

/** What every list of the mods tab needs to know about the page. */
export interface ModsPageState {
  ctx: ModsContext;
  /** Web-API ids whose install or update is under way. */
  pending: ReadonlySet<number>;
  markPending: (id: number) => boolean;
  clearPending: (id: number) => void;
  /** Installed mod ids whose file rows are open. */
  expanded: ReadonlySet<string>;
  toggleExpanded: (id: string) => void;
  /** The latest version of each web-API mod, from the long list. */
  latestVersions: ReadonlyMap<number, string>;
}

export const ModsPageContext = createContext<ModsPageState | null>(null);

export function useModsPage(): ModsPageState {
  const state = useContext(ModsPageContext);
  if (!state) throw new Error("useModsPage outside the mods page");
  return state;
}

/** The detail page of a web-API mod or of an imported one. */
export function modDetailPath(mod: { apiModId: number | null; id: string } | { id: number }, channel: ChannelKey): string {
  const query = `?channel=${encodeURIComponent(channel)}`;
  if (typeof mod.id === "number") return `/mods/${mod.id}${query}`;
  const installed = mod as { apiModId: number | null; id: string };
  if (installed.apiModId !== null && installed.apiModId !== undefined) return `/mods/${installed.apiModId}${query}`;
  return `/mods/custom/${encodeURIComponent(installed.id)}${query}`;
}

/**
 * A line of facts about a mod (author, downloads, version, files). It wraps
 * between facts and never inside one, so a number or a version is never cut;
 * the lead (the author) may wrap inside itself.
 */
export function MetaLine({ lead, facts }: { lead?: ReactNode; facts: ReactNode[] }) {
  return (
    <div className={styles.meta}>
      {lead !== undefined && <span className={styles.metaLead}>{lead}</span>}
      {facts.map((fact, i) => (
        <span key={i} className={styles.metaFact}>
          {(i > 0 || lead !== undefined) && <span className={styles.dot}>·</span>}
          {fact}
        </span>
      ))}
    </div>
  );
}

/** Enter or Space on a row that is a link opens it (keys pressed on its own buttons do not). */
export function openOnKey(open: () => void) {
  return (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      open();
    }
  };
}

/**
 * A mod's name as the link of its row: the link is named by the name alone and
 * the row's switch and buttons stand beside it, not inside it. Enter or Space
 * opens it, as it opened the whole row; a click elsewhere on the row still does.
 */
export function RowLink({
  to,
  children,
  testId,
  className = styles.name,
  title,
}: {
  to: string;
  children: ReactNode;
  testId?: string;
  className?: string;
  title?: string;
}) {
  const navigate = useNavigate();
  return (
    <Link
      to={to}
      className={`${className} ${styles.nameLink}`}
      title={title}
      data-testid={testId}
      // The row's own click would open the page a second time.
      onClick={stop}
      onKeyDown={openOnKey(() => navigate(to))}
    >
      {children}
    </Link>
  );
}

/** Keeps a click on an action from also opening the row's detail page. */
export function stop(e: MouseEvent) {
  e.stopPropagation();
}

export type SwitchLook = "on" | "off" | "partial";

/** How much of a mod is switched on. */
export function switchLook(mod: InstalledMod): SwitchLook {
  const on = mod.files.filter(isFileEnabled).length;
  if (mod.files.length === 0) return mod.enabled ? "on" : "off";
  if (on === mod.files.length) return "on";
  return on === 0 ? "off" : "partial";
}

export interface ModSwitchProps {
  look: SwitchLook;
  label?: ReactNode;
  tooltip?: string;
  disabled?: boolean;
  onToggle: () => void;
  testId?: string;
}

/** A switch with its state label beside it. */
export function ModSwitch({ look, label, tooltip, disabled, onToggle, testId }: ModSwitchProps) {
  const button = (
    <button
      type="button"
      role="switch"
      aria-checked={look === "on" ? true : look === "off" ? false : "mixed"}
      className={`${styles.switch} ${styles[`switch_${look}`]}`}
      disabled={disabled}
      data-testid={testId}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
    >
      <span className={styles.switchTrack}>
        <span className={styles.switchKnob} />
      </span>
      {label !== undefined && <span className={styles.switchLabel}>{label}</span>}
    </button>
  );
  return tooltip ? (
    <Tooltip text={tooltip} className={styles.inline}>
      {button}
    </Tooltip>
  ) : (
    button
  );
}

/** A small action button of the lists. */
export function ActionButton({
  children,
  tone = "plain",
  disabled,
  title,
  onClick,
  testId,
  wide,
}: {
  children: ReactNode;
  tone?: "plain" | "accent" | "danger" | "blue";
  disabled?: boolean;
  title?: string;
  onClick: () => void;
  testId?: string;
  /** The whole width of its card. */
  wide?: boolean;
}) {
  return (
    <button
      type="button"
      className={`${styles.action} ${styles[`action_${tone}`]}${wide ? ` ${styles.actionWide}` : ""}`}
      disabled={disabled}
      title={title}
      data-testid={testId}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

/** A tag in its own colour on a faint background of it. */
export function TagChip({ tag }: { tag: ModTag }) {
  const white = tag.color.toLowerCase() === "#ffffff";
  return (
    <span
      className={styles.tag}
      style={{ color: white ? "rgba(255, 255, 255, 0.8)" : tag.color, background: `${tag.color}20` }}
    >
      {tag.name}
    </span>
  );
}

/** A mod's picture from the web service, or a built-in banner when it has none or it fails. */
export function ModThumb({ id, imageUrl, className }: { id: number; imageUrl: string | null; className?: string }) {
  const fallback = bannerImageFor(id).image;
  const [failed, setFailed] = useState(false);
  if (!imageUrl || failed) return <img className={className} src={fallback} alt="" />;
  return (
    <CachedImage
      className={className}
      cachedSrc={siteUrl + imageUrl}
      fallbackSrc={fallback}
      alt=""
      onError={() => setFailed(true)}
    />
  );
}

/** The expander of a mod with several files. */
export function Expander({ open, onToggle }: { open: boolean; onToggle: () => void }) {
  const { t } = useTranslation("mods");
  return (
    <button
      type="button"
      className={open ? `${styles.expander} ${styles.expanderOpen}` : styles.expander}
      title={t(open ? "collapse_files" : "expand_files")}
      aria-label={t(open ? "collapse_files" : "expand_files")}
      aria-expanded={open}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
    >
      <ChevronDownIcon width={14} height={14} />
    </button>
  );
}

/** The file rows of an expanded mod: type, name (XML files open the editor), size and switch. */
export interface FileRowsProps {
  ctx: ModsContext;
  mod: InstalledMod;
  /** Inside a card of its own, without the rule above the rows. */
  bare?: boolean;
}

export function FileRows({ ctx, mod, bare }: FileRowsProps) {
  const { t } = useTranslation("mods");
  const { t: tc } = useTranslation("common");
  // A map or a tool is switched as a whole: the per-file commands work on the game folder's load order.
  const switchable = !mod.isMap && !isToolMod(mod.files);
  return (
    <div
      className={bare ? `${styles.fileRows} ${styles.fileRowsBare}` : styles.fileRows}
      onClick={stop}
      data-testid="file-rows"
    >
      {mod.files.map((file: InstalledModFile) => {
        const on = isFileEnabled(file);
        return (
          <div key={file.filename} className={on ? styles.fileRow : `${styles.fileRow} ${styles.fileOff}`} data-testid="file-row">
            <span className={styles.fileType}>{file.type || "?"}</span>
            {file.type === "xml" ? (
              <button
                type="button"
                className={styles.fileLink}
                title={t("click_to_edit")}
                onClick={() => void editModFile(ctx, mod, file)}
              >
                {file.filename}
              </button>
            ) : (
              <span className={styles.fileName}>{file.filename}</span>
            )}
            <span className={styles.fileSize}>{modSizeText(file.size)}</span>
            {switchable && (
              <ModSwitch
                look={on ? "on" : "off"}
                label={tc(on ? "on" : "off")}
                tooltip={t(on ? "disable_file" : "enable_file")}
                onToggle={() => void toggleModFile(ctx, mod, file)}
                testId="file-switch"
              />
            )}
          </div>
        );
      })}
    </div>
  );
}

/** A one-time tip, shown until "Got it" stores its key. */
export function OneTimeTip({ storageKey, text }: { storageKey: string; text: string }) {
  const { t } = useTranslation("mods");
  const [shown, setShown] = useState(() => localStorage.getItem(storageKey) === null);
  if (!shown) return null;
  return (
    <div className={styles.tip} role="status" data-testid={storageKey}>
      <span>{text}</span>
      <button
        type="button"
        className={styles.tipButton}
        onClick={() => {
          localStorage.setItem(storageKey, "1");
          setShown(false);
        }}
      >
        {t("tip_dismiss")}
      </button>
    </div>
  );
}
