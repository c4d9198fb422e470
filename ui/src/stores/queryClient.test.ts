import { persistQueryClientRestore } from "@tanstack/react-query-persist-client";
import { afterEach, describe, expect, it } from "vitest";
import { queryClient, queryPersistOptions } from "./queryClient";

const HOUR = 60 * 60 * 1000;

function storedCache(ageMs: number) {
  const now = Date.now();
  return JSON.stringify({
    buster: "",
    timestamp: now - ageMs,
    clientState: {
      mutations: [],
      queries: [
        {
          queryKey: ["News"],
          queryHash: '["News"]',
          state: {
            data: ["article"],
            dataUpdateCount: 1,
            dataUpdatedAt: now - ageMs,
            error: null,
            errorUpdateCount: 0,
            errorUpdatedAt: 0,
            fetchFailureCount: 0,
            fetchFailureReason: null,
            fetchMeta: null,
            isInvalidated: false,
            status: "success",
            fetchStatus: "idle",
          },
        },
      ],
    },
  });
}

afterEach(() => queryClient.clear());

describe("the persisted query cache", () => {
  it.each([
    [23 * HOUR, ["article"]],
    [25 * HOUR, undefined],
  ])("stored %i ms ago restores as %j", async (age, expected) => {
    localStorage.setItem("REACT_QUERY_OFFLINE_CACHE", storedCache(age));
    await persistQueryClientRestore({ queryClient, ...queryPersistOptions });
    expect(queryClient.getQueryData(["News"])).toEqual(expected);
    if (expected === undefined) expect(localStorage.getItem("REACT_QUERY_OFFLINE_CACHE")).toBeNull();
  });
});
