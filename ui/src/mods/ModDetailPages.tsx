// The pages of one mod: a web-API mod with its gallery, versions and installed
// files ("/mods/:modId"), and an imported mod from the store ("/mods/custom/:modId").
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useParams, useSearchParams } from "react-router-dom";
import { commands, siteUrl, type ChannelKey, type InstalledMod, type ProfileKey } from "../api";
import { BackIcon, CachedImage, CheckIcon, DownloadIcon, FolderIcon, Spinner, Tooltip } from "../components";
import { isChannelKey, profileForChannel } from "../game/releases";
import { isFileEnabled, isToolMod, useInstalledModsStore } from "./installedModsStore";
import { useQueuedModTask } from "./flows/downloads";
import { installVersion } from "./flows/install";
import { revealModFolder, type ModsContext } from "./flows/operations";
import { removeImportedMod, removeMod } from "./flows/removal";
import { toggleImportedMod, toggleMod } from "./flows/switches";
import { installOtherVersion } from "./flows/update";
import { latestVersionOf, modDetailQuery, type ModDetail, type ModImage, type ModVersion } from "./modsApi";
import { modDateText, sizeText } from "./format";
import { ActionButton, FileRows, ModSwitch, switchLook, TagChip } from "./ModsParts";
import styles from "./ModDetail.module.css";

/** The channel of the page's query, "stable" when absent or unknown. */
function usePageChannel(): { channel: ChannelKey; profile: ProfileKey } {
  const [params] = useSearchParams();
  const asked = params.get("channel");
  const channel: ChannelKey = isChannelKey(asked) ? asked : "stable";
  return { channel, profile: profileForChannel(channel) ?? "latest" };
}

/** The mod folder's path while the mod is installed; none when the command fails. */
function useModFolderPath(profile: ProfileKey, modId: string | undefined): string | undefined {
  const [path, setPath] = useState<{ key: string; path: string | undefined }>();
  const key = `${profile}\u0000${modId ?? ""}`;
  useEffect(() => {
    if (modId === undefined) return;
    let current = true;
    commands
      .get_mod_folder_path({ profile, modId })
      .then(
        (p) => current && setPath({ key, path: p }),
        () => current && setPath({ key, path: undefined }),
      );
    return () => {
      current = false;
    };
  }, [profile, modId, key]);
  return modId !== undefined && path?.key === key ? path.path : undefined;
}

function BackBar({ channel }: { channel: ChannelKey }) {
  const { t } = useTranslation("common");
  const navigate = useNavigate();
  return (
    <button
      type="button"
      className={styles.back}
      onClick={() => navigate(`/qv/${channel}`, { state: { activeTab: "mods" } })}
      data-testid="mod-back"
    >
      <BackIcon width={14} height={14} /> {t("back")}
    </button>
  );
}

function DetailRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className={styles.detailRow}>
      <span className={styles.detailLabel}>{label}</span>
      <span className={styles.detailValue}>{children}</span>
    </div>
  );
}

function FolderRow({ profile, modId, path }: { profile: ProfileKey; modId: string; path: string | undefined }) {
  if (!path) return null;
  return (
    <Tooltip text={path} className={styles.folderRow} onClick={() => void revealModFolder(profile, modId)}>
      <FolderIcon width={14} height={14} />
      {/* Cut from the left so the mod's own folder stays in view; the marks keep the path's order. */}
      <span className={styles.folderPath} data-testid="mod-folder-path">
        {`\u200E${path}\u200E`}
      </span>
    </Tooltip>
  );
}

/** Images in a strip that the mouse drags sideways; a click that was not a drag opens one large. */
function Gallery({ images, alt, label }: { images: ModImage[]; alt: string; label: string }) {
  const strip = useRef<HTMLDivElement>(null);
  const drag = useRef({ startX: 0, startScroll: 0, dragged: false });
  const [pressed, setPressed] = useState(false);
  const [lightbox, setLightbox] = useState<string>();
  const ordered = [...images].sort((a, b) => a.displayOrder - b.displayOrder);

  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button !== 0 || !strip.current) return;
    e.preventDefault();
    drag.current = { startX: e.clientX, startScroll: strip.current.scrollLeft, dragged: false };
    setPressed(true);
    const onMove = (move: MouseEvent) => {
      const travel = (move.clientX - drag.current.startX) * 1.5;
      if (Math.abs(travel) > 3) drag.current.dragged = true;
      if (strip.current) strip.current.scrollLeft = drag.current.startScroll - travel;
    };
    const onUp = () => {
      setPressed(false);
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };

  return (
    <>
      <div
        ref={strip}
        className={pressed ? `${styles.gallery} ${styles.grabbing}` : styles.gallery}
        onMouseDown={onMouseDown}
        // The strip scrolls sideways: the keyboard reaches it and scrolls it with the arrow keys.
        tabIndex={0}
        role="group"
        aria-label={label}
        data-testid="mod-gallery"
      >
        {ordered.map((image) => (
          <div
            key={image.id}
            className={styles.galleryItem}
            onClick={() => {
              if (!drag.current.dragged) setLightbox(siteUrl + image.imageUrl);
            }}
          >
            <CachedImage cachedSrc={siteUrl + image.imageUrl} alt={alt} className={styles.galleryImage} draggable={false} />
          </div>
        ))}
      </div>
      {lightbox && (
        <div className={styles.lightbox} onClick={() => setLightbox(undefined)} data-testid="lightbox">
          <CachedImage cachedSrc={lightbox} alt={alt} className={styles.lightboxImage} />
        </div>
      )}
    </>
  );
}

function VersionCard({
  version,
  installed,
  busy,
  onInstall,
}: {
  version: ModVersion;
  installed: InstalledMod | undefined;
  busy: boolean;
  onInstall: () => void;
}) {
  const { t, i18n } = useTranslation("mods");
  const { t: tc } = useTranslation("common");
  const isInstalled = installed?.installedVersionId === version.id;
  return (
    <div className={styles.versionCard} data-testid="version-card" data-version={version.version}>
      <div className={styles.versionTop}>
        <span className={styles.versionName}>v{version.version}</span>
        {version.isLatest && <span className={styles.latestBadge}>{t("latest_badge")}</span>}
        <span className={styles.spacer} />
        {isInstalled ? (
          <span className={styles.installedMark}>
            <CheckIcon width={13} height={13} /> {t("installed_label")}
          </span>
        ) : (
          <ActionButton tone="accent" disabled={busy} onClick={onInstall} testId="version-install">
            {tc("install")}
          </ActionButton>
        )}
      </div>
      <div className={styles.versionMeta}>
        {version.gameVersion && <span>{t("game_version_prefix", { version: version.gameVersion })}</span>}
        <span>{sizeText(version.fileSize)}</span>
        <span>
          {version.downloadCount ?? 0} {t("downloads_suffix")}
        </span>
        <span>{modDateText(version.createdAt, i18n.language)}</span>
      </div>
      {version.changelog && <p className={styles.changelog}>{version.changelog}</p>}
    </div>
  );
}

const SWITCH_LABELS = { on: "enabled", partial: "partial", off: "disabled" } as const;

function ActionCard({
  ctx,
  detail,
  installed,
  busy,
  install,
}: {
  ctx: ModsContext;
  detail: ModDetail;
  installed: InstalledMod | undefined;
  busy: boolean;
  install: (version: ModVersion) => void;
}) {
  const { t } = useTranslation("mods");
  const { t: tc } = useTranslation("common");
  const latest = latestVersionOf(detail);
  if (!installed) {
    return (
      <div className={styles.card}>
        <button
          type="button"
          className={styles.primary}
          disabled={busy || !latest}
          onClick={() => latest && install(latest)}
          data-testid="detail-install"
        >
          {busy ? (
            <>
              <Spinner size={14} /> {t("installing_mod")}
            </>
          ) : (
            tc("install")
          )}
        </button>
      </div>
    );
  }
  const tool = !installed.isMap && isToolMod(installed.files);
  const look = switchLook(installed);
  const update = latest && installed.installedVersion !== latest.version && (
    <ActionButton tone="blue" wide disabled={busy} onClick={() => install(latest)} testId="detail-update">
      {busy ? <Spinner size={12} /> : t("update_to", { version: `v${latest.version}` })}
    </ActionButton>
  );
  return (
    <div className={`${styles.card} ${styles.actions}`}>
      {tool ? (
        <ActionButton wide onClick={() => void revealModFolder(ctx.profile, installed.id)}>
          {t("open_folder")}
        </ActionButton>
      ) : (
        <div className={styles.switchRow}>
          <ModSwitch
            look={look}
            label={look === "partial" ? t("partial") : tc(SWITCH_LABELS[look])}
            onToggle={() => void toggleMod(ctx, installed)}
            testId="detail-switch"
          />
          <span className={styles.installedVersion}>v{installed.installedVersion}</span>
        </div>
      )}
      {update}
      <ActionButton tone="danger" wide onClick={() => void removeMod(ctx, installed)} testId="detail-remove">
        {tc("remove")}
      </ActionButton>
    </div>
  );
}

function DetailBody({ detail, ctx }: { detail: ModDetail; ctx: ModsContext }) {
  const { t, i18n } = useTranslation("mods");
  const installed = useInstalledModsStore((s) => s.getModByApiId(ctx.profile, detail.id));
  const folder = useModFolderPath(ctx.profile, installed?.id);
  const [ownBusy, setBusy] = useState(false);
  // A download of this mod queued from the mods tab keeps this page busy too.
  const queued = useQueuedModTask(ctx.profile, { slug: detail.slug, apiModId: detail.id });
  const busy = ownBusy || queued !== undefined;
  const latest = latestVersionOf(detail);
  const tool = !!installed && !installed.isMap && isToolMod(installed.files);

  const install = async (version: ModVersion) => {
    if (busy) return;
    setBusy(true);
    const done = () => setBusy(false);
    if (installed) {
      await installOtherVersion(ctx, installed, detail, version);
      done();
      return;
    }
    await installVersion(ctx, detail, version, done);
  };

  const enabledFiles = installed ? installed.files.filter(isFileEnabled).length : 0;
  return (
    <div className={styles.columns}>
      <div className={styles.main}>
        <header className={styles.header}>
          <h1 className={styles.title} data-testid="mod-title">
            {detail.name}
          </h1>
          <div className={styles.byline}>
            <span>{t("by_author", { author: detail.author })}</span>
            <span className={styles.dot}>·</span>
            <DownloadIcon width={13} height={13} />
            <span>
              {detail.totalDownloads ?? 0} {t("downloads_suffix")}
            </span>
          </div>
          <div className={styles.tags}>
            {detail.tags.map((tag) => (
              <TagChip key={tag.id} tag={tag} />
            ))}
          </div>
        </header>
        {detail.images && detail.images.length > 0 && <Gallery images={detail.images} alt={t("mod_screenshot")} label={t("gallery_label")} />}
        {detail.description && <p className={styles.description}>{detail.description}</p>}

        <h2 className={styles.sectionTitle}>{t("versions_label")}</h2>
        <div className={styles.versions}>
          {detail.versions.map((version) => (
            <VersionCard
              key={version.id}
              version={version}
              installed={installed}
              busy={busy}
              onInstall={() => void install(version)}
            />
          ))}
        </div>

        {installed && installed.files.length > 0 && (
          <>
            <h2 className={styles.sectionTitle}>
              {t("installed_files")}
              {installed.files.length > 1 && (
                <span className={styles.sectionNote}>
                  {t("enabled_count", { count: enabledFiles, total: installed.files.length })}
                </span>
              )}
            </h2>
            <div className={styles.card}>
              <FileRows ctx={ctx} mod={installed} bare />
            </div>
          </>
        )}
      </div>

      <aside className={styles.side}>
        <ActionCard ctx={ctx} detail={detail} installed={installed} busy={busy} install={(v) => void install(v)} />
        <div className={styles.card}>
          <h3 className={styles.cardTitle}>{t("details")}</h3>
          <DetailRow label={t("author_label")}>{detail.author}</DetailRow>
          <DetailRow label={t("latest_version_label")}>{latest ? latest.version : "\u2014"}</DetailRow>
          {latest?.gameVersion && <DetailRow label={t("game_version_label")}>{latest.gameVersion}</DetailRow>}
          <DetailRow label={t("total_downloads_label")}>{detail.totalDownloads ?? 0}</DetailRow>
          <DetailRow label={t("created_label")}>{modDateText(detail.createdAt, i18n.language)}</DetailRow>
          <DetailRow label={t("updated_label")}>{modDateText(detail.updatedAt, i18n.language)}</DetailRow>
          {installed && (
            <>
              <DetailRow label={t("installed_label")}>v{installed.installedVersion}</DetailRow>
              {!installed.isMap && !tool && <DetailRow label={t("load_order_label")}>#{installed.loadOrder}</DetailRow>}
              <FolderRow profile={ctx.profile} modId={installed.id} path={folder} />
            </>
          )}
        </div>
      </aside>
    </div>
  );
}

/** A mod of the community web API (route "/mods/:modId"). */
export function ModDetailPage() {
  const { t } = useTranslation("mods");
  const { modId } = useParams();
  const { channel, profile } = usePageChannel();
  const parsed = Number.parseInt(modId ?? "", 10);
  const id = Number.isNaN(parsed) ? undefined : parsed;
  const query = useQuery(modDetailQuery(id));

  let body;
  if (id !== undefined && query.isPending) {
    body = (
      <div className={styles.state}>
        <Spinner size={18} /> {t("loading_mod_details")}
      </div>
    );
  } else if (id === undefined || query.isError || !query.data) {
    body = <div className={styles.state}>{t("failed_load_mod")}</div>;
  } else {
    body = <DetailBody detail={query.data} ctx={{ profile, channel }} />;
  }
  return (
    <div className={styles.page} data-testid="mod-detail-page">
      <BackBar channel={channel} />
      {body}
    </div>
  );
}

/** An imported mod (route "/mods/custom/:modId"). */
export function CustomModDetailPage() {
  const { t, i18n } = useTranslation("mods");
  const { t: tc } = useTranslation("common");
  const navigate = useNavigate();
  const { modId } = useParams();
  const { channel, profile } = usePageChannel();
  const mod = useInstalledModsStore((s) => (modId === undefined ? undefined : s.getMod(profile, modId)));
  const folder = useModFolderPath(profile, mod?.id);
  const ctx: ModsContext = { profile, channel };

  if (!mod) {
    return (
      <div className={styles.page} data-testid="mod-detail-page">
        <BackBar channel={channel} />
        <div className={styles.state}>{t("mod_not_found")}</div>
      </div>
    );
  }
  const remove = async () => {
    if (await removeImportedMod(ctx, mod)) navigate(`/qv/${channel}`, { state: { activeTab: "mods" } });
  };
  return (
    <div className={styles.page} data-testid="mod-detail-page">
      <BackBar channel={channel} />
      <div className={styles.columns}>
        <div className={styles.main}>
          <header className={styles.header}>
            <h1 className={styles.title} data-testid="mod-title">
              {mod.name}
            </h1>
            <div className={styles.byline}>
              <span>{t("imported_mod")}</span>
              {mod.files.length > 1 && (
                <>
                  <span className={styles.dot}>·</span>
                  <span>
                    {mod.files.length} {t("files_section")}
                  </span>
                </>
              )}
            </div>
          </header>
          <h2 className={styles.sectionTitle}>{t("files_section")}</h2>
          <div className={styles.card}>
            {mod.files.map((file) => (
              <div key={file.filename} className={styles.customFile}>
                <span aria-hidden="true">{"\u{1F4C4}"}</span>
                <span className={styles.customFileName}>{file.filename}</span>
                <span className={styles.customFileType}>({file.type})</span>
              </div>
            ))}
          </div>
        </div>
        <aside className={styles.side}>
          <div className={`${styles.card} ${styles.actions}`}>
            <div className={styles.switchRow}>
              <ModSwitch
                look={mod.enabled ? "on" : "off"}
                label={tc(mod.enabled ? "enabled" : "disabled")}
                onToggle={() => void toggleImportedMod(ctx, mod)}
                testId="detail-switch"
              />
            </div>
            <ActionButton tone="danger" wide onClick={() => void remove()} testId="detail-remove">
              {tc("remove")}
            </ActionButton>
          </div>
          <div className={styles.card}>
            <h3 className={styles.cardTitle}>{t("details")}</h3>
            <DetailRow label={t("type_label")}>{t("imported_value")}</DetailRow>
            <DetailRow label={t("files_section")}>{mod.files.length}</DetailRow>
            <DetailRow label={t("load_order_label")}>#{mod.loadOrder}</DetailRow>
            <DetailRow label={t("status_label")}>{t(mod.enabled ? "active_status" : "inactive_status")}</DetailRow>
            <DetailRow label={t("installed_label")}>{modDateText(mod.installedAt, i18n.language)}</DetailRow>
            <FolderRow profile={profile} modId={mod.id} path={folder} />
          </div>
        </aside>
      </div>
    </div>
  );
}
