// The installed sub-tab: the profile's mods in load order, its maps and its tools,
// and the import of mod files found in the game folder.
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import type { InstalledMod, ScannedModFile } from "../api";
import { InfoIcon, PuzzleIcon, Spinner, Tooltip } from "../components";
import { showErrorDialog } from "../dialogs";
import { isFileEnabled, useInstalledModsStore } from "./installedModsStore";
import { importModFiles, scanImportable } from "./flows/importFromGame";
import { moveMod } from "./flows/loadOrder";
import { isOrdinaryMod, revealModFolder } from "./flows/operations";
import { removeMod } from "./flows/removal";
import { toggleMap, toggleMod } from "./flows/switches";
import { updateModFromList } from "./flows/update";
import { importSizeText } from "./format";
import {
  ActionButton,
  Expander,
  FileRows,
  MetaLine,
  ModSwitch,
  modDetailPath,
  OneTimeTip,
  RowLink,
  useModsPage,
} from "./ModsParts";
import styles from "./InstalledTab.module.css";
import rows from "./ModList.module.css";
import parts from "./ModsParts.module.css";

export const INSTALLED_TIP_KEY = "mods_installed_tip_dismissed";

/** The profile's installed mods sorted into the three lists. */
export function splitInstalled(mods: readonly InstalledMod[]) {
  return {
    ordinary: mods.filter(isOrdinaryMod).sort((a, b) => a.loadOrder - b.loadOrder),
    maps: mods.filter((m) => m.isMap),
    tools: mods.filter((m) => !m.isMap && !isOrdinaryMod(m)),
  };
}

/** The update button of an installed mod whose listed latest version differs. */
function UpdateButton({ mod }: { mod: InstalledMod }) {
  const { t } = useTranslation("mods");
  const page = useModsPage();
  const apiId = mod.apiModId;
  if (apiId === null || apiId === undefined) return null;
  const latest = page.latestVersions.get(apiId);
  if (!latest || latest === mod.installedVersion) return null;
  return (
    <ActionButton
      tone="blue"
      disabled={page.pending.has(apiId)}
      onClick={() => {
        if (page.markPending(apiId)) void updateModFromList(page.ctx, mod, () => page.clearPending(apiId));
      }}
    >
      {t("update_mod")}
    </ActionButton>
  );
}

function AuthorLine({ mod }: { mod: InstalledMod }) {
  const { t } = useTranslation("mods");
  const on = mod.files.filter(isFileEnabled).length;
  const partial = on > 0 && on < mod.files.length;
  return (
    <MetaLine
      lead={t("by_author", { author: mod.author })}
      facts={[
        <span className={rows.version}>v{mod.installedVersion}</span>,
        t("files_count", { count: mod.files.length }),
        ...(partial ? [t("files_enabled_count", { count: on })] : []),
      ]}
    />
  );
}

function OrdinaryRow({ mod, index, count }: { mod: InstalledMod; index: number; count: number }) {
  const { t } = useTranslation("mods");
  const { t: tc } = useTranslation("common");
  const navigate = useNavigate();
  const page = useModsPage();
  const on = mod.files.filter(isFileEnabled).length;
  const all = on === mod.files.length;
  const partial = on > 0 && !all;
  const expandable = mod.files.length > 1;
  const expanded = expandable && page.expanded.has(mod.id);
  const open = () => navigate(modDetailPath(mod, page.ctx.channel));
  return (
    <div className={`${rows.entry} ${styles.orderEntry}`} data-testid="installed-row" data-mod={mod.name}>
      <div className={`${rows.row} ${styles.orderRow}`} onClick={open}>
        <div className={styles.orderCell}>
          <span className={styles.orderNumber} data-testid="load-order">
            {mod.loadOrder}
          </span>
          <div className={styles.moveButtons}>
            <button
              type="button"
              className={styles.move}
              title={t("move_up")}
              aria-label={t("move_up")}
              disabled={index === 0}
              onClick={(e) => {
                e.stopPropagation();
                void moveMod(page.ctx, index, -1);
              }}
            >
              {"\u25B2"}
            </button>
            <button
              type="button"
              className={styles.move}
              title={t("move_down")}
              aria-label={t("move_down")}
              disabled={index === count - 1}
              onClick={(e) => {
                e.stopPropagation();
                void moveMod(page.ctx, index, 1);
              }}
            >
              {"\u25BC"}
            </button>
          </div>
        </div>
        <div className={rows.rowMain}>
          <div className={rows.rowText}>
            <div className={rows.rowTitle}>
              <RowLink to={modDetailPath(mod, page.ctx.channel)}>{mod.name}</RowLink>
              {mod.isCustom && <span className={rows.badge}>{t("imported_badge")}</span>}
              {mod.files.length > 1 && <span className={rows.badge}>{t("mod_group_badge")}</span>}
              {partial && <span className={rows.badgePartial}>{t("partial")}</span>}
            </div>
            {!mod.isCustom && <AuthorLine mod={mod} />}
          </div>
          <div className={rows.rowActions}>
            <ModSwitch
              look={on > 0 ? "on" : "off"}
              label={tc(on > 0 ? "enabled" : "disabled")}
              tooltip={t(all ? "disable_all_files" : "enable_all_files")}
              onToggle={() => void toggleMod(page.ctx, mod)}
              testId="mod-switch"
            />
            <UpdateButton mod={mod} />
            <ActionButton tone="danger" onClick={() => void removeMod(page.ctx, mod)} testId="remove">
              {tc("remove")}
            </ActionButton>
            {expandable ? (
              <Expander open={expanded} onToggle={() => page.toggleExpanded(mod.id)} />
            ) : (
              <span className={rows.expanderSpace} />
            )}
          </div>
        </div>
      </div>
      {expanded && <FileRows ctx={page.ctx} mod={mod} />}
    </div>
  );
}

function MapRow({ mod }: { mod: InstalledMod }) {
  const { t } = useTranslation("mods");
  const { t: tc } = useTranslation("common");
  const navigate = useNavigate();
  const page = useModsPage();
  const linked = mod.apiModId !== null && mod.apiModId !== undefined;
  const open = () => linked && navigate(modDetailPath(mod, page.ctx.channel));
  return (
    <div className={rows.entry} data-testid="map-row" data-mod={mod.name}>
      <div className={linked ? rows.row : `${rows.row} ${rows.rowPlain}`} onClick={open}>
        <div className={rows.rowText}>
          <div className={rows.rowTitle}>
            {linked ? (
              <RowLink to={modDetailPath(mod, page.ctx.channel)}>{mod.name}</RowLink>
            ) : (
              <span className={parts.name}>{mod.name}</span>
            )}
          </div>
          <MetaLine
            lead={mod.author}
            facts={[<span className={rows.version}>v{mod.installedVersion}</span>, t("files_count", { count: mod.files.length })]}
          />
        </div>
        <div className={rows.rowActions}>
          <ModSwitch
            look={mod.enabled ? "on" : "off"}
            label={tc(mod.enabled ? "enabled" : "disabled")}
            tooltip={t(mod.enabled ? "disable_map" : "enable_map")}
            onToggle={() => void toggleMap(page.ctx, mod)}
            testId="map-switch"
          />
          <UpdateButton mod={mod} />
          <ActionButton tone="danger" title={t("remove_map")} onClick={() => void removeMod(page.ctx, mod)} testId="remove">
            {tc("remove")}
          </ActionButton>
          <span className={rows.expanderSpace} />
        </div>
      </div>
    </div>
  );
}

function ToolRow({ mod }: { mod: InstalledMod }) {
  const { t } = useTranslation("mods");
  const { t: tc } = useTranslation("common");
  const navigate = useNavigate();
  const page = useModsPage();
  const open = () => navigate(modDetailPath(mod, page.ctx.channel));
  return (
    <div className={rows.entry} data-testid="tool-row" data-mod={mod.name}>
      <div className={rows.row} onClick={open}>
        <div className={rows.rowText}>
          <div className={rows.rowTitle}>
            <RowLink to={modDetailPath(mod, page.ctx.channel)}>{mod.name}</RowLink>
            <span className={rows.badge}>{t("tool_badge")}</span>
          </div>
          {!mod.isCustom && <AuthorLine mod={mod} />}
        </div>
        <div className={rows.rowActions}>
          <ActionButton onClick={() => void revealModFolder(page.ctx.profile, mod.id)}>{t("open_folder")}</ActionButton>
          <UpdateButton mod={mod} />
          <ActionButton tone="danger" onClick={() => void removeMod(page.ctx, mod)} testId="remove">
            {tc("remove")}
          </ActionButton>
          <span className={rows.expanderSpace} />
        </div>
      </div>
    </div>
  );
}

/** The import bar and its panel. */
export interface ImportState {
  open: boolean;
  files: ScannedModFile[];
  selected: ReadonlySet<string>;
  groupName: string;
  scanning: boolean;
  importing: boolean;
  foundNothing: boolean;
}

export const CLOSED_IMPORT: ImportState = {
  open: false,
  files: [],
  selected: new Set(),
  groupName: "",
  scanning: false,
  importing: false,
  foundNothing: false,
};

function ImportBar({ state, setState }: { state: ImportState; setState: (edit: (s: ImportState) => ImportState) => void }) {
  const { t } = useTranslation("mods");
  const { ctx } = useModsPage();
  const scan = async () => {
    setState((s) => ({ ...s, scanning: true, foundNothing: false }));
    try {
      const files = await scanImportable(ctx.profile);
      setState((s) => ({
        ...s,
        scanning: false,
        foundNothing: files.length === 0,
        open: files.length > 0,
        files,
        selected: new Set(),
        groupName: "",
      }));
    } catch (e) {
      setState((s) => ({ ...s, scanning: false }));
      void showErrorDialog(e);
    }
  };
  return (
    <div className={styles.importBar}>
      <button type="button" className={styles.importButton} disabled={state.scanning} onClick={() => void scan()} data-testid="import-scan">
        {state.scanning ? (
          <>
            <Spinner size={12} /> {t("scanning")}
          </>
        ) : (
          t("import_from_game")
        )}
      </button>
      <Tooltip text={t("import_scan_tooltip")} className={styles.infoTip}>
        <InfoIcon width={15} height={15} />
      </Tooltip>
      {state.foundNothing && <span className={styles.importNothing}>{t("no_local_mods")}</span>}
    </div>
  );
}

function ImportPanel({ state, setState }: { state: ImportState; setState: (edit: (s: ImportState) => ImportState) => void }) {
  const { t } = useTranslation("mods");
  const { t: tc } = useTranslation("common");
  const { ctx } = useModsPage();
  const toggle = (name: string) =>
    setState((s) => {
      const selected = new Set(s.selected);
      if (selected.has(name)) selected.delete(name);
      else selected.add(name);
      return { ...s, selected };
    });
  const run = async () => {
    const names = state.files.map((f) => f.filename).filter((n) => state.selected.has(n));
    setState((s) => ({ ...s, importing: true }));
    const ok = await importModFiles(ctx, names, state.groupName);
    setState((s) => (ok ? CLOSED_IMPORT : { ...s, importing: false }));
  };
  return (
    <div className={styles.importPanel} data-testid="import-panel">
      <div className={styles.importHeader}>
        <span>{t("import_header")}</span>
        <button type="button" className={styles.linkButton} onClick={() => setState(() => CLOSED_IMPORT)}>
          {tc("cancel")}
        </button>
      </div>
      <div className={styles.importFiles}>
        {state.files.map((file) => (
          <label key={file.filename} className={styles.importFile}>
            <input type="checkbox" checked={state.selected.has(file.filename)} onChange={() => toggle(file.filename)} />
            <span className={parts.fileName}>{file.filename}</span>
            <span className={parts.fileSize}>{importSizeText(file.size)}</span>
          </label>
        ))}
      </div>
      <input
        className={styles.groupName}
        value={state.groupName}
        placeholder={t("import_group_placeholder")}
        onChange={(e) => setState((s) => ({ ...s, groupName: e.target.value }))}
      />
      <p className={styles.importHint}>{t("import_hint")}</p>
      <button
        type="button"
        className={styles.importRun}
        disabled={state.selected.size === 0 || state.importing}
        onClick={() => void run()}
      >
        {state.importing ? t("importing") : t("import_files", { count: state.selected.size })}
      </button>
    </div>
  );
}

export function InstalledTab({
  importState,
  setImportState,
}: {
  importState: ImportState;
  setImportState: (edit: (s: ImportState) => ImportState) => void;
}) {
  const { t } = useTranslation("mods");
  const { ctx } = useModsPage();
  const mods = useInstalledModsStore((s) => s.getMods(ctx.profile));
  const { ordinary, maps, tools } = splitInstalled(mods);
  const empty = ordinary.length + maps.length + tools.length === 0;
  return (
    <div className={styles.installed}>
      {!importState.open && <OneTimeTip storageKey={INSTALLED_TIP_KEY} text={t("installed_tip")} />}
      <ImportBar state={importState} setState={setImportState} />
      {importState.open && <ImportPanel state={importState} setState={setImportState} />}
      {empty ? (
        <div className={rows.empty}>
          <PuzzleIcon width={36} height={36} />
          <span>{t("no_mods_installed")}</span>
        </div>
      ) : (
        <>
          {ordinary.length > 0 && (
            <section className={`${styles.section} ${styles.orderSection}`}>
              <div className={styles.columns}>
                <span className={styles.colOrder}>{t("order_header")}</span>
                <span className={styles.colRest}>
                  <span>{t("mod_header")}</span>
                  <span>{t("actions_header")}</span>
                </span>
              </div>
              <div className={`${rows.list} ${styles.orderList}`}>
                {ordinary.map((mod, index) => (
                  <OrdinaryRow key={mod.id} mod={mod} index={index} count={ordinary.length} />
                ))}
              </div>
            </section>
          )}
          {maps.length > 0 && (
            <section className={styles.section}>
              <h2 className={styles.sectionTitle}>{t("maps_header")}</h2>
              <div className={rows.list}>
                {maps.map((mod) => (
                  <MapRow key={mod.id} mod={mod} />
                ))}
              </div>
            </section>
          )}
          {tools.length > 0 && (
            <section className={styles.section}>
              <h2 className={styles.sectionTitle}>{t("tools_header")}</h2>
              <div className={rows.list}>
                {tools.map((mod) => (
                  <ToolRow key={mod.id} mod={mod} />
                ))}
              </div>
            </section>
          )}
        </>
      )}
    </div>
  );
}
