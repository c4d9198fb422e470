import { describe, expect, it } from "vitest";
import { HttpError } from "../api/http";
import { errorText, serializedErrorJson } from "./errors";

describe("error values", () => {
  it.each([
    ["CANCELLED", '"CANCELLED"', "CANCELLED"],
    [{ code: 1 }, '{"code":1}', '{"code":1}'],
    [undefined, "undefined", "undefined"],
    [42, "42", "42"],
  ])("%j serialises as %s and shows as %s", (value, json, shown) => {
    expect(serializedErrorJson(value)).toBe(json);
    expect(errorText(value)).toBe(shown);
  });

  it("keeps an Error's name, message, cause and own fields", () => {
    const e = new HttpError(401, { code: "X" });
    const parsed = JSON.parse(serializedErrorJson(Object.assign(new Error("outer"), { cause: e })));
    expect(parsed).toMatchObject({
      name: "Error",
      message: "outer",
      cause: { name: "HttpError", message: "HTTP 401", status: 401, data: { code: "X" } },
    });
    expect(errorText(e)).toBe("HTTP 401");
  });

  it("survives circular values", () => {
    const a: Record<string, unknown> = { n: 1 };
    a.self = a;
    expect(serializedErrorJson(a)).toBe('{"n":1,"self":"[Circular]"}');
  });
});
