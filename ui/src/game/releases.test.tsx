import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import i18n from "../i18n";
import { GameState, useGameState, useGameStateStore } from "./gameState";
import {
  channelChangelogUrlFor,
  channelDisplayName,
  channelForProfile,
  changelogUrlFor,
  installerAssetFor,
  manifestUrlFor,
  profileForChannel,
  RELEASE_CHANNELS,
  releaseFor,
  useRelease,
} from "./releases";

const M = "http://127.0.0.1:8781";

describe("release channels", () => {
  it.each([
    ["stable", "latest"],
    ["nightly", "beta"],
    ["legacy", "legacy"],
    ["latest", undefined],
    ["Stable", undefined],
    ["toString", undefined],
  ])("profileForChannel(%s) is %s", (channel, profile) => expect(profileForChannel(channel)).toBe(profile));

  it.each([
    ["latest", "stable"],
    ["beta", "nightly"],
    ["legacy", "legacy"],
    ["other", "other"],
  ])("channelForProfile(%s) is %s", (profile, channel) => expect(channelForProfile(profile)).toBe(channel));

  it("defines the channels in the order stable, legacy, nightly with their master-server paths", () => {
    expect(Object.keys(RELEASE_CHANNELS)).toEqual(["stable", "legacy", "nightly"]);
    const legacy = RELEASE_CHANNELS.legacy;
    expect(legacy.version_url).toBe(`${M}/wb6/i686/legacy/version.txt`);
    expect(legacy.assets).toEqual([
      { name: "Vornhold2CEInstall.exe", download_url: `${M}/wb6/i686/legacy/Vornhold2-2.1.1.1-windows-installer.exe` },
      { name: "Vornhold2CE.tar.gz", download_url: `${M}/lr1/x86_64/legacy/Vornhold2CE.tar.gz` },
    ]);
    const beta = releaseFor("nightly");
    expect(beta.channel).toBe("nightly");
    expect(manifestUrlFor(beta, "Linux")).toBe(`${M}/lr1/x86_64/beta/manifest.json`);
    expect(manifestUrlFor(beta, "Darwin")).toBe(`${M}/wb6/i686/beta/manifest.json`);
    expect(channelChangelogUrlFor(beta, "Windows_NT")).toBe(`${M}/wb6/i686/beta/change_log.txt`);
    expect(changelogUrlFor(beta, "Linux")).toBe(`${M}/lr1/x86_64/change_log.txt`);
    expect(manifestUrlFor(beta, "Haiku")).toBeUndefined();
  });

  it.each([
    ["Linux", `${M}/lr1/x86_64/latest/Vornhold2CE.tar.gz`],
    ["Windows_NT", `${M}/wb6/i686/latest/Vornhold2CEInstall.exe`],
    ["Darwin", `${M}/wb6/i686/latest/Vornhold2CEInstall.exe`],
  ])("installerAssetFor %s", (os, url) => expect(installerAssetFor(releaseFor("stable"), os)).toBe(url));

  it("refuses any other system naming it and the release", () => {
    expect(() => installerAssetFor(releaseFor("nightly"), "FreeBSD")).toThrow(
      'Platform "FreeBSD" is not supported for release "beta"!',
    );
  });

  it("useRelease answers the same object every time, without loading", () => {
    const { result, rerender } = renderHook(() => useRelease("legacy"));
    const first = result.current;
    rerender();
    expect(result.current).toBe(first);
    expect(first).toMatchObject({ error: null, isLoading: false, isSuccess: true });
    expect(first.data?.tag_name).toBe("legacy");
  });

  it("display names are translated; other values are looked up as they are", async () => {
    expect(["stable", "nightly", "legacy", "custom"].map(channelDisplayName)).toEqual([
      "Community Edition",
      "Beta Test Client",
      "Legacy Client",
      "custom",
    ]);
    await act(() => i18n.changeLanguage("de"));
    expect(channelDisplayName("stable")).toBe(i18n.t("community_edition", { ns: "launch" }));
    await act(() => i18n.changeLanguage("en"));
  });
});

describe("game state store", () => {
  it("without a key reads LOADING and ignores writes", () => {
    useGameStateStore.setState({ states: {} });
    const { result } = renderHook(() => useGameState(undefined));
    expect(result.current[0]).toBe(GameState.LOADING);
    act(() => result.current[1](GameState.ERROR));
    expect(result.current[0]).toBe(GameState.LOADING);
    expect(useGameStateStore.getState().states).toEqual({});
  });

  it("two hooks for one release always read one state", () => {
    useGameStateStore.setState({ states: {} });
    const a = renderHook(() => useGameState("Community Edition-stable"));
    const b = renderHook(() => useGameState("Community Edition-stable"));
    expect(a.result.current[0]).toBeUndefined();
    act(() => a.result.current[1](GameState.PLAYING));
    expect(b.result.current[0]).toBe(GameState.PLAYING);
  });
});
