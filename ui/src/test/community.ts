// A fake community web service behind the launcher's HTTP facility, for the
// account and news screens' tests: routes by method and path, every request
// recorded, images answered as a few bytes of PNG.
import { vi } from "vitest";
import { FakeBridge } from "../shell/fakeBridge";
import { makeJwt, reply } from "./bridge";

export interface FakeRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: Record<string, string>;
  body: unknown;
}

export type FakeAnswer = { status: number; body: unknown } | Promise<{ status: number; body: unknown }>;
export type Route = (request: FakeRequest) => FakeAnswer;

export class FakeCommunity {
  readonly requests: FakeRequest[] = [];
  private routes = new Map<string, Route>();

  constructor(readonly bridge: FakeBridge = new FakeBridge()) {
    let objects = 0;
    URL.createObjectURL = vi.fn(() => `blob:local/${++objects}`);
    bridge.facility("http", "fetch", async (args) => {
      const url = new URL(String(args.url));
      if (args.responseType === "binary") return { url: url.href, status: 200, headers: {}, body: btoa("\x89PNG") };
      const request: FakeRequest = {
        method: String(args.method),
        path: url.pathname,
        query: url.searchParams,
        headers: (args.headers ?? {}) as Record<string, string>,
        body: args.body ? JSON.parse(String(args.body)) : undefined,
      };
      this.requests.push(request);
      const route = this.routes.get(`${request.method} ${request.path}`);
      const answer = route ? await route(request) : { status: 404, body: "Not Found" };
      return { ...reply(answer.status, answer.body), url: url.href };
    });
    bridge.install();
  }

  on(method: string, path: string, route: Route | { status: number; body: unknown }): this {
    this.routes.set(`${method} ${path}`, typeof route === "function" ? route : () => route);
    return this;
  }

  /** The requests to one method and path. */
  to(method: string, path: string): FakeRequest[] {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  /** How many images were downloaded through the image cache. */
  imageFetches(): string[] {
    return this.bridge.calls.filter((c) => c.name === "http.fetch" && c.args.responseType === "binary").map((c) => String(c.args.url));
  }
}

/** A signed-in session of the sign-in store's shape for a player. */
export function sessionOf(username: string, accountId = 1001) {
  const authToken = makeJwt({ email: `${username.toLowerCase()}@vornhold.test`, username, accountId, exp: 4102444800 });
  return {
    authToken,
    refreshToken: `refresh-${username}`,
    user: { email: `${username.toLowerCase()}@vornhold.test`, username, accountId },
    msPassword: `enc(${username})`,
    msCookie: null,
    msAccountId: null,
  };
}
