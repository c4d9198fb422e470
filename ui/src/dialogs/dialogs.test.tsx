import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { FakeBridge } from "../shell/fakeBridge";
import { shellCalls } from "../test/bridge";
import { ConfirmDialog, showConfirmDialog } from "./ConfirmDialog";
import { DialogHost } from "./DialogHost";
import { closeDialog, openDialog, useDialogStore } from "./dialogStore";
import { showErrorDialog } from "./ErrorDialog";
import { NoticeBody } from "./NoticeBody";
import { showNoticeDialog } from "./NoticeDialog";

let bridge: FakeBridge;

beforeEach(() => {
  useDialogStore.setState({ open: false, content: null, props: {}, output: undefined, opener: null });
  bridge = new FakeBridge().install();
  render(<DialogHost />);
});

const dialog = () => screen.queryByRole("dialog");
const button = (key: string, ns: string) => screen.getByRole("button", { name: i18n.t(key, { ns }) });
const logged = () => shellCalls(bridge, "log.write").map((c) => c.args.message);

describe("focus", () => {
  it("goes back to the control that opened the dialog, also after one dialog handed over to another", async () => {
    render(<button type="button">Open</button>);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    const first = showConfirmDialog("First", "One");
    await act(async () => {});
    expect(dialog()!.contains(document.activeElement)).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Confirm" }));
    await expect(first).resolves.toBe(true);
    // The caller opens the next dialog while the focus is still in the closing one.
    const second = showConfirmDialog("Second", "Two");
    await act(async () => {});
    expect(dialog()!.textContent).toContain("Two");
    fireEvent.keyDown(dialog()!, { key: "Escape" });
    await expect(second).resolves.toBe(false);
    expect(dialog()).toBeNull();
    // The focus moves back once the closed dialog has let go of it.
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });
});

describe("showConfirmDialog", () => {
  it("answers true only for the confirm button", async () => {
    let answer = showConfirmDialog("Uninstall", "Sure?", "Remove");
    await act(async () => {});
    expect(dialog()?.textContent).toContain("Sure?");
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await expect(answer).resolves.toBe(true);
    expect(dialog()).toBeNull();

    answer = showConfirmDialog("Uninstall", "Sure?");
    await act(async () => {});
    fireEvent.click(button("cancel", "common"));
    await expect(answer).resolves.toBe(false);
  });

  it("answers false on Escape and ignores presses on the overlay", async () => {
    const answer = showConfirmDialog("Title", "Message");
    // The dialog starts watching outside presses a moment after it opens.
    await act(() => new Promise((r) => setTimeout(r, 10)));
    const overlay = document.querySelector("[data-state=open]:not([role=dialog])")!;
    await userEvent.click(overlay);
    expect(dialog()).not.toBeNull();

    fireEvent.keyDown(dialog()!, { key: "Escape" });
    await expect(answer).resolves.toBe(false);
    expect(dialog()).toBeNull();
  });
});

describe("one dialog at a time", () => {
  it("does not show or queue a second dialog, whose caller gets no output at once", async () => {
    const first = openDialog(ConfirmDialog, { title: "First", message: "one" });
    const second = openDialog(ConfirmDialog, { title: "Second", message: "two" });
    await expect(second).resolves.toBeUndefined();
    await act(async () => {});
    expect(dialog()?.textContent).toContain("First");
    expect(screen.queryByText("Second")).toBeNull();

    act(() => closeDialog("done"));
    await expect(first).resolves.toBe("done");
    expect(dialog()).toBeNull();
  });

  it("still logs an error whose dialog could not be shown", async () => {
    void openDialog(ConfirmDialog, { title: "Busy", message: "" });
    await showErrorDialog(new Error("second failure"));
    expect(logged()).toHaveLength(1);
    expect(JSON.parse(logged()[0] as string)).toMatchObject({ name: "Error", message: "second failure" });
    expect(screen.queryByText("second failure")).toBeNull();
  });
});

describe("ErrorDialog", () => {
  it.each([
    [new Error("disk full"), "disk full"],
    ["Failed to download `x`.\nConnection reset", "Failed to download `x`.\nConnection reset"],
    [{ code: 5 }, '{"code":5}'],
  ])("shows %j as %j and logs it once", async (error, text) => {
    const closed = showErrorDialog(error);
    await act(async () => {});
    expect(dialog()!.querySelector("pre")!.textContent).toBe(text);
    // An error alone is no notice: nothing takes the focus from its button.
    expect(screen.queryByRole("region")).toBeNull();
    expect(logged()).toHaveLength(1);

    fireEvent.click(button("okay", "dialogs"));
    await expect(closed).resolves.toBeUndefined();
    expect(logged()).toHaveLength(1);
  });
});

describe("a notice read from its start", () => {
  const body = (
    <NoticeBody
      lists={[{ lead: "These files stayed:", items: Array.from({ length: 40 }, (_, i) => `data/file${i}.dat`), hint: "Remove them." }]}
    />
  );

  it.each([
    ["a notice", () => showNoticeDialog("Some Files Were Kept", body), "Some Files Were Kept"],
    ["an error with the files it moved", () => showErrorDialog("HTTP status 500", body), i18n.t("error_title", { ns: "dialogs" })],
  ])("%s opens with the focus on its text, so that Enter does not close it unread", async (_name, show, title) => {
    const user = userEvent.setup();
    const closed = show();
    await act(async () => {});
    // The text is a region named by the title; the button row stays outside it, below.
    const text = screen.getByRole("region", { name: title });
    const okay = button("okay", "dialogs");
    expect(document.activeElement).toBe(text);
    expect(text.contains(okay)).toBe(false);
    expect(text.textContent).toContain("data/file39.dat");

    await user.keyboard("{Enter}");
    expect(dialog()).not.toBeNull();
    await user.tab();
    expect(document.activeElement).toBe(okay);
    await user.keyboard("{Enter}");
    await expect(closed).resolves.toBeUndefined();
    expect(dialog()).toBeNull();
  });
});
