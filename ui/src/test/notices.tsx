// Reads a notice's body as the player sees it: the paragraph read first, each list
// with the sentence over it and the advice under it, and the lines told as they came.
import { render } from "@testing-library/react";
import type { ReactNode } from "react";

export interface ReadNotice {
  first: string | null;
  lists: { lead: string; items: string[]; hint?: string }[];
  rest: string[];
}

export function readNotice(message: ReactNode): ReadNotice {
  const { container, unmount } = render(<>{message}</>);
  const body = container.querySelector("[data-testid=notice-body]");
  if (!body) throw new Error(`no notice body in ${container.innerHTML}`);
  const children = [...body.children];
  const first = children[0]?.tagName === "P" ? children.shift()!.textContent : null;
  const lists = children
    .filter((c) => c.querySelector("ul"))
    .map((group) => {
      const hint = group.querySelector("ul ~ p")?.textContent;
      return {
        lead: group.querySelector("p")?.textContent ?? "",
        items: [...group.querySelectorAll("ul > li")].map((li) => li.textContent ?? ""),
        ...(hint !== undefined ? { hint } : {}),
      };
    });
  const rest = [...body.querySelectorAll("[data-testid=notice-told] > p")].map((p) => p.textContent ?? "");
  unmount();
  return { first, lists, rest };
}
