import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useTipTurn, type TipTurnKey } from "./tipTurn";

function Tip({ storageKey, wanted = true }: { storageKey: TipTurnKey; wanted?: boolean }) {
  return useTipTurn(storageKey, wanted) ? <p>{storageKey}</p> : null;
}

/** The tips of a first start, mounted in the order the page happens to mount them. */
function Page({ wanted, settings = true }: { wanted: Partial<Record<TipTurnKey, boolean>>; settings?: boolean }) {
  return (
    <>
      <Tip storageKey="sign_in_tip_dismissed" wanted={wanted.sign_in_tip_dismissed ?? true} />
      <Tip storageKey="mods_tab_tip_dismissed" wanted={wanted.mods_tab_tip_dismissed ?? true} />
      {settings && <Tip storageKey="settings_tip_dismissed" wanted={wanted.settings_tip_dismissed ?? true} />}
    </>
  );
}

const shown = () => screen.queryAllByText(/_tip_dismissed$/).map((p) => p.textContent);

describe("first-run tips", () => {
  it("show one at a time in their order, the next once the shown one is put away", () => {
    const { rerender } = render(<Page wanted={{}} />);
    expect(shown()).toEqual(["mods_tab_tip_dismissed"]);
    rerender(<Page wanted={{ mods_tab_tip_dismissed: false }} />);
    expect(shown()).toEqual(["settings_tip_dismissed"]);
    rerender(<Page wanted={{ settings_tip_dismissed: false, mods_tab_tip_dismissed: false }} />);
    expect(shown()).toEqual(["sign_in_tip_dismissed"]);
    rerender(<Page wanted={{ settings_tip_dismissed: false, mods_tab_tip_dismissed: false, sign_in_tip_dismissed: false }} />);
    expect(shown()).toEqual([]);
  });

  it.each([
    [{ mods_tab_tip_dismissed: false }, true, "settings_tip_dismissed"],
    [{ mods_tab_tip_dismissed: false }, false, "sign_in_tip_dismissed"],
    [{}, false, "mods_tab_tip_dismissed"],
  ] as const)("with %o wanted and the settings tip mounted %s, %s shows", (wanted, settings, expected) => {
    render(<Page wanted={wanted} settings={settings} />);
    expect(shown()).toEqual([expected]);
  });

  it("a tip that goes away with its screen hands the turn on", () => {
    const { rerender } = render(<Page wanted={{ mods_tab_tip_dismissed: false }} />);
    expect(shown()).toEqual(["settings_tip_dismissed"]);
    rerender(<Page wanted={{ mods_tab_tip_dismissed: false }} settings={false} />);
    expect(shown()).toEqual(["sign_in_tip_dismissed"]);
    rerender(<Page wanted={{ mods_tab_tip_dismissed: false }} />);
    expect(shown()).toEqual(["settings_tip_dismissed"]);
  });
});
