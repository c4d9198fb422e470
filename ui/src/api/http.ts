// Requests to the community web API. They go through the launcher's HTTP client
// (the page's own fetch cannot reach the service), and only a 2xx status counts
// as success. A transport failure rejects with the client's own error, without
// a status.
import { fetch, type HttpOptions } from "../shell";

/** A reply with a status outside 200-299; `data` is the parsed reply (or its text). */
export class HttpError extends Error {
  readonly status: number;
  readonly data: unknown;

  constructor(status: number, data: unknown, message = `HTTP ${status}`) {
    super(message);
    this.name = "HttpError";
    this.status = status;
    this.data = data;
  }
}

export function isHttpError(e: unknown): e is HttpError {
  return e instanceof HttpError;
}

/** The HTTP status a failure carries, if it came from a reply. */
export function httpStatusOf(e: unknown): number | undefined {
  return isHttpError(e) ? e.status : undefined;
}

function parseOrText(body: string): unknown {
  try {
    return JSON.parse(body);
  } catch {
    return body;
  }
}

async function request(url: string, options: HttpOptions) {
  return fetch<string>(url, { ...options, responseType: "text" });
}

export async function getJson<T = unknown>(url: string): Promise<T> {
  const r = await request(url, { method: "GET" });
  if (!r.ok) throw new HttpError(r.status, parseOrText(r.data), `HTTP ${r.status}: Failed to fetch ${url}`);
  return JSON.parse(r.data) as T;
}

export async function getText(url: string): Promise<string> {
  const r = await request(url, { method: "GET" });
  if (!r.ok) throw new HttpError(r.status, r.data, `HTTP ${r.status}: Failed to fetch ${url}`);
  return r.data;
}

function post(url: string, body: unknown, headers: Record<string, string>) {
  return request(url, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: { type: "Json", payload: body },
  });
}

export async function postJson<T = unknown>(
  url: string,
  body: unknown,
  headers: Record<string, string> = {},
): Promise<T> {
  const r = await post(url, body, headers);
  if (!r.ok) throw new HttpError(r.status, parseOrText(r.data));
  return JSON.parse(r.data) as T;
}

export async function postJsonText(
  url: string,
  body: unknown,
  headers: Record<string, string> = {},
): Promise<string> {
  const r = await post(url, body, headers);
  if (!r.ok) throw new HttpError(r.status, parseOrText(r.data));
  return r.data;
}

export async function getJsonAuthorized<T = unknown>(url: string, token: string): Promise<T> {
  const r = await request(url, { method: "GET", headers: { Authorization: `Bearer ${token}` } });
  if (!r.ok) throw new HttpError(r.status, parseOrText(r.data));
  return JSON.parse(r.data) as T;
}
