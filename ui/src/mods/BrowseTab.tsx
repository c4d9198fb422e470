// The browse sub-tab: the web API's mods with search, sort, tag filter, paging,
// and one-click install, update, switch and removal.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import type { ChannelKey, InstalledMod } from "../api";
import { CheckIcon, DownloadIcon, ListIcon, popupLayer, PuzzleIcon, Spinner, Tooltip } from "../components";
import { useBrowsePrefsStore, type ModsSortField } from "../stores";
import { isToolMod, useInstalledModsStore } from "./installedModsStore";
import { useQueuedModTask } from "./flows/downloads";
import { installMod } from "./flows/install";
import { revealModFolder } from "./flows/operations";
import { removeMod } from "./flows/removal";
import { toggleMod } from "./flows/switches";
import { updateModFromList } from "./flows/update";
import { modsListQuery, type ModSummary } from "./modsApi";
import {
  ActionButton,
  Expander,
  FileRows,
  MetaLine,
  ModSwitch,
  ModThumb,
  modDetailPath,
  OneTimeTip,
  RowLink,
  switchLook,
  TagChip,
  useModsPage,
} from "./ModsParts";
import styles from "./BrowseTab.module.css";
import rows from "./ModList.module.css";

export const BROWSE_TIP_KEY = "mods_browse_tip_dismissed";
/** Each "load more" adds this many mods. */
export const BROWSE_PAGE_SIZE = 24;

const SORT_OPTIONS: readonly { field: ModsSortField; key: string }[] = [
  { field: "downloads", key: "most_downloaded" },
  { field: "createdAt", key: "newest" },
  { field: "updatedAt", key: "recently_updated" },
  { field: "name", key: "name" },
];

const arrow = (desc: boolean) => (desc ? "\u2193" : "\u2191");

function SortMenu() {
  const { t } = useTranslation("mods");
  const sortBy = useBrowsePrefsStore((s) => s.sortBy);
  const sortDesc = useBrowsePrefsStore((s) => s.sortDesc);
  const choose = (field: ModsSortField) => {
    const prefs = useBrowsePrefsStore.getState();
    if (field === prefs.sortBy) prefs.setSortDesc(!prefs.sortDesc);
    else prefs.setSortBy(field);
  };
  const current = SORT_OPTIONS.find((o) => o.field === sortBy) ?? SORT_OPTIONS[0];
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger asChild>
        <button type="button" className={styles.sortTrigger} data-testid="sort-trigger">
          {t(current.key)} {arrow(sortDesc)}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal container={popupLayer()}>
        <DropdownMenu.Content className={styles.sortMenu} align="end" sideOffset={5}>
          {SORT_OPTIONS.map((option) => (
            <DropdownMenu.Item key={option.field} className={styles.sortItem} onSelect={() => choose(option.field)}>
              <span>{t(option.key)}</span>
              {option.field === sortBy && <span className={styles.sortArrow}>{arrow(sortDesc)}</span>}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function ViewToggle() {
  const { t } = useTranslation("mods");
  const viewMode = useBrowsePrefsStore((s) => s.viewMode);
  const setViewMode = useBrowsePrefsStore((s) => s.setViewMode);
  return (
    <div className={styles.viewToggle}>
      <Tooltip text={t("list_view")}>
        <button
          type="button"
          aria-label={t("list_view")}
          aria-pressed={viewMode === "list"}
          className={viewMode === "list" ? `${styles.viewButton} ${styles.viewActive}` : styles.viewButton}
          onClick={() => setViewMode("list")}
        >
          <ListIcon width={15} height={15} />
        </button>
      </Tooltip>
      <Tooltip text={t("grid_view")}>
        <button
          type="button"
          aria-label={t("grid_view")}
          aria-pressed={viewMode === "grid"}
          className={viewMode === "grid" ? `${styles.viewButton} ${styles.viewActive}` : styles.viewButton}
          onClick={() => setViewMode("grid")}
        >
          <svg width="15" height="15" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
            <rect x="3" y="3" width="7.5" height="7.5" rx="1.5" />
            <rect x="13.5" y="3" width="7.5" height="7.5" rx="1.5" />
            <rect x="3" y="13.5" width="7.5" height="7.5" rx="1.5" />
            <rect x="13.5" y="13.5" width="7.5" height="7.5" rx="1.5" />
          </svg>
        </button>
      </Tooltip>
    </div>
  );
}

function TagFilter() {
  const { t } = useTranslation("mods");
  const cachedTags = useBrowsePrefsStore((s) => s.cachedTags);
  const selected = useBrowsePrefsStore((s) => s.selectedTagIds);
  const setSelected = useBrowsePrefsStore((s) => s.setSelectedTagIds);
  if (cachedTags.length === 0) return null;
  const toggle = (id: number) => setSelected(selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id]);
  return (
    <div className={styles.tagFilter} data-testid="tag-filter">
      <button
        type="button"
        className={selected.length === 0 ? `${styles.tagButton} ${styles.tagSelected}` : styles.tagButton}
        aria-pressed={selected.length === 0}
        onClick={() => setSelected([])}
      >
        {t("all")}
      </button>
      {cachedTags.map((tag) => {
        const on = selected.includes(tag.id);
        return (
          <button
            key={tag.id}
            type="button"
            className={on ? `${styles.tagButton} ${styles.tagSelected}` : styles.tagButton}
            aria-pressed={on}
            style={on ? { borderColor: tag.color, color: tag.color, background: `${tag.color}20` } : undefined}
            onClick={() => toggle(tag.id)}
          >
            {tag.name}
          </button>
        );
      })}
    </div>
  );
}

/** What a browse entry needs to draw its actions. */
interface EntryState {
  installed: InstalledMod | undefined;
  isTool: boolean;
  hasUpdate: boolean;
  isPending: boolean;
}

function useEntryState(summary: ModSummary): EntryState {
  const { ctx, pending } = useModsPage();
  const installed = useInstalledModsStore((s) => s.getModByApiId(ctx.profile, summary.id));
  // A download queued from a mod's own page counts as well.
  const queued = useQueuedModTask(ctx.profile, { slug: installed?.id, apiModId: summary.id });
  return {
    installed,
    isTool: !!installed && !installed.isMap && isToolMod(installed.files),
    hasUpdate: !!installed && !!summary.latestVersion && installed.installedVersion !== summary.latestVersion,
    isPending: pending.has(summary.id) || queued !== undefined,
  };
}

function useEntryActions(summary: ModSummary, installed: InstalledMod | undefined) {
  const page = useModsPage();
  const { ctx } = page;
  return {
    onInstall: () => {
      if (!page.markPending(summary.id)) return;
      void installMod(ctx, summary.id, () => page.clearPending(summary.id));
    },
    onUpdate: () => {
      if (!installed || !page.markPending(summary.id)) return;
      void updateModFromList(ctx, installed, () => page.clearPending(summary.id));
    },
    onUninstall: () => installed && void removeMod(ctx, installed),
    onToggleEnabled: () => installed && void toggleMod(ctx, installed),
    onOpenFolder: () => installed && void revealModFolder(ctx.profile, installed.id),
  };
}

export interface ModCardProps {
  mod: ModSummary;
  isInstalled: boolean;
  isEnabled: boolean;
  isTool: boolean;
  isPending: boolean;
  hasUpdate: boolean;
  channel: ChannelKey;
  onInstall: () => void;
  onUninstall: () => void;
  onToggleEnabled: () => void;
  onOpenFolder: () => void;
  onUpdate: () => void;
}

/** A mod of the browse list in the grid view. */
export function ModCard(props: ModCardProps) {
  const { mod, isInstalled, isEnabled, isTool, isPending, hasUpdate, channel } = props;
  const { t } = useTranslation("mods");
  const { t: tc } = useTranslation("common");
  const navigate = useNavigate();
  const open = () => navigate(modDetailPath({ id: mod.id }, channel));
  return (
    <div className={styles.card} onClick={open} data-testid="mod-card">
      <div className={styles.cardImage}>
        <ModThumb id={mod.id} imageUrl={mod.primaryImageUrl} className={styles.cardPicture} />
        {mod.isPinned && <span className={styles.pinned}>{t("pinned")}</span>}
        {isInstalled && (
          <span className={styles.installedMark} title={t("installed_label")}>
            <CheckIcon width={12} height={12} />
          </span>
        )}
      </div>
      <div className={styles.cardBody}>
        <RowLink to={modDetailPath({ id: mod.id }, channel)} className={styles.cardName} title={mod.name}>
          {mod.name}
        </RowLink>
        <MetaLine lead={t("by_author", { author: mod.author })} facts={[]} />
        <MetaLine
          facts={[
            <>
              <DownloadIcon width={12} height={12} /> {mod.totalDownloads}
            </>,
            ...(mod.latestVersion ? [<span className={rows.version}>v{mod.latestVersion}</span>] : []),
          ]}
        />
        <div className={rows.tags}>
          {mod.tags.map((tag) => (
            <TagChip key={tag.id} tag={tag} />
          ))}
        </div>
      </div>
      <div className={styles.cardActions} onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
        {isInstalled &&
          (isTool ? (
            <ActionButton title={t("open_mod_folder")} onClick={props.onOpenFolder}>
              {t("folder")}
            </ActionButton>
          ) : (
            <ModSwitch
              look={isEnabled ? "on" : "off"}
              label={tc(isEnabled ? "enabled" : "disabled")}
              tooltip={t(isEnabled ? "disable_mod" : "enable_mod")}
              onToggle={props.onToggleEnabled}
            />
          ))}
        {isInstalled && hasUpdate && (
          <ActionButton tone="blue" disabled={isPending} onClick={props.onUpdate}>
            {t("update_mod")}
          </ActionButton>
        )}
        {isInstalled ? (
          <ActionButton tone="danger" title={t("remove_mod")} onClick={props.onUninstall}>
            {tc("remove")}
          </ActionButton>
        ) : (
          <ActionButton tone="accent" title={t("install_mod")} disabled={isPending} onClick={props.onInstall}>
            {isPending ? "..." : tc("install")}
          </ActionButton>
        )}
      </div>
    </div>
  );
}

function GridEntry({ summary }: { summary: ModSummary }) {
  const { ctx } = useModsPage();
  const state = useEntryState(summary);
  const actions = useEntryActions(summary, state.installed);
  return (
    <ModCard
      mod={summary}
      isInstalled={!!state.installed}
      isEnabled={!!state.installed && switchLook(state.installed) !== "off"}
      isTool={state.isTool}
      isPending={state.isPending}
      hasUpdate={state.hasUpdate}
      channel={ctx.channel}
      {...actions}
    />
  );
}

const SWITCH_LABELS = { on: "enabled", partial: "partial", off: "disabled" } as const;

function ListEntry({ summary }: { summary: ModSummary }) {
  const { t } = useTranslation("mods");
  const { t: tc } = useTranslation("common");
  const navigate = useNavigate();
  const page = useModsPage();
  const { installed, isTool, hasUpdate, isPending } = useEntryState(summary);
  const actions = useEntryActions(summary, installed);
  const open = () => navigate(modDetailPath({ id: summary.id }, page.ctx.channel));
  const look = installed ? switchLook(installed) : "off";
  const expandable = !!installed && installed.files.length > 1;
  const expanded = expandable && page.expanded.has(installed.id);
  return (
    <div className={rows.entry} data-testid="browse-row" data-mod={summary.name}>
      <div className={rows.row} onClick={open}>
        <ModThumb id={summary.id} imageUrl={summary.primaryImageUrl} className={rows.thumb} />
        <div className={rows.rowText}>
          <div className={rows.rowTitle}>
            <RowLink to={modDetailPath({ id: summary.id }, page.ctx.channel)} testId="mod-name">
              {summary.name}
            </RowLink>
            {installed && look === "partial" && <span className={rows.badgePartial}>{t("partial")}</span>}
          </div>
          <MetaLine
            lead={t("by_author", { author: summary.author })}
            facts={[
              <>
                <DownloadIcon width={12} height={12} /> {summary.totalDownloads}
              </>,
              ...(summary.latestVersion ? [<span className={rows.version}>v{summary.latestVersion}</span>] : []),
            ]}
          />
          {summary.tags.length > 0 && (
            <div className={rows.tags}>
              {summary.tags.slice(0, 2).map((tag) => (
                <TagChip key={tag.id} tag={tag} />
              ))}
            </div>
          )}
        </div>
        <div className={rows.rowActions}>
          {installed &&
            (isTool ? (
              <ActionButton onClick={actions.onOpenFolder}>{t("open_folder")}</ActionButton>
            ) : (
              <ModSwitch
                look={look}
                label={look === "partial" ? t("partial") : tc(SWITCH_LABELS[look])}
                onToggle={actions.onToggleEnabled}
                testId="mod-switch"
              />
            ))}
          {installed && hasUpdate && (
            <ActionButton tone="blue" disabled={isPending} onClick={actions.onUpdate}>
              {t("update_mod")}
            </ActionButton>
          )}
          {installed ? (
            <ActionButton tone="danger" onClick={actions.onUninstall} testId="remove">
              {tc("remove")}
            </ActionButton>
          ) : (
            <ActionButton tone="accent" disabled={isPending} onClick={actions.onInstall} testId="install">
              {isPending ? t("installing_mod") : tc("install")}
            </ActionButton>
          )}
          {expandable ? (
            <Expander open={expanded} onToggle={() => page.toggleExpanded(installed.id)} />
          ) : (
            installed && <span className={rows.expanderSpace} />
          )}
        </div>
      </div>
      {expanded && installed && <FileRows ctx={page.ctx} mod={installed} />}
    </div>
  );
}

/** Two list keys that differ at most in their page size: the same results, more of them. */
function sameFilter(a: readonly unknown[], b: readonly unknown[]): boolean {
  const PAGE_SIZE = 2;
  return a.length === b.length && a.every((part, i) => i === PAGE_SIZE || JSON.stringify(part) === JSON.stringify(b[i]));
}

export interface BrowseTabProps {
  search: string;
  setSearch: (text: string) => void;
  pages: number;
  setPages: (pages: number) => void;
}

export function BrowseTab({ search, setSearch, pages, setPages }: BrowseTabProps) {
  const { t } = useTranslation("mods");
  const sortBy = useBrowsePrefsStore((s) => s.sortBy);
  const sortDesc = useBrowsePrefsStore((s) => s.sortDesc);
  const viewMode = useBrowsePrefsStore((s) => s.viewMode);
  const selectedTagIds = useBrowsePrefsStore((s) => s.selectedTagIds);
  const listQuery = modsListQuery({
    page: 1,
    pageSize: BROWSE_PAGE_SIZE * pages,
    sortBy,
    sortDesc,
    tagIds: selectedTagIds.length > 0 ? selectedTagIds : undefined,
    search: search !== "" ? search : undefined,
  });
  const listKey = listQuery.queryKey;
  const list = useQuery({
    ...listQuery,
    // While the next page loads, the mods already shown stay; a new search, sort or
    // filter shows the loading state instead of the old results.
    placeholderData: (previous, previousQuery) =>
      previousQuery && sameFilter(previousQuery.queryKey, listKey) ? previous : undefined,
  });

  // Every tag seen in the results becomes a filter chip.
  const items = list.data?.items;
  useEffect(() => {
    if (!items) return;
    const prefs = useBrowsePrefsStore.getState();
    const known = new Set(prefs.cachedTags.map((tag) => tag.id));
    const added = [];
    for (const item of items) {
      for (const tag of item.tags) {
        if (known.has(tag.id)) continue;
        known.add(tag.id);
        added.push({ id: tag.id, name: tag.name, color: tag.color, slug: tag.slug });
      }
    }
    if (added.length > 0) prefs.setCachedTags([...prefs.cachedTags, ...added]);
  }, [items]);

  let body;
  if (list.isPending) {
    body = (
      <div className={styles.state}>
        <Spinner size={18} /> {t("loading_mods")}
      </div>
    );
  } else if (list.isError || !list.data) {
    body = <div className={styles.state}>{t("failed_load_mods")}</div>;
  } else if (list.data.items.length === 0) {
    body = (
      <div className={rows.empty}>
        <PuzzleIcon width={36} height={36} />
        <span>{t("no_mods_found")}</span>
      </div>
    );
  } else {
    const shown = list.data.items;
    body = (
      <>
        {viewMode === "grid" ? (
          <div className={styles.grid}>
            {shown.map((summary) => (
              <GridEntry key={summary.id} summary={summary} />
            ))}
          </div>
        ) : (
          <div className={rows.list}>
            {shown.map((summary) => (
              <ListEntry key={summary.id} summary={summary} />
            ))}
          </div>
        )}
        {shown.length < list.data.totalCount && (
          <button type="button" className={styles.loadMore} onClick={() => setPages(pages + 1)}>
            {t("load_more")}
          </button>
        )}
      </>
    );
  }

  return (
    <div className={styles.browse}>
      <OneTimeTip storageKey={BROWSE_TIP_KEY} text={t("browse_tip")} />
      <div className={styles.toolbar}>
        <input
          className={styles.search}
          type="search"
          value={search}
          placeholder={t("search_placeholder")}
          onChange={(e) => setSearch(e.target.value)}
          data-testid="mods-search"
        />
        <SortMenu />
        <ViewToggle />
      </div>
      <TagFilter />
      {body}
    </div>
  );
}
