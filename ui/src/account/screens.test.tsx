import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Link, RouterProvider, createMemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { clearImageCacheForTests } from "../components/imageCache";
import { DialogHost, useDialogStore } from "../dialogs";
import { routerFuture } from "../frame/routes";
import { resetAuthRuntimeForTests, useAuthStore } from "../stores/authStore";
import { FakeCommunity, sessionOf } from "../test/community";
import { AccountPage } from "./AccountPage";
import { useItemsStore } from "./itemsStore";
import { SIGN_IN_TIP_KEY, SidebarUserProfile } from "./SidebarUserProfile";

let community: FakeCommunity;

beforeEach(() => {
  resetAuthRuntimeForTests();
  clearImageCacheForTests();
  useAuthStore.setState({
    authToken: null,
    refreshToken: null,
    user: null,
    gold: null,
    msCookie: null,
    msAccountId: null,
    msPassword: null,
    savedAccounts: [],
  });
  useItemsStore.setState({ activeItems: [], storedItems: [] });
  useDialogStore.setState({ open: false, content: null, props: {}, output: undefined });
  community = new FakeCommunity();
});

afterEach(() => resetAuthRuntimeForTests());

const settle = () => act(async () => {});

function signIn(username = "Tester", extra: Record<string, unknown> = {}) {
  act(() => useAuthStore.setState({ ...sessionOf(username), ...extra }));
}

function inRouter(element: React.ReactNode, path = "/") {
  const router = createMemoryRouter(
    [
      { path: "/", element: <>{element}<div data-testid="home">home</div></> },
      { path: "/account", element: <>{element}<div data-testid="account-route">account</div></> },
    ],
    { initialEntries: [path], future: routerFuture },
  );
  render(
    <>
      <RouterProvider router={router} future={{ v7_startTransition: true }} />
      <DialogHost />
    </>,
  );
  return router;
}

describe("sidebar profile", () => {
  it("signed out: the tip until dismissed, and Sign In opens the dialog and puts the tip away", async () => {
    inRouter(<SidebarUserProfile />);
    expect(screen.getByTestId("sign-in-tip").textContent).toContain(
      "Sign in to access account features like the Rune Builder and Rune Vault.",
    );
    fireEvent.click(screen.getByTestId("sidebar-sign-in"));
    await settle();
    expect(screen.queryByTestId("sign-in-tip")).toBeNull();
    expect(localStorage.getItem(SIGN_IN_TIP_KEY)).toBe("1");
    expect(screen.getByRole("dialog").textContent).toContain("Sign In");
  });

  it("reads 'Signed in' while nothing of level, gold and points is known", async () => {
    community.on("GET", "/api/stats/Tester", { status: 500, body: "" });
    signIn();
    inRouter(<SidebarUserProfile />);
    await settle();
    expect(screen.getByTestId("profile-username").textContent).toBe("Tester");
    expect(screen.getByTestId("profile-line").textContent).toBe("Signed in");
    expect(screen.queryByTestId("level-arc")).toBeNull();
  });

  it.each([
    [26, "Level 1", 26 / 27],
    [27, "Level 2", 0],
  ])("%i experience shows %s with the ring at its share", async (exp, level, share) => {
    community.on("GET", "/api/stats/Tester", { status: 200, body: { exp, achievementPoints: 1234 } });
    signIn("Tester", { gold: 1250 });
    inRouter(<SidebarUserProfile />);
    await settle();
    expect(screen.getByTestId("profile-level").textContent).toBe(level);
    expect(screen.getByTestId("profile-gold").textContent).toBe((1250).toLocaleString());
    expect(screen.getByTestId("profile-points").textContent).toBe((1234).toLocaleString());
    expect(Number(screen.getByTestId("level-arc").getAttribute("data-progress"))).toBeCloseTo(share * 100, 6);
  });

  it("fetches the statistics again when the player changes and forgets them on sign-out", async () => {
    community
      .on("GET", "/api/stats/Tester", { status: 200, body: { exp: 500 } })
      .on("GET", "/api/stats/Rival", { status: 200, body: { exp: 20, achievementPoints: 3 } });
    signIn();
    inRouter(<SidebarUserProfile />);
    await settle();
    expect(screen.getByTestId("profile-level").textContent).toBe("Level 3");
    signIn("Rival", { accountId: 1002 });
    await settle();
    expect(screen.getByTestId("profile-level").textContent).toBe("Level 1");
    expect(community.requests.map((r) => r.path)).toEqual(["/api/stats/Tester", "/api/stats/Rival"]);
    act(() => useAuthStore.getState().logout());
    expect(screen.getByTestId("sidebar-sign-in")).toBeTruthy();
  });

  it("the focus goes back to what opened the sign-in dialog: Sign In, or the account menu's button", async () => {
    inRouter(<SidebarUserProfile />);
    const signInButton = screen.getByTestId("sidebar-sign-in");
    signInButton.focus();
    fireEvent.click(signInButton);
    await settle();
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(signInButton));

    signIn();
    await settle();
    const menuButton = screen.getByTestId("account-menu-button");
    menuButton.focus();
    fireEvent.click(menuButton);
    const addAccount = within(screen.getByTestId("account-menu")).getByRole("menuitem", { name: "Add Account" });
    addAccount.focus();
    fireEvent.click(addAccount);
    await settle();
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(menuButton));
  });

  it("account menu: switch, remove (menu stays), add account, sign out; nothing reaches the link around it", async () => {
    community.on("POST", "/api/authentication/refresh-token", { status: 500, body: "" });
    const rival = { ...sessionOf("Rival", 1002), email: "rival@vornhold.test", username: "Rival", accountId: 1002 };
    const saved = [
      { email: "rival@vornhold.test", username: "Rival", accountId: 1002, authToken: rival.authToken, refreshToken: "r2", msPassword: "e", msCookie: null, msAccountId: null },
      { email: "old@vornhold.test", username: "Oldie", accountId: 1003, authToken: "x.y.z", refreshToken: "r3", msPassword: "e", msCookie: null, msAccountId: null },
    ];
    signIn("Tester", { savedAccounts: saved });
    const router = inRouter(
      <Link to="/account">
        <SidebarUserProfile />
      </Link>,
    );
    await settle();
    const menuButton = () => screen.getByTestId("account-menu-button");
    const menu = () => screen.queryByTestId("account-menu");

    fireEvent.click(menuButton());
    expect(within(menu()!).getAllByRole("menuitem").map((i) => i.textContent)).toEqual(["RRival", "OOldie", "Add Account", "Sign Out"]);
    expect(within(menu()!).getAllByRole("separator")).toHaveLength(1);
    fireEvent.click(within(menu()!).getByRole("button", { name: "Remove Oldie" }));
    expect(useAuthStore.getState().savedAccounts.map((a) => a.email)).toEqual(["rival@vornhold.test"]);
    expect(menu()).not.toBeNull();
    expect(router.state.location.pathname).toBe("/");

    fireEvent.keyDown(document, { key: "Escape" });
    expect(menu()).toBeNull();
    fireEvent.click(menuButton());
    fireEvent.mouseDown(document.body);
    expect(menu()).toBeNull();

    fireEvent.click(menuButton());
    fireEvent.click(within(menu()!).getByRole("menuitem", { name: "RRival" }));
    await settle();
    expect(menu()).toBeNull();
    expect(useAuthStore.getState().user?.username).toBe("Rival");
    expect(router.state.location.pathname).toBe("/");

    fireEvent.click(menuButton());
    fireEvent.click(within(menu()!).getByRole("menuitem", { name: "Add Account" }));
    await settle();
    expect(screen.getByRole("dialog").querySelector("input[name=email]")).not.toBeNull();
    act(() => useDialogStore.setState({ open: false }));

    fireEvent.click(menuButton());
    fireEvent.click(within(menu()!).getByRole("menuitem", { name: "Sign Out" }));
    expect(useAuthStore.getState().user).toBeNull();
    expect(router.state.location.pathname).toBe("/");
  });
});

describe("account page", () => {
  const RUNES = {
    active: [
      { id: 1, type: 3, color: 1, passive: 4, active: 1 },
      { id: 2, type: 1, color: 1, passive: 1, active: 1 },
    ],
    stored: [
      { id: 3, type: 2, color: 3, passive: 5, active: 6 },
      { id: 4, type: 4, color: 1, passive: 2, active: 2 },
    ],
  };

  function serveItems(runes = RUNES) {
    community
      .on("GET", "/api/items/active", ({ headers }) =>
        headers.Authorization === `Bearer ${useAuthStore.getState().authToken}` ? { status: 200, body: runes.active } : { status: 401, body: "" },
      )
      .on("GET", "/api/items/stored", { status: 200, body: runes.stored })
      .on("GET", "/api/items/gold", { status: 200, body: 1250 });
  }

  async function openPage() {
    const router = inRouter(<AccountPage />, "/account");
    await settle();
    return router;
  }
  const text = (id: string) => screen.getByTestId(id).textContent;
  const affix = (column: string, id: number) => screen.getByTestId(`affix-${column}-${id}`) as HTMLButtonElement;
  const labelled = (label: string) =>
    screen.getAllByRole("button").find((b) => b.querySelector("[data-testid=button-colour]")?.textContent === label) as HTMLButtonElement;

  it("without a player renders nothing and goes home", async () => {
    const router = await openPage();
    expect(screen.queryByTestId("account-page")).toBeNull();
    expect(router.state.location.pathname).toBe("/");
  });

  it("fetches an unknown balance and opens the gold history from the badge", async () => {
    serveItems();
    signIn();
    await openPage();
    expect(text("gold-badge")).toBe((1250).toLocaleString());
    fireEvent.click(screen.getByTestId("gold-badge"));
    await settle();
    expect(screen.getByRole("dialog").textContent).toContain("Gold History");
  });

  it("builder: the point budget decides which rows can be picked; unpicking always works", async () => {
    serveItems();
    signIn();
    await openPage();
    fireEvent.click(labelled("CREATE NEW ITEM"));
    expect(text("points-left")).toBe("\u2726 Points left: 15 / 15");
    fireEvent.click(affix("type", 4));
    expect(affix("color", 4).disabled).toBe(true);
    expect(affix("color", 3).disabled).toBe(false);
    expect(labelled("NEXT").disabled).toBe(true);
    fireEvent.click(affix("color", 1));
    fireEvent.click(affix("passive", 2));
    fireEvent.click(affix("active", 1));
    expect(text("points-left")).toBe("\u2726 Points left: 4 / 15");
    expect([5, 4, 6].map((id) => affix(id === 5 ? "passive" : "active", id).disabled)).toEqual([true, true, true]);
    expect(labelled("NEXT").disabled).toBe(false);

    fireEvent.click(affix("type", 4));
    expect(affix("type", 4).getAttribute("aria-pressed")).toBe("false");
    expect(text("points-left")).toBe("\u2726 Points left: 15 / 15");
    expect(labelled("NEXT").disabled).toBe(true);

    fireEvent.click(labelled("PREVIOUS"));
    fireEvent.click(labelled("CREATE NEW ITEM"));
    expect(screen.queryAllByRole("button", { pressed: true })).toHaveLength(0);
  });

  it("builder: creates the picked rune, then the gold and the vault are refreshed and the vault tab is marked", async () => {
    serveItems();
    community.on("POST", "/api/items/generate", ({ body }) => ({ status: 200, body: { id: 9, ...(body as object) } }));
    signIn();
    await openPage();
    fireEvent.click(labelled("CREATE NEW ITEM"));
    for (const [column, id] of [["type", 4], ["color", 1], ["passive", 2], ["active", 1]] as const) fireEvent.click(affix(column, id));
    fireEvent.click(labelled("NEXT"));
    expect(screen.getByText("Are you sure you want to create this rune?")).toBeTruthy();
    fireEvent.click(labelled("PREVIOUS"));
    expect(affix("passive", 2).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(labelled("NEXT"));
    const goldBefore = community.to("GET", "/api/items/gold").length;
    fireEvent.click(labelled("CREATE"));
    await settle();

    const generate = community.to("POST", "/api/items/generate")[0];
    expect(generate.body).toEqual({ type: 4, color: 1, passive: 2, active: 1, isRandom: false });
    expect(generate.headers.Authorization).toBe(`Bearer ${useAuthStore.getState().authToken}`);
    expect(screen.getByTestId("rune-builder").dataset.step).toBe("success");
    expect(screen.getByTestId("rune-builder").querySelector("[data-testid=rune-image]")!.getAttribute("data-code")).toBe("4121");
    expect(community.to("GET", "/api/items/gold").length).toBe(goldBefore + 1);
    expect(screen.getByTestId("vault-dot")).toBeTruthy();
    fireEvent.click(screen.getByTestId("account-tab-vault"));
    await settle();
    expect(screen.queryByTestId("vault-dot")).toBeNull();
  });

  it("builder: a random rune sends all ids 1 and shows what the service made; a failure only ends the busy state", async () => {
    serveItems();
    community.on("POST", "/api/items/generate", { status: 400, body: { message: "Not enough gold." } });
    signIn();
    await openPage();
    fireEvent.click(labelled("RANDOMIZE AN ITEM"));
    await settle();
    expect(screen.getByTestId("rune-builder").dataset.step).toBe("intro");
    expect(screen.queryByRole("dialog")).toBeNull();

    community.on("POST", "/api/items/generate", { status: 200, body: { id: 9, type: 2, color: 4, passive: 7, active: 3 } });
    fireEvent.click(labelled("RANDOMIZE AN ITEM"));
    await settle();
    expect(community.to("POST", "/api/items/generate").map((r) => r.body)).toEqual([
      { type: 1, color: 1, passive: 1, active: 1, isRandom: true },
      { type: 1, color: 1, passive: 1, active: 1, isRandom: true },
    ]);
    expect(screen.getByTestId("rune-builder").querySelector("[data-testid=rune-image]")!.getAttribute("data-code")).toBe("2473");
  });

  it.each([
    [6, 6, 0],
    [3, 3, 2],
  ])("vault: %i active runes show %i slots and %i empty ones", async (count, slots, empty) => {
    const active = Array.from({ length: count }, (_, i) => ({ id: i + 1, type: 1, color: 1, passive: 1, active: 1 }));
    const stored = Array.from({ length: count }, (_, i) => ({ id: i + 11, type: 1, color: 1, passive: 1, active: 1 }));
    serveItems({ active, stored });
    signIn();
    await openPage();
    fireEvent.click(screen.getByTestId("account-tab-vault"));
    await settle();
    const activeSlots = screen.getByTestId("active-slots");
    expect(activeSlots.querySelectorAll("button[aria-pressed]").length).toBe(slots);
    // A rune slot is a picture: it is named after its rune.
    expect(within(activeSlots).queryAllByRole("button", { name: "Red Ring of Dolphin's Lungs" })).toHaveLength(count);
    expect(within(activeSlots).queryAllByTestId("empty-active-slot")).toHaveLength(empty);
    expect(within(screen.getByTestId("stored-slots")).queryAllByTestId("empty-stored-slot")).toHaveLength(empty);
    expect(screen.getByText(`Active Items (${count} / 5)`)).toBeTruthy();
    expect(screen.getByText(`Item Storage (${count})`)).toBeTruthy();
  });

  it("vault: every action asks first; declining does nothing, confirming posts and refreshes", async () => {
    serveItems();
    community
      .on("POST", "/api/items/salvage/3", { status: 200, body: { gold: 1290 } })
      .on("POST", "/api/items/activate/4", { status: 200, body: {} })
      .on("POST", "/api/items/delete-active/1", { status: 500, body: "" });
    signIn();
    await openPage();
    fireEvent.click(screen.getByTestId("account-tab-vault"));
    await settle();
    const dialog = () => screen.queryByRole("dialog");
    const confirmWith = async (label: string) => {
      fireEvent.click(within(dialog()!).getAllByRole("button").find((b) => b.textContent?.includes(label) && !b.textContent.includes("Cancel"))!);
      await settle();
    };
    const fetchesOf = (which: string) => community.to("GET", `/api/items/${which}`).length;

    // Salvage, declined then confirmed.
    fireEvent.click(screen.getByTestId("rune-3"));
    fireEvent.click(labelled("Salvage (40g)"));
    await settle();
    expect(dialog()!.textContent).toContain("Salvage Item");
    expect(dialog()!.textContent).toContain("Are you sure you want to salvage Blue Amulet of Bear's Dagger for 40g? This cannot be undone.");
    fireEvent.click(within(dialog()!).getAllByRole("button")[0]);
    await settle();
    expect(community.to("POST", "/api/items/salvage/3")).toHaveLength(0);

    const [gold, stored, active] = [fetchesOf("gold"), fetchesOf("stored"), fetchesOf("active")];
    fireEvent.click(labelled("Salvage (40g)"));
    await settle();
    await confirmWith("Salvage");
    expect(community.to("POST", "/api/items/salvage/3")[0].body).toEqual({});
    expect([fetchesOf("gold"), fetchesOf("active")]).toEqual([gold + 1, active + 1]);
    expect(fetchesOf("stored")).toBe(stored + 2);
    expect(screen.queryByTestId("stored-selection")).toBeNull();

    // Activate: the confirmation names the rune and uses the yellow button.
    fireEvent.click(screen.getByTestId("rune-4"));
    fireEvent.click(labelled("Activate"));
    await settle();
    expect(dialog()!.textContent).toContain(
      "Are you sure you want to activate Red Rune of Beaver's Heart? Once activated, it will expire in 30 days.",
    );
    await confirmWith("Activate");
    expect(community.to("POST", "/api/items/activate/4")).toHaveLength(1);
    expect(screen.queryByTestId("stored-selection")).toBeNull();

    // Delete that fails: the buttons come back, the selection stays.
    fireEvent.click(screen.getByTestId("rune-1"));
    fireEvent.click(labelled("Delete"));
    await settle();
    expect(dialog()!.textContent).toContain("Are you sure you want to delete Red Jewel of Armadillo's Lungs? This cannot be undone.");
    await confirmWith("Delete");
    expect(community.to("POST", "/api/items/delete-active/1")).toHaveLength(1);
    expect(screen.getByTestId("active-selection")).toBeTruthy();
    expect(labelled("Delete").disabled).toBe(false);
  });

  it("signing out on the page goes home and empties the vault lists", async () => {
    serveItems();
    signIn();
    const router = await openPage();
    fireEvent.click(screen.getByTestId("account-tab-vault"));
    await settle();
    expect(useItemsStore.getState().activeItems).toHaveLength(2);
    act(() => useAuthStore.getState().logout());
    await settle();
    expect(router.state.location.pathname).toBe("/");
    expect(useItemsStore.getState()).toMatchObject({ activeItems: [], storedItems: [] });
  });
});
