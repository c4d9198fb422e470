import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import i18n from "../i18n";
import { bannerImageFor, bannerImages } from "./bannerImages";
import { Button, ButtonColor } from "./Button";
import { MarkupText, markupText } from "./MarkupText";
import { DropdownItem, SplitButton } from "./SplitButton";
import { Tooltip } from "./Tooltip";

describe("Button", () => {
  it.each([
    [35, "inset(0 65% 0 0)"],
    [100, "inset(0 0% 0 0)"],
    [0, "inset(0 0% 0 0)"],
    [undefined, "inset(0 0% 0 0)"],
  ])("with progress %s clips its colour to %s", (progress, clip) => {
    render(<Button progress={progress}>Go</Button>);
    expect(screen.getByTestId("button-colour").style.clipPath).toBe(clip);
  });

  it.each([
    [ButtonColor.GREEN, "var(--button-green)"],
    [ButtonColor.RED, "var(--button-red)"],
    [ButtonColor.BLACK, "transparent"],
    [undefined, "var(--button-blue)"],
    [42 as ButtonColor, "var(--button-blue)"],
  ])("colour %s paints %s", (color, background) => {
    render(<Button color={color}>Go</Button>);
    expect(screen.getByTestId("button-colour").style.background).toBe(background);
  });
});

describe("bannerImageFor", () => {
  it.each([
    [1, 1],
    [6, 6],
    [7, 1],
    [12, 6],
    [13, 1],
    ["8", 2],
    [0, 6],
    [-1, 5],
    [2.7, 2],
    [Number.NaN, 1],
  ])("id %s gets banner %i", (id, n) => {
    expect(bannerImageFor(id)).toBe(bannerImages[n - 1]);
  });
});

describe("markup texts", () => {
  it("escape inserted values so they cannot add markup", () => {
    i18n.addResource("en", "dialogs", "test_markup", "Remove <strong>{{modName}}</strong>?");
    const evil = `<img src=x onerror="alert(1)">&'`;
    expect(markupText("test_markup", { modName: evil })).toBe(
      "Remove <strong>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;&#39;</strong>?",
    );

    const { container } = render(<MarkupText i18nKey="test_markup" values={{ modName: evil }} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("strong")!.textContent).toBe(evil);
  });
});

describe("SplitButton", () => {
  it.each(["en", "es", "pt"])("names its menu button in the page's language (%s)", async (language) => {
    await i18n.changeLanguage(language);
    try {
      render(<SplitButton dropdownChildren={[<DropdownItem key="a">A</DropdownItem>]}>Play</SplitButton>);
      expect(screen.getByRole("button", { name: i18n.getFixedT(language)("more_actions") })).toBeTruthy();
    } finally {
      await i18n.changeLanguage("en");
    }
  });

  it("without menu items is the button alone, the same element as with them", () => {
    const { rerender } = render(<SplitButton dropdownChildren={[<DropdownItem key="a">A</DropdownItem>]}>Play</SplitButton>);
    const button = screen.getByRole("button", { name: "Play" });
    rerender(<SplitButton>Play</SplitButton>);
    expect(screen.getAllByRole("button")).toEqual([button]);
  });
});

describe("Tooltip", () => {
  const shown = () => screen.queryByRole("tooltip");
  const show = () =>
    render(
      <>
        <button type="button">Before</button>
        <Tooltip text="Cancel">
          <button type="button">Queued</button>
        </Tooltip>
      </>,
    );
  const tabTo = (el: HTMLElement) => {
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab" });
    act(() => el.focus());
    fireEvent.keyUp(el, { key: "Tab" });
  };

  it.each([
    ["a script's focus", false, (el: HTMLElement) => act(() => el.focus())],
    ["focus after another key", false, (el: HTMLElement) => {
      fireEvent.keyDown(document.body, { key: "Enter" });
      act(() => el.focus());
    }],
    ["the Tab key's focus", true, tabTo],
  ])("%s: the tooltip opens %s", (_, opens, focus) => {
    show();
    focus(screen.getByRole("button", { name: "Queued" }));
    expect(shown() !== null).toBe(opens);
  });

  it("a script's focus right after a Tab key's focus opens nothing; a press closes what the Tab key opened", () => {
    show();
    tabTo(screen.getByRole("button", { name: "Before" }));
    act(() => screen.getByRole("button", { name: "Queued" }).focus());
    expect(shown()).toBeNull();
    tabTo(screen.getByRole("button", { name: "Before" }));
    tabTo(screen.getByRole("button", { name: "Queued" }));
    expect(shown()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Queued" }));
    expect(shown()).toBeNull();
  });
});
