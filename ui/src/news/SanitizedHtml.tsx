// Article bodies come from the community web service as HTML made from Markdown:
// nothing in them is trusted. Scripts, event handlers and javascript: links go
// (DOMPurify), links open in the desktop's browser, images load through the
// launcher's image cache, and the body is confined to its own box.
import createDOMPurify from "dompurify";
import { useEffect, useMemo, useRef, type MouseEvent } from "react";
import { siteUrl } from "../api";
import { fetchCachedImage } from "../components";
import { shell } from "../shell";
import styles from "./News.module.css";

const purifier = createDOMPurify(window);
/** Set only while `sanitizeHtml` runs with `deferImages`. */
let deferringImages = false;

purifier.addHook("afterSanitizeAttributes", (node) => {
  // Everything that can be a link target opens outside, without referrer or endorsement.
  if ("target" in node) {
    node.setAttribute("target", "_blank");
    node.setAttribute("rel", "noreferrer noopener nofollow");
  }
  // Images are left without an address for the engine to load; the image cache fetches them.
  if (deferringImages && node.nodeName === "IMG") {
    const src = node.getAttribute("src");
    node.removeAttribute("src");
    node.removeAttribute("srcset");
    if (src) node.setAttribute("data-remote-src", src);
  }
});

/**
 * DOMPurify's defaults plus the link rule. A stylesheet would restyle the whole
 * launcher and a form would send what was typed into it to any address, so
 * neither survives.
 */
export function sanitizeHtml(dirty: string, { deferImages = false } = {}): string {
  deferringImages = deferImages;
  try {
    return purifier.sanitize(dirty, { FORBID_TAGS: ["style", "form"] });
  } finally {
    deferringImages = false;
  }
}

const OPENABLE = new Set(["http:", "https:", "mailto:"]);

/** An address of the body made absolute; relative ones belong to the community service. */
export function resolveBodyUrl(raw: string): URL | null {
  try {
    return new URL(raw, `${siteUrl}/`);
  } catch {
    return null;
  }
}

export function SanitizedHtml({ dirtyHTML }: { dirtyHTML: string }) {
  const html = useMemo(() => sanitizeHtml(dirtyHTML, { deferImages: true }), [dirtyHTML]);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let current = true;
    for (const img of box.current?.querySelectorAll<HTMLImageElement>("img[data-remote-src]") ?? []) {
      const url = resolveBodyUrl(img.dataset.remoteSrc ?? "");
      if (!url || (url.protocol !== "http:" && url.protocol !== "https:")) continue;
      void fetchCachedImage(url.href).then((src) => {
        if (current) img.src = src;
      });
    }
    return () => {
      current = false;
    };
  }, [html]);

  const openLink = (e: MouseEvent<HTMLDivElement>) => {
    const anchor = (e.target as Element).closest?.("a");
    if (!anchor || !box.current?.contains(anchor)) return;
    e.preventDefault();
    const href = anchor.getAttribute("href");
    const url = href ? resolveBodyUrl(href) : null;
    if (url && OPENABLE.has(url.protocol)) shell.open(url.href).catch(() => {});
  };

  return (
    <div
      ref={box}
      className={styles.body}
      data-testid="article-body"
      onClick={openLink}
      // Safe: sanitised above; images wait for the image cache.
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
