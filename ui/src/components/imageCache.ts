// Remote images are downloaded once through the launcher's HTTP client and shown
// from local object URLs for the rest of the page's life.
import { useEffect, useState } from "react";
import { fetchBinary } from "../shell";

const finished = new Map<string, string>();
const pending = new Map<string, Promise<string>>();

/** Media type by the text after the URL's last ".", lower-cased. */
export function imageMediaType(url: string): string {
  const ext = url.slice(url.lastIndexOf(".") + 1).toLowerCase();
  switch (ext) {
    case "jpg":
    case "jpeg":
      return "image/jpeg";
    case "webp":
      return "image/webp";
    case "gif":
      return "image/gif";
    case "svg":
      return "image/svg+xml";
    default:
      return "image/png";
  }
}

async function download(url: string): Promise<string> {
  try {
    const r = await fetchBinary(url);
    // Failures answer the URL itself, so the engine may still try it; nothing is kept.
    if (!r.ok) return url;
    const local = URL.createObjectURL(new Blob([r.data as BlobPart], { type: imageMediaType(url) }));
    finished.set(url, local);
    return local;
  } catch {
    return url;
  } finally {
    pending.delete(url);
  }
}

/** A displayable URL for a remote image; concurrent calls for one URL share one download. */
export function fetchCachedImage(url: string): Promise<string> {
  const done = finished.get(url);
  if (done !== undefined) return Promise.resolve(done);
  let running = pending.get(url);
  if (!running) {
    running = download(url);
    pending.set(url, running);
  }
  return running;
}

export function getCachedImage(url: string): string | undefined {
  return finished.get(url);
}

export function useCachedImage(
  url: string | null | undefined,
  fallback?: string,
): { src: string | undefined; isLoading: boolean } {
  const [answer, setAnswer] = useState<{ url: string; src: string } | undefined>(undefined);
  const cached = url ? finished.get(url) : undefined;

  useEffect(() => {
    if (!url || finished.has(url)) return;
    let current = true;
    void fetchCachedImage(url).then((src) => {
      if (current) setAnswer({ url, src });
    });
    return () => {
      current = false;
    };
  }, [url]);

  if (!url) return { src: undefined, isLoading: false };
  if (cached !== undefined) return { src: cached, isLoading: false };
  if (answer?.url !== url) return { src: undefined, isLoading: true };
  return { src: answer.src || fallback || url, isLoading: false };
}

/** For tests: forget every entry. */
export function clearImageCacheForTests(): void {
  finished.clear();
  pending.clear();
}
