import { beforeEach, describe, expect, it } from "vitest";
import type { ModManifest } from "../../api";
import { closeDialog, NoticeDialog } from "../../dialogs";
import { settle } from "../../test/gameBridge";
import { ctx, dialog, fake, startFlowTest, store } from "../../test/modFlows";
import { installed, modFile, seed } from "../../test/modsBridge";
import { EditFileDialog } from "../modDialogs";
import { editModFile } from "./editFile";

beforeEach(startFlowTest);

describe("editing a mod's XML file", () => {
  const mod = installed({ id: "m", loadOrder: 2, files: [modFile("cfg.xml")] });

  it("reads it, writes the edit, copies it over the active file and records the new hash", async () => {
    seed("latest", [mod]);
    fake.contents["m/cfg.xml"] = "<a/>";
    const flow = editModFile(ctx, mod, mod.files[0]);
    await settle();
    expect(dialog().content).toBe(EditFileDialog);
    expect(dialog().props).toMatchObject({ filename: "cfg.xml", content: "<a/>", wide: true });
    closeDialog("<a b='1'/>");
    await flow;
    expect(fake.calls("write_mod_file_content")[0].args).toEqual({
      profile: "latest",
      modId: "m",
      filename: "cfg.xml",
      content: "<a b='1'/>",
      loadOrder: 2,
      isEnabled: true,
    });
    expect(fake.calls("enable_mod_file")[0].args).toEqual({ profile: "latest", modId: "m", filename: "cfg.xml", loadOrder: 2 });
    expect(store().getMod("latest", "m")!.files[0]).toMatchObject({ hash: "hash-of-10", modified: true });
    expect(fake.calls("save_mod_manifest")).toHaveLength(1);
  });

  it("keeps the new hash when the copy to the game fails, and shows why", async () => {
    seed("latest", [mod]);
    fake.failures.enable_mod_file = "Failed to copy mod file 'cfg.xml' to game folder.";
    const flow = editModFile(ctx, mod, mod.files[0]);
    await settle();
    closeDialog("<edited/>");
    await flow;
    await settle();
    expect(store().getMod("latest", "m")!.files[0]).toMatchObject({ hash: "hash-of-9", modified: true });
    expect(fake.calls("save_mod_manifest")).toHaveLength(1);
    expect(dialog().props.error).toBe("Failed to copy mod file 'cfg.xml' to game folder.");
  });

  // The answer is the hash alone, or the hash beside what the write told: the record
  // keeps the hash text either way.
  it.each([
    ["nothing is told beside it", undefined],
    ["a notice comes beside it", "The file that 'cfg.xml' replaced is back as 'cfg.xml.original'."],
  ])("records the answered hash text when %s", async (_, notice) => {
    seed("latest", [mod]);
    if (notice !== undefined) fake.notices.write_mod_file_content = notice;
    const flow = editModFile(ctx, mod, mod.files[0]);
    await settle();
    closeDialog("<edited/>");
    await settle();
    if (notice !== undefined) {
      expect(dialog().content).toBe(NoticeDialog); // what was told, once the edit is saved
      closeDialog();
    }
    await flow;
    expect(store().getMod("latest", "m")!.files[0].hash).toBe("hash-of-9");
    const saved = fake.calls("save_mod_manifest")[0].args.manifest as ModManifest;
    expect(saved.mods[0].files[0].hash).toBe("hash-of-9");
  });

  it("closing the editor writes nothing", async () => {
    seed("latest", [mod]);
    const flow = editModFile(ctx, mod, mod.files[0]);
    await settle();
    closeDialog();
    await flow;
    expect(fake.calls("write_mod_file_content")).toHaveLength(0);
    expect(store().getMod("latest", "m")).toEqual(mod);
  });
});
