import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../shell/fakeBridge";
import { CachedImage } from "./CachedImage";
import { clearImageCacheForTests, fetchCachedImage, getCachedImage, imageMediaType } from "./imageCache";

let made: Blob[];

beforeEach(() => {
  made = [];
  URL.createObjectURL = vi.fn((blob: Blob) => {
    made.push(blob);
    return `blob:local/${made.length}`;
  });
});

afterEach(() => clearImageCacheForTests());

function serving(status: number) {
  return new FakeBridge()
    .facility("http", "fetch", async (args) => ({ url: args.url, status, headers: {}, body: btoa("\x89PNG") }))
    .install();
}

const fetches = (b: FakeBridge) => b.calls.filter((c) => c.name === "http.fetch");

describe("image cache", () => {
  it("downloads an image once for every user, as binary, and keeps it", async () => {
    const b = serving(200);
    render(
      <>
        <CachedImage cachedSrc="https://cdn/a.png" alt="one" />
        <CachedImage cachedSrc="https://cdn/a.png" alt="two" />
      </>,
    );
    await act(async () => {});
    expect(fetches(b)).toHaveLength(1);
    expect(fetches(b)[0].args).toMatchObject({ url: "https://cdn/a.png", method: "GET", responseType: "binary" });
    expect([...document.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual([
      "blob:local/1",
      "blob:local/1",
    ]);
    expect(new Uint8Array(await made[0].arrayBuffer())).toEqual(new Uint8Array([0x89, 0x50, 0x4e, 0x47]));

    await expect(fetchCachedImage("https://cdn/a.png")).resolves.toBe("blob:local/1");
    expect(fetches(b)).toHaveLength(1);
  });

  it.each([
    ["https://cdn/x.JPG", "image/jpeg"],
    ["https://cdn/x.jpeg", "image/jpeg"],
    ["https://cdn/x.webp", "image/webp"],
    ["https://cdn/x.gif", "image/gif"],
    ["https://cdn/x.svg", "image/svg+xml"],
    ["https://cdn/x.png?v=2", "image/png"],
    ["https://cdn/x.jpg?v=2", "image/png"],
    ["https://cdn/noext", "image/png"],
  ])("stores %s as %s", async (url, type) => {
    expect(imageMediaType(url)).toBe(type);
    serving(200);
    await fetchCachedImage(url);
    expect(made[0].type).toBe(type);
  });

  it("answers the URL itself on failure and tries again next time", async () => {
    const b = serving(404);
    await expect(fetchCachedImage("https://cdn/gone.png")).resolves.toBe("https://cdn/gone.png");
    expect(getCachedImage("https://cdn/gone.png")).toBeUndefined();
    await fetchCachedImage("https://cdn/gone.png");
    expect(fetches(b)).toHaveLength(2);

    new FakeBridge()
      .facility("http", "fetch", () => {
        throw "URL not allowed";
      })
      .install();
    await expect(fetchCachedImage("https://elsewhere/x.png")).resolves.toBe("https://elsewhere/x.png");
  });

  it("shows a spinner while loading and nothing without a URL", async () => {
    serving(200);
    const { container, rerender } = render(<CachedImage cachedSrc="https://cdn/b.png" alt="" />);
    expect(container.querySelector("[role=progressbar]")).not.toBeNull();
    await act(async () => {});
    expect(container.querySelector("img")?.getAttribute("src")).toBe("blob:local/1");
    rerender(<CachedImage cachedSrc={null} alt="" />);
    expect(container.innerHTML).toBe("");
  });
});
