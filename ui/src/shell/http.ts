import { shellCall } from "./ipc";

export type ResponseType = "json" | "text";

export interface HttpOptions {
  method?: "GET" | "POST" | "PUT" | "PATCH" | "DELETE" | "HEAD";
  headers?: Record<string, string>;
  query?: Record<string, string>;
  /** A JSON value (sent as application/json), form fields, or raw text. */
  body?: { type: "Json"; payload: unknown } | { type: "Form"; payload: Record<string, string> } | { type: "Text"; payload: string };
  /** Milliseconds for the whole exchange; `DEFAULT_TIMEOUT_MS` unless given, 0 for none. */
  timeout?: number;
  responseType?: ResponseType;
}

export interface HttpResponse<T> {
  url: string;
  status: number;
  ok: boolean;
  headers: Record<string, string>;
  data: T;
}

/** A page request that gets no answer fails after this long, like any other failed request. */
export const DEFAULT_TIMEOUT_MS = 30_000;

interface RawResponse {
  url: string;
  status: number;
  headers: Record<string, string>;
  body: string;
}

/**
 * The page's own HTTP requests, made by the launcher. Only the community service,
 * its sub-domains and the master server can be reached; anything else is refused.
 */
export async function fetch<T = unknown>(url: string, options: HttpOptions = {}): Promise<HttpResponse<T>> {
  let target = url;
  if (options.query && Object.keys(options.query).length > 0) {
    const u = new URL(url);
    for (const [k, v] of Object.entries(options.query)) u.searchParams.set(k, v);
    target = u.toString();
  }
  const headers: Record<string, string> = { ...(options.headers ?? {}) };
  let body: string | undefined;
  if (options.body) {
    if (options.body.type === "Json") {
      body = JSON.stringify(options.body.payload);
      headers["Content-Type"] ??= "application/json";
    } else if (options.body.type === "Form") {
      body = new URLSearchParams(options.body.payload).toString();
      headers["Content-Type"] ??= "application/x-www-form-urlencoded";
    } else {
      body = options.body.payload;
    }
  }
  const raw = await shellCall<RawResponse>("http", "fetch", {
    url: target,
    method: options.method ?? "GET",
    headers,
    body: body ?? null,
    timeout: options.timeout ?? DEFAULT_TIMEOUT_MS,
  });
  const responseType = options.responseType ?? "json";
  let data: unknown = raw.body;
  if (responseType === "json") {
    try {
      data = raw.body.length > 0 ? JSON.parse(raw.body) : null;
    } catch {
      data = raw.body;
    }
  }
  return {
    url: raw.url,
    status: raw.status,
    ok: raw.status >= 200 && raw.status < 300,
    headers: raw.headers,
    data: data as T,
  };
}

function base64ToBytes(text: string): Uint8Array {
  const bin = atob(text);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

/**
 * A GET of binary content (images). The request carries `responseType: "binary"`,
 * for which the launcher answers the body as base64 text.
 */
export async function fetchBinary(url: string): Promise<HttpResponse<Uint8Array>> {
  const raw = await shellCall<RawResponse>("http", "fetch", {
    url,
    method: "GET",
    headers: {},
    body: null,
    timeout: DEFAULT_TIMEOUT_MS,
    responseType: "binary",
  });
  const ok = raw.status >= 200 && raw.status < 300;
  return {
    url: raw.url,
    status: raw.status,
    ok,
    headers: raw.headers,
    data: ok ? base64ToBytes(raw.body) : new Uint8Array(),
  };
}
