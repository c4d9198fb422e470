import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { DialogHost, useDialogStore } from "../dialogs";
import { FakeBridge } from "../shell/fakeBridge";
import type { ModsNoticeLine } from "../api";
import {
  showAlreadyInstalledDialog,
  showEditFileDialog,
  showFileConflictDialog,
  showGameFilesNotice,
  showModifiedFilesDialog,
  showRemoveModDialog,
} from "./modDialogs";

const HOSTILE = `<img src=x onerror="window.hit=1">&amp;`;

beforeEach(() => {
  useDialogStore.setState({ open: false, content: null, props: {}, output: undefined });
  new FakeBridge().facility("log", "write", () => null).install();
  render(<DialogHost />);
});

const dialog = () => screen.getByRole("dialog");
const opened = () => act(async () => {});
const press = (name: string) => fireEvent.click(within(dialog()).getByRole("button", { name }));

describe("mod names in markup texts", () => {
  it("stay text: bold in the removal question, never markup of their own", async () => {
    const answer = showRemoveModDialog(HOSTILE, 3);
    await opened();
    const strong = dialog().querySelector("strong")!;
    expect(strong.textContent).toBe(HOSTILE);
    expect(dialog().querySelector("img")).toBeNull();
    expect(dialog().textContent).toContain("Also delete 3 mod file(s) from disk");
    press("Cancel");
    await expect(answer).resolves.toBeNull();
  });

  it("stay text in the already-installed notice, the modified-files warning and the editor's title", async () => {
    void showAlreadyInstalledDialog(HOSTILE, `${HOSTILE}2`);
    await opened();
    expect([...dialog().querySelectorAll("strong")].map((s) => s.textContent)).toEqual([HOSTILE, `${HOSTILE}2`]);
    expect(dialog().querySelector("img")).toBeNull();
    press("OK");
    await opened();

    void showModifiedFilesDialog(HOSTILE, ["a.xml"]);
    await opened();
    expect(dialog().querySelector("strong")!.textContent).toBe(HOSTILE);
    press("Cancel");
    await opened();

    void showEditFileDialog(`${HOSTILE}.xml`, "x");
    await opened();
    expect(dialog().querySelector("code")!.textContent).toBe(`${HOSTILE}.xml`);
    expect(dialog().querySelector("img")).toBeNull();
  });
});

describe("removing an imported mod", () => {
  it.each([
    [false, "remove-only"],
    [true, "delete-files"],
  ])("with the box ticked %s answers %s", async (tick, expected) => {
    const answer = showRemoveModDialog("Group", 2);
    await opened();
    const box = within(dialog()).getByRole("checkbox");
    expect((box as HTMLInputElement).checked).toBe(false);
    if (tick) fireEvent.click(box);
    press("Remove");
    await expect(answer).resolves.toBe(expected);
  });

  it("dismissed with Escape answers nothing", async () => {
    const answer = showRemoveModDialog("Group", 2);
    await opened();
    fireEvent.keyDown(dialog(), { key: "Escape" });
    await expect(answer).resolves.toBeNull();
  });
});

describe("modified files", () => {
  it.each([
    [["a.xml"], "the following file:"],
    [["a.xml", "b.xml"], "the following file(s):"],
  ])("lists %j; only Remove Anyway confirms", async (names, wording) => {
    let answer = showModifiedFilesDialog("Mod", names);
    await opened();
    expect(dialog().textContent).toContain(wording);
    expect([...dialog().querySelectorAll("li")].map((li) => li.textContent)).toEqual(names);
    press("Remove Anyway");
    await expect(answer).resolves.toBe(true);

    answer = showModifiedFilesDialog("Mod", names);
    await opened();
    press("Cancel");
    await expect(answer).resolves.toBe(false);
  });
});

describe("file conflicts", () => {
  it.each([
    [["ui.xml"], "The following file already existed", "this file"],
    [["ui.xml", "chat.xml"], "The following files already existed", "these files"],
  ])("names %j one per line", async (files, lead, hint) => {
    const answer = showFileConflictDialog(files);
    await opened();
    expect(dialog().textContent).toContain(lead);
    expect(dialog().textContent).toContain(hint);
    expect(screen.getByTestId("conflict-files").textContent).toBe(files.join("\n"));
    press("OK");
    await expect(answer).resolves.toBeUndefined();
  });
});

describe("the file editor", () => {
  const editor = () => screen.getByTestId("file-editor") as HTMLTextAreaElement;
  const status = () => screen.getByTestId("editor-status").textContent;
  const save = () => within(dialog()).getByRole("button", { name: "Save" });

  it("saves only a changed text, by button or Ctrl+S", async () => {
    const answer = showEditFileDialog("cfg.xml", "<a/>");
    await opened();
    expect(editor().value).toBe("<a/>");
    expect(status()).toBe("No changes");
    expect((save() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(editor(), { key: "s", ctrlKey: true });
    expect(useDialogStore.getState().open).toBe(true);

    fireEvent.change(editor(), { target: { value: "<b/>" } });
    expect(status()).toBe("Unsaved changes");
    expect((save() as HTMLButtonElement).disabled).toBe(false);
    fireEvent.change(editor(), { target: { value: "<a/>" } });
    expect(status()).toBe("No changes");

    fireEvent.change(editor(), { target: { value: "<c/>" } });
    fireEvent.keyDown(editor(), { key: "s", metaKey: true });
    await expect(answer).resolves.toBe("<c/>");
  });

  it("Tab puts a tab character in place of the selection and keeps the focus", async () => {
    void showEditFileDialog("cfg.xml", "ab-cd");
    await opened();
    editor().focus();
    editor().setSelectionRange(2, 3);
    fireEvent.keyDown(editor(), { key: "Tab" });
    expect(editor().value).toBe("ab\tcd");
    expect(editor().selectionStart).toBe(3);
    expect(document.activeElement).toBe(editor());
    expect(status()).toBe("Unsaved changes");
  });

  it.each([
    ["Cancel", null],
    ["Escape", null],
  ])("closed by %s answers nothing", async (how, expected) => {
    const answer = showEditFileDialog("cfg.xml", "<a/>");
    await opened();
    fireEvent.change(editor(), { target: { value: "<b/>" } });
    if (how === "Escape") fireEvent.keyDown(dialog(), { key: "Escape" });
    else press("Cancel");
    await expect(answer).resolves.toBe(expected);
  });

  it("an emptied file is not saved", async () => {
    const answer = showEditFileDialog("cfg.xml", "<a/>");
    await opened();
    fireEvent.change(editor(), { target: { value: "" } });
    fireEvent.click(save());
    await expect(answer).resolves.toBeNull();
  });
});

describe("what the mods commands told about the player's files", () => {
  const told: ModsNoticeLine[] = [{ kind: "stray", name: "ui.xml", as: ".ui.xml.aside-1", folder: "game", text: "…" }];

  it("waits for a dialog that shows, then opens with the focus on its text", async () => {
    void showRemoveModDialog("HD Textures", 1);
    await opened();
    const notice = showGameFilesNotice(told);
    await opened();
    expect(dialog().textContent).not.toContain(".ui.xml.aside-1");
    press("Cancel");
    await opened();
    expect(document.activeElement).toBe(within(dialog()).getByRole("region", { name: "About Your Game Files" }));
    expect(dialog().textContent).toContain(".ui.xml.aside-1 (ui.xml)");
    press("Okay");
    await expect(notice).resolves.toBeUndefined();
  });

  it("read beside a refused download, opens with the focus on its text", async () => {
    void showAlreadyInstalledDialog("HD Textures", "My Textures", undefined, told);
    await opened();
    expect(document.activeElement).toBe(within(dialog()).getByRole("region", { name: "Already Installed" }));
  });
});
