import { afterEach, describe, expect, it } from "vitest";
import { FakeBridge } from "./fakeBridge";
import { fetch, fetchBinary, invoke, listen, log } from "./index";

afterEach(() => {
  delete window.__VH_IPC__;
});

describe("invoke", () => {
  it("resolves with the command's result and passes the argument object through", async () => {
    const b = new FakeBridge().command("get_os", () => "linux").install();
    await expect(invoke("get_os", { extra: 1 })).resolves.toBe("linux");
    expect(b.calls).toEqual([{ kind: "invoke", name: "get_os", args: { extra: 1 } }]);
  });

  it("rejects with the error text itself, not an Error object", async () => {
    new FakeBridge().install();
    await expect(invoke("Init")).rejects.toBe("command Init not found");
  });

  it("rejects (rather than throwing) when there is no bridge", async () => {
    const p = invoke("init");
    await expect(p).rejects.toBe("The native bridge is not available");
  });
});

describe("listen", () => {
  it("delivers payloads in order until unlistened", async () => {
    const b = new FakeBridge().install();
    const seen: unknown[] = [];
    const stop = await listen<number>("progress_info", (e) => seen.push(e.payload));
    b.emit("progress_info", 1);
    b.emit("other", 9);
    b.emit("progress_info", 2);
    stop();
    b.emit("progress_info", 3);
    expect(seen).toEqual([1, 2]);
  });
});

describe("fetch", () => {
  it("encodes JSON and form bodies and parses JSON answers", async () => {
    const b = new FakeBridge()
      .facility("http", "fetch", (args) => ({ url: args.url, status: 201, headers: {}, body: '{"ok":true}' }))
      .install();
    const r = await fetch<{ ok: boolean }>("http://h/x", {
      method: "POST",
      query: { a: "1 2" },
      body: { type: "Form", payload: { user: "a&b" } },
    });
    expect(r).toMatchObject({ status: 201, ok: true, data: { ok: true }, url: "http://h/x?a=1+2" });
    expect(b.calls[0].args).toMatchObject({
      method: "POST",
      body: "user=a%26b",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
    });
  });

  it("asks for a 30-second time-out unless the caller sets its own", async () => {
    const b = new FakeBridge()
      .facility("http", "fetch", () => ({ url: "u", status: 200, headers: {}, body: "" }))
      .install();
    await fetch("http://h/a");
    await fetch("http://h/b", { timeout: 5000 });
    await fetch("http://h/c", { timeout: 0 });
    await fetchBinary("http://h/img.png");
    expect(b.calls.map((c) => c.args.timeout)).toEqual([30_000, 5000, 0, 30_000]);
  });

  it("keeps a non-JSON body as text", async () => {
    new FakeBridge().facility("http", "fetch", () => ({ url: "u", status: 404, headers: {}, body: "Not found" })).install();
    const r = await fetch("http://h/missing");
    expect(r).toMatchObject({ ok: false, status: 404, data: "Not found" });
  });
});

describe("log", () => {
  it("sends level, message and location", async () => {
    const b = new FakeBridge().install();
    await log.error("boom", { location: "splash" });
    expect(b.calls[0]).toEqual({ kind: "shell", name: "log.write", args: { level: "error", message: "boom", location: "splash" } });
  });
});
