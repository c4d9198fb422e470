import { describe, expect, it } from "vitest";
import { appRouter } from "./routes";

describe("the browser router", () => {
  it("treats the launcher's start page as the root route", () => {
    window.history.replaceState(null, "", "/index.html?from=start#top");
    const router = appRouter();
    expect(window.location.pathname + window.location.search + window.location.hash).toBe("/?from=start#top");
    const { matches } = router.state;
    expect(matches[matches.length - 1].route.index).toBe(true);
  });
});
