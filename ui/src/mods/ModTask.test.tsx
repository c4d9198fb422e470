import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { siteUrl } from "../api";
import { ErrorDialog } from "../dialogs";
import { channelIcons } from "../game/channelImages";
import { cancelQueuedTask, enqueueTask, taskQueue } from "../tasks/queue";
import { settle } from "../test/gameBridge";
import { dialog, fake, startFlowTest, throughDownload } from "../test/modFlows";
import { ModTask } from "./ModTask";

beforeEach(startFlowTest);

describe("mod task", () => {
  it("downloads from the web service, unpacks and hashes every file; a failed hash is left empty", async () => {
    const finished = vi.fn();
    const task = new ModTask("latest", 1, "crimson-hud", "Crimson HUD", "Ann Vale", "1.1", 102, "downloads/crimson-hud/1.1.zip", "crimson-hud-1.1.zip", finished);
    expect(task.localModId).toBe("crimson-hud");
    enqueueTask(task);
    await settle();
    expect(fake.calls("download_mod_file")[0].args).toEqual({
      profile: "latest",
      modId: "crimson-hud",
      url: `${siteUrl}/downloads/crimson-hud/1.1.zip`,
      filename: "crimson-hud-1.1.zip",
    });
    fake.finishDownload();
    await settle();
    expect(fake.calls("extract_mod_package")[0].args).toEqual({ profile: "latest", modId: "crimson-hud", archiveFilename: "crimson-hud-1.1.zip" });
    expect(fake.calls("hash_file").map((c) => c.args.path)).toEqual([
      "/mods/latest/crimson-hud/.incoming/files/resources_hud.qvz",
      "/mods/latest/crimson-hud/.incoming/files/hud.xml",
      "/mods/latest/crimson-hud/.incoming/files/readme.txt",
    ]);
    expect(task.extractedFiles).toEqual([
      { filename: "resources_hud.qvz", hash: "h-hud-11", type: "qvz", enabled: true, size: 100 },
      { filename: "hud.xml", hash: "h-xml-11", type: "xml", enabled: true, size: 100 },
      { filename: "readme.txt", hash: "", type: "other", enabled: true, size: 100 },
    ]);
    expect(finished).toHaveBeenCalledOnce();
    expect(dialog().open).toBe(false);
  });

  it("keeps a download path that starts with a slash as it is", async () => {
    enqueueTask(new ModTask("beta", 1, "crimson-hud", "Crimson HUD", "Ann Vale", "1.1", 102, "/downloads/crimson-hud/1.1.zip", "x.zip"));
    await settle();
    expect(fake.calls("download_mod_file")[0].args.url).toBe(`${siteUrl}/downloads/crimson-hud/1.1.zip`);
  });

  it("cancelled while downloading: the cancel callback, no error, nothing unpacked", async () => {
    const seen: string[] = [];
    const task = new ModTask("latest", 1, "crimson-hud", "Crimson HUD", "Ann Vale", "1.1", 102, "downloads/crimson-hud/1.1.zip", "x.zip", () => seen.push("finish"));
    task.onError = () => seen.push("error");
    task.onCancel = () => seen.push("cancel");
    enqueueTask(task);
    await settle();
    cancelQueuedTask(task);
    await settle();
    expect(fake.calls("cancel_task")).toHaveLength(1);
    expect(seen).toEqual(["cancel"]);
    expect(fake.calls("extract_mod_package")).toHaveLength(0);
    expect(dialog().open).toBe(false);
    expect(taskQueue.tasks.size).toBe(0);
  });

  it("a failed unpack fails the task once, through the queue's error dialog", async () => {
    fake.failures.extract_mod_package = "Failed to extract archive: broken";
    const errors: unknown[] = [];
    const task = new ModTask("latest", 1, "crimson-hud", "Crimson HUD", "Ann Vale", "1.1", 102, "downloads/crimson-hud/1.1.zip", "x.zip");
    task.onError = (e) => errors.push(e);
    enqueueTask(task);
    await throughDownload(Promise.resolve());
    expect(errors).toEqual(["Failed to extract archive: broken"]);
    expect(dialog().content).toBe(ErrorDialog);
    expect(fake.calls("hash_file")).toHaveLength(0);
  });

  it.each([
    ["beta", channelIcons.nightly, "Beta Test Client"],
    ["nightly", channelIcons.nightly, "Beta Test Client"],
    ["latest", channelIcons.stable, "Community Edition"],
    ["legacy", channelIcons.legacy, "Legacy Client"],
    ["other", channelIcons.stable, "other"],
  ])("shows a task for %s with its channel's icon and name", (profile, icon, name) => {
    const task = new ModTask(profile as never, 1, "crimson-hud", "Crimson HUD", "Ann Vale", "1.1", 102, "d", "f");
    const { container } = render(<>{task.getQueueEntry(false)}</>);
    expect(screen.getByText(`${name} \u2014 Crimson HUD`)).toBeTruthy();
    expect(screen.getByText("by Ann Vale")).toBeTruthy();
    expect(screen.getByText("Mod")).toBeTruthy();
    expect(screen.getByText("Install")).toBeTruthy();
    expect(container.querySelector("img")!.getAttribute("src")).toBe(icon);
  });
});
