import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bannerImages } from "../components";
import { clearImageCacheForTests } from "../components/imageCache";
import { routerFuture } from "../frame/routes";
import { FakeCommunity } from "../test/community";
import { NewsArticlePage } from "./NewsArticlePage";
import { NewsList } from "./NewsList";
import { sanitizeHtml } from "./SanitizedHtml";

let community: FakeCommunity;

beforeEach(() => {
  // Midday: "3 hours ago" stays today whenever the suite runs (after midnight it reads "yesterday").
  vi.useFakeTimers({ toFake: ["Date"], now: new Date(2026, 0, 15, 12, 0, 0) });
  clearImageCacheForTests();
  community = new FakeCommunity();
});


// The request cache tells its observers on a zero-delay timer.
const settle = async () => {
  for (let i = 0; i < 3; i++) await act(() => new Promise((r) => setTimeout(r, 10)));
};

function article(id: number, extra: Record<string, unknown> = {}) {
  return { id, title: `Article ${id}`, author: "Vornhold Team", createdAt: new Date(Date.now() - 3 * 3600_000).toISOString(), content: `Body ${id}`, ...extra };
}

function serveNews(items: unknown[]) {
  community.on("GET", "/api/news", { status: 200, body: { items } });
}

function show(path: string) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const router = createMemoryRouter(
    [
      { path: "/", element: <NewsList /> },
      { path: "/news/:id", element: <NewsArticlePage /> },
    ],
    { initialEntries: ["/", path], initialIndex: 1, future: routerFuture },
  );
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} future={{ v7_startTransition: true }} />
    </QueryClientProvider>,
  );
  return router;
}

const cards = () => [...document.querySelectorAll("[data-testid^=news-card-]")].map((c) => c.getAttribute("data-testid"));

describe("news list", () => {
  it("shows four cards, then four more per press, and hides the control at the end", async () => {
    serveNews(Array.from({ length: 9 }, (_, i) => article(9 - i)));
    show("/");
    expect(screen.getByText("Loading...")).toBeTruthy();
    await settle();
    expect(cards()).toEqual(["news-card-9", "news-card-8", "news-card-7", "news-card-6"]);
    fireEvent.click(screen.getByTestId("news-load-more"));
    expect(cards()).toHaveLength(8);
    expect(screen.getByTestId("news-load-more").textContent).toBe("Load More...");
    fireEvent.click(screen.getByTestId("news-load-more"));
    expect(cards()).toHaveLength(9);
    expect(screen.queryByTestId("news-load-more")).toBeNull();
  });

  it("shows exactly four articles without the control", async () => {
    serveNews([1, 2, 3, 4].map((id) => article(id)));
    show("/");
    await settle();
    expect(cards()).toHaveLength(4);
    expect(screen.queryByTestId("news-load-more")).toBeNull();
  });

  it("cards: badge, relative time (none without a date), title, author, banner by id, link", async () => {
    serveNews([article(7), article(12, { createdAt: undefined, title: "<b>Undated</b>" })]);
    show("/");
    await settle();
    const seven = screen.getByTestId("news-card-7");
    expect(seven.getAttribute("href")).toBe("/news/7");
    expect(seven.querySelector("[data-testid=news-badge]")!.textContent).toBe("Update");
    expect(seven.querySelector("[data-testid=news-when]")!.textContent).toBe("3 hours ago");
    expect(seven.textContent).toContain("by: Vornhold Team");
    const twelve = screen.getByTestId("news-card-12");
    expect(twelve.querySelector("[data-testid=news-when]")).toBeNull();
    expect(twelve.textContent).toContain("<b>Undated</b>");
    const bannerOf = (card: HTMLElement) => (card.firstElementChild as HTMLElement).style.backgroundImage;
    expect(bannerOf(seven)).toContain(bannerImages[0].image);
    expect(bannerOf(twelve)).toContain(bannerImages[5].image);
  });

  it("says so when there is no news instead of showing an empty tab", async () => {
    serveNews([]);
    show("/");
    await settle();
    expect(cards()).toEqual([]);
    expect(screen.getByTestId("news-empty").textContent).toBe("No news yet.");
    expect(screen.queryByTestId("news-load-more")).toBeNull();
  });

  it("shows a failed index as the error text", async () => {
    community.on("GET", "/api/news", { status: 500, body: "" });
    show("/");
    await settle();
    expect(screen.getByText(/^An error has occurred/).textContent).toBe(
      "An error has occurred: Error: HTTP 500: Failed to fetch http://127.0.0.1:8780/api/news",
    );
  });
});

describe("sanitising article HTML", () => {
  it.each([
    ["a script", "<p>hi</p><script>alert(1)</script>", "<p>hi</p>"],
    ["an event handler", '<img src="a.png" onerror="alert(1)">', '<img src="a.png">'],
    ["a javascript: link", '<a href="javascript:alert(1)">x</a>', '<a target="_blank" rel="noreferrer noopener nofollow">x</a>'],
    ["a stylesheet", "<style>body{display:none}</style><p>x</p>", "<p>x</p>"],
    ["a form", '<form action="https://evil.example/"><input name="password"></form>', '<input name="password">'],
    ["an iframe", '<iframe src="https://evil.example/"></iframe>ok', "ok"],
    ["a link", '<a href="https://vornhold2.net/" target="_self">site</a>', '<a href="https://vornhold2.net/" target="_blank" rel="noreferrer noopener nofollow">site</a>'],
  ])("removes or tames %s", (_name, dirty, clean) => {
    expect(sanitizeHtml(dirty)).toBe(clean);
  });
});

describe("article page", () => {
  const HOSTILE = [
    "# Patch notes",
    "",
    "Read the [notes](https://vornhold2.net/notes) or [the forum](/forum/7).",
    "",
    "![Keep](/img/news/1.png)",
    "",
    '<div><script>window.__pwned = 1</script><img src="https://cdn.example/x.png" onerror="window.__pwned = 2">',
    '<a href="javascript:window.__pwned = 3">gallery</a><style>body { display: none }</style></div>',
  ].join("\n");

  it("renders the Markdown safely: no script, links open outside, images through the image cache", async () => {
    serveNews([article(3, { content: HOSTILE })]);
    const router = show("/news/3");
    await settle();
    expect(screen.getByTestId("news-article").querySelector("header h1")!.textContent).toBe("Article 3");
    const body = screen.getByTestId("article-body");
    expect(body.querySelector("h1")!.textContent).toBe("Patch notes");
    expect(body.querySelectorAll("script, style").length).toBe(0);
    expect([...body.querySelectorAll("*")].some((e) => [...e.attributes].some((a) => a.name.startsWith("on")))).toBe(false);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();

    const links = [...body.querySelectorAll("a")];
    expect(links.map((a) => [a.getAttribute("href"), a.target, a.rel])).toEqual([
      ["https://vornhold2.net/notes", "_blank", "noreferrer noopener nofollow"],
      ["/forum/7", "_blank", "noreferrer noopener nofollow"],
      [null, "_blank", "noreferrer noopener nofollow"],
    ]);
    for (const a of links) fireEvent.click(a);
    const opened = community.bridge.calls.filter((c) => c.name === "shell.open").map((c) => c.args.url);
    expect(opened).toEqual(["https://vornhold2.net/notes", "http://127.0.0.1:8780/forum/7"]);
    expect(router.state.location.pathname).toBe("/news/3");

    expect(community.imageFetches().sort()).toEqual(["http://127.0.0.1:8780/img/news/1.png", "https://cdn.example/x.png"]);
    expect([...body.querySelectorAll("img")].map((i) => i.getAttribute("src")?.startsWith("blob:"))).toEqual([true, true]);
  });

  it("shows the author, the date, and goes back with RETURN", async () => {
    serveNews([article(5)]);
    const router = show("/news/5");
    await settle();
    expect(screen.getByTestId("article-author").textContent).toBe("Vornhold Team");
    expect(screen.getByTestId("news-when").textContent).toBe("3 hours ago");
    expect(screen.getByTestId("news-article").style.getPropertyValue("--article-tint")).toBe(bannerImages[4].color);
    fireEvent.click(screen.getByRole("button", { name: "RETURN" }));
    await settle();
    expect(router.state.location.pathname).toBe("/");
  });

  it("shows no date for an article without one", async () => {
    serveNews([article(5, { createdAt: undefined })]);
    show("/news/5");
    await settle();
    expect(screen.getByTestId("news-article")).toBeTruthy();
    expect(screen.queryByTestId("news-when")).toBeNull();
  });

  it.each([
    ["/news/42", "An error has occurred: Error: Article 42 not found"],
    ["/news/abc", "An error has occurred: Error: Article abc not found"],
  ])("%s shows the not-found error", async (path, text) => {
    serveNews([article(5)]);
    show(path);
    await settle();
    expect(screen.getByText(/^An error has occurred/).textContent).toBe(text);
  });
});
