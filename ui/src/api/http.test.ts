import { describe, expect, it } from "vitest";
import { FakeBridge } from "../shell/fakeBridge";
import { reply } from "../test/bridge";
import { getJson, getJsonAuthorized, getText, HttpError, postJson, postJsonText } from "./http";

function serving(status: number, body: string) {
  return new FakeBridge().facility("http", "fetch", () => reply(status, body)).install();
}

describe("web API request functions", () => {
  it("parse successful replies and send the documented headers", async () => {
    const b = serving(200, '{"a":1}');
    await expect(getJson("http://h/x")).resolves.toEqual({ a: 1 });
    await expect(postJson("http://h/p", { q: "é" }, { "X-Extra": "1" })).resolves.toEqual({ a: 1 });
    await expect(getJsonAuthorized("http://h/g", "tok")).resolves.toEqual({ a: 1 });
    await expect(getText("http://h/t")).resolves.toBe('{"a":1}');
    await expect(postJsonText("http://h/r", {})).resolves.toBe('{"a":1}');

    const [get, post, authed] = b.calls.map((c) => c.args);
    expect(get).toMatchObject({ url: "http://h/x", method: "GET", body: null });
    expect(post).toMatchObject({
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Extra": "1" },
      body: '{"q":"é"}',
    });
    expect(authed).toMatchObject({ method: "GET", headers: { Authorization: "Bearer tok" } });
  });

  it.each([
    ["getJson", () => getJson("http://h/missing"), "HTTP 404: Failed to fetch http://h/missing"],
    ["getText", () => getText("http://h/missing"), "HTTP 404: Failed to fetch http://h/missing"],
    ["postJson", () => postJson("http://h/missing", {}), "HTTP 404"],
    ["postJsonText", () => postJsonText("http://h/missing", {}), "HTTP 404"],
    ["getJsonAuthorized", () => getJsonAuthorized("http://h/missing", "t"), "HTTP 404"],
  ])("%s fails with the status and the parsed body", async (_name, call, message) => {
    serving(404, '{"code":"NOPE"}');
    const err = await call().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(HttpError);
    expect(err).toMatchObject({ message, status: 404 });
    if (message === "HTTP 404") expect((err as HttpError).data).toEqual({ code: "NOPE" });
  });

  it("keeps a failure body that is not JSON as text", async () => {
    serving(500, "Internal Server Error");
    await expect(postJsonText("http://h/r", {})).rejects.toMatchObject({ status: 500, data: "Internal Server Error" });
  });

  it("passes a transport failure on unchanged, without a status", async () => {
    new FakeBridge()
      .facility("http", "fetch", () => {
        throw "Connection refused";
      })
      .install();
    await expect(postJson("http://h/x", {})).rejects.toBe("Connection refused");
  });

  it("treats every 2xx status as success and 3xx as failure", async () => {
    serving(204, "null");
    await expect(postJson("http://h/x", {})).resolves.toBeNull();
    serving(304, "");
    await expect(getText("http://h/x")).rejects.toMatchObject({ status: 304 });
  });
});
