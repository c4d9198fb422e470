// The mods tab of a channel page: browse the web API's mods or manage the
// installed ones of the channel's profile.
import { useQuery } from "@tanstack/react-query";
import { useCallback, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ChannelKey } from "../api";
import { profileForChannel } from "../game/releases";
import { useBrowsePrefsStore } from "../stores";
import { BrowseTab } from "./BrowseTab";
import { CLOSED_IMPORT, InstalledTab, splitInstalled, type ImportState } from "./InstalledTab";
import { useInstalledModsStore } from "./installedModsStore";
import { modsListQuery } from "./modsApi";
import { ModsPageContext, type ModsPageState } from "./ModsParts";
import styles from "./ModsPage.module.css";

/** The long list that tells each web-API mod's latest version to the installed sub-tab. */
const LATEST_VERSIONS_QUERY = modsListQuery({ page: 1, pageSize: 500, sortBy: "downloads", sortDesc: true });

export function ModsPage({ channel }: { channel: ChannelKey }) {
  const { t } = useTranslation("mods");
  const profile = profileForChannel(channel) ?? "latest";
  const subTab = useBrowsePrefsStore((s) => s.subTab);
  const setSubTab = useBrowsePrefsStore((s) => s.setSubTab);
  const sortBy = useBrowsePrefsStore((s) => s.sortBy);
  const sortDesc = useBrowsePrefsStore((s) => s.sortDesc);
  const selectedTagIds = useBrowsePrefsStore((s) => s.selectedTagIds);
  const mods = useInstalledModsStore((s) => s.getMods(profile));
  const installedCount = useMemo(() => {
    const { ordinary, maps, tools } = splitInstalled(mods);
    return ordinary.length + maps.length + tools.length;
  }, [mods]);

  const [search, setSearch] = useState("");
  // The number of loaded pages starts again at one whenever search, sort or filter change.
  const filterKey = JSON.stringify([search, sortBy, sortDesc, selectedTagIds]);
  const [paging, setPaging] = useState({ filterKey, pages: 1 });
  const pages = paging.filterKey === filterKey ? paging.pages : 1;
  const setPages = useCallback((n: number) => setPaging({ filterKey, pages: n }), [filterKey]);

  const pendingRef = useRef(new Set<number>());
  const [pending, setPending] = useState<ReadonlySet<number>>(new Set());
  const markPending = useCallback((id: number) => {
    if (pendingRef.current.has(id)) return false;
    pendingRef.current = new Set([...pendingRef.current, id]);
    setPending(pendingRef.current);
    return true;
  }, []);
  const clearPending = useCallback((id: number) => {
    if (!pendingRef.current.has(id)) return;
    const next = new Set(pendingRef.current);
    next.delete(id);
    pendingRef.current = next;
    setPending(next);
  }, []);

  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const toggleExpanded = useCallback(
    (id: string) =>
      setExpanded((s) => {
        const next = new Set(s);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );

  const [importState, setImportState] = useState<ImportState>(CLOSED_IMPORT);
  const editImport = useCallback((edit: (s: ImportState) => ImportState) => setImportState(edit), []);

  const latest = useQuery(LATEST_VERSIONS_QUERY);
  const latestVersions = useMemo(
    () => new Map((latest.data?.items ?? []).map((item) => [item.id, item.latestVersion])),
    [latest.data],
  );

  const state: ModsPageState = useMemo(
    () => ({
      ctx: { profile, channel },
      pending,
      markPending,
      clearPending,
      expanded,
      toggleExpanded,
      latestVersions,
    }),
    [profile, channel, pending, markPending, clearPending, expanded, toggleExpanded, latestVersions],
  );

  return (
    <ModsPageContext.Provider value={state}>
      <div className={styles.page} data-testid="mods-page">
        <div className={styles.subTabs} role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={subTab === "browse"}
            className={subTab === "browse" ? `${styles.subTab} ${styles.subTabActive}` : styles.subTab}
            onClick={() => setSubTab("browse")}
            data-testid="mods-browse-tab"
          >
            {t("browse")}
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={subTab === "installed"}
            className={subTab === "installed" ? `${styles.subTab} ${styles.subTabActive}` : styles.subTab}
            onClick={() => setSubTab("installed")}
            data-testid="mods-installed-tab"
          >
            {t("installed_count", { count: installedCount })}
          </button>
        </div>
        {subTab === "installed" ? (
          <InstalledTab importState={importState} setImportState={editImport} />
        ) : (
          <BrowseTab search={search} setSearch={setSearch} pages={pages} setPages={setPages} />
        )}
      </div>
    </ModsPageContext.Provider>
  );
}
