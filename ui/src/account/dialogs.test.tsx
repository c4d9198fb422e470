import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DialogHost, useDialogStore } from "../dialogs";
import { resetAuthRuntimeForTests, useAuthStore } from "../stores/authStore";
import { makeJwt } from "../test/bridge";
import { FakeCommunity, sessionOf } from "../test/community";
import { showGoldHistoryDialog, showLoginDialog, showRegisterDialog } from "./accountDialogs";
import { forgotPasswordUrl } from "./LoginDialog";
import { USERNAME_CHECK_DELAY_MS } from "./RegisterDialog";

let community: FakeCommunity;

const SIGNED_OUT = {
  authToken: null,
  refreshToken: null,
  user: null,
  gold: null,
  msCookie: null,
  msAccountId: null,
  msPassword: null,
  savedAccounts: [],
};

beforeEach(() => {
  resetAuthRuntimeForTests();
  useAuthStore.setState(SIGNED_OUT);
  useDialogStore.setState({ open: false, content: null, props: {}, output: undefined });
  community = new FakeCommunity();
  community.bridge
    .command("encrypt_string", ({ plaintext }) => `enc:${String(plaintext).length}`)
    .command("ms_authenticate", () => ({ cookie: "c", accountId: 1001 }));
  render(<DialogHost />);
});

afterEach(() => resetAuthRuntimeForTests());

const settle = () => act(async () => {});
const dialog = () => screen.queryByRole("dialog");
const field = (name: string) => dialog()!.querySelector<HTMLInputElement>(`input[name=${name}]`)!;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
/** A button by its visible label (buttons carry their label twice, one layer each). */
const button = (label: string) =>
  within(dialog()!)
    .getAllByRole("button")
    .find((b) => b.querySelector("[data-testid=button-colour]")?.textContent === label || b.textContent === label)!;
const alertText = () => within(dialog()!).queryByRole("alert")?.textContent ?? null;

describe("sign-in dialog", () => {
  async function open() {
    const done = showLoginDialog();
    await settle();
    return { done };
  }

  it("signs in and closes", async () => {
    community.on("POST", "/api/authentication/login", {
      status: 200,
      body: { token: makeJwt({ email: "t@v.test", username: "Tester", accountId: 1001, exp: 4102444800 }), refreshToken: "r" },
    });
    const { done } = await open();
    expect(document.activeElement).toBe(field("email"));
    expect((button("Sign In") as HTMLButtonElement).disabled).toBe(true);
    type("email", "t@v.test");
    type("password", "Secret-1");
    fireEvent.click(button("Sign In"));
    await settle();
    await done;
    expect(dialog()).toBeNull();
    expect(useAuthStore.getState().user?.username).toBe("Tester");
    expect(community.to("POST", "/api/authentication/login")[0].body).toEqual({ email: "t@v.test", password: "Secret-1" });
  });

  it.each([
    ["a wrong password", { status: 401, body: "" }, "Invalid email or password."],
    ["a server failure", { status: 503, body: "down" }, "Something went wrong. Please try again."],
    ["an unknown 400", { status: 400, body: { code: "SOMETHING_ELSE" } }, "Something went wrong. Please try again."],
  ])("maps %s to its message and ends the busy state", async (_name, answer, message) => {
    community.on("POST", "/api/authentication/login", answer);
    await open();
    type("email", "t@v.test");
    type("password", "x");
    fireEvent.keyDown(field("password"), { key: "Enter" });
    await settle();
    expect(alertText()).toBe(message);
    expect(field("email").disabled).toBe(false);
    type("email", "t@v.tes");
    expect(alertText()).toBeNull();
  });

  it("maps a transport failure to the general message", async () => {
    community.bridge.facility("http", "fetch", () => Promise.reject("Connection refused"));
    await open();
    type("email", "t@v.test");
    type("password", "x");
    fireEvent.click(button("Sign In"));
    await settle();
    expect(alertText()).toBe("Something went wrong. Please try again.");
  });

  it("asks for both fields when Enter is pressed with one empty, and sends nothing", async () => {
    await open();
    type("email", "t@v.test");
    fireEvent.keyDown(field("email"), { key: "Enter" });
    await settle();
    expect(alertText()).toBe("Please enter your email and password.");
    expect(community.requests).toHaveLength(0);
  });

  it("shows a ban with its reason, and its end only when there is one", async () => {
    community.on("POST", "/api/authentication/login", {
      status: 400,
      body: { code: "ACCOUNT_BANNED", banReason: "<b>Cheating</b>", bannedUntil: "2099-12-31T12:00:00Z" },
    });
    await open();
    type("email", "t@v.test");
    type("password", "x");
    fireEvent.click(button("Sign In"));
    await settle();
    const notice = screen.getByTestId("ban-notice");
    expect([...notice.children].map((c) => c.textContent)).toEqual([
      "Your account has been banned.",
      "Reason: <b>Cheating</b>",
      `Until: ${new Date("2099-12-31T12:00:00Z").toLocaleDateString()}`,
    ]);
    expect(notice.querySelector("b")).toBeNull();

    community.on("POST", "/api/authentication/login", { status: 400, body: { code: "ACCOUNT_BANNED", banReason: "Abuse" } });
    fireEvent.click(button("Sign In"));
    await settle();
    expect([...screen.getByTestId("ban-notice").children].map((c) => c.textContent)).toEqual([
      "Your account has been banned.",
      "Reason: Abuse",
    ]);
  });

  it("replaces the form by the verification notice and resends to the typed address", async () => {
    community
      .on("POST", "/api/authentication/login", { status: 400, body: { code: "EMAIL_NOT_VERIFIED" } })
      .on("POST", "/api/authentication/resend-verification", { status: 500, body: "" });
    await open();
    type("email", "new@v.test");
    type("password", "x");
    fireEvent.click(button("Sign In"));
    await settle();
    expect(field("email")).toBeNull();
    const notice = screen.getByTestId("verification-notice");
    expect(notice.textContent).toContain("Your email address has not been verified.");

    fireEvent.click(within(notice).getByRole("button", { name: "Resend verification email" }));
    await settle();
    expect(within(notice).getByRole("button", { name: "Resend verification email" })).toBeTruthy();

    community.on("POST", "/api/authentication/resend-verification", { status: 200, body: "ok" });
    fireEvent.click(within(notice).getByRole("button", { name: "Resend verification email" }));
    await settle();
    expect(notice.textContent).toContain("Verification email sent!");
    expect(community.to("POST", "/api/authentication/resend-verification").map((r) => r.body)).toEqual([
      { email: "new@v.test" },
      { email: "new@v.test" },
    ]);
  });

  it("opens the forgotten-password page outside and stays open", async () => {
    await open();
    fireEvent.click(within(dialog()!).getByRole("button", { name: "Forgot password?" }));
    await settle();
    expect(community.bridge.calls.find((c) => c.name === "shell.open")?.args).toEqual({ url: forgotPasswordUrl });
    expect(dialog()).not.toBeNull();
  });

  it("hands over to registration and back, and Cancel closes with nothing", async () => {
    const { done } = await open();
    fireEvent.click(within(dialog()!).getByRole("button", { name: "Create account" }));
    await settle();
    expect(dialog()!.textContent).toContain("Username");
    fireEvent.click(within(dialog()!).getByRole("button", { name: "Sign in" }));
    await settle();
    expect(field("email")).not.toBeNull();
    fireEvent.click(button("Cancel"));
    await expect(done).resolves.toBeUndefined();
    expect(dialog()).toBeNull();
  });
});

describe("registration dialog", () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: false }));

  async function open() {
    void showRegisterDialog();
    await settle();
  }
  const checks = () => community.to("POST", "/api/authentication/check-exists").map((r) => (r.body as { username: string }).username);
  const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const next = () => button("Next") as HTMLButtonElement;

  it("checks a name once, 500 ms after the last change", async () => {
    community.on("POST", "/api/authentication/check-exists", ({ body }) => ({
      status: 200,
      body: { usernameExists: (body as { username: string }).username === "abc" },
    }));
    await open();
    type("username", "ab");
    await wait(300);
    type("username", "abc");
    await wait(USERNAME_CHECK_DELAY_MS - 1);
    expect(checks()).toEqual([]);
    await wait(1);
    expect(checks()).toEqual(["abc"]);
    expect(screen.getByTestId("username-availability").textContent).toBe("Username is already taken");
    expect(next().disabled).toBe(true);

    type("username", "abcd");
    await wait(USERNAME_CHECK_DELAY_MS);
    expect(screen.getByTestId("username-availability").textContent).toBe("Username is available!");
    expect(next().disabled).toBe(false);
  });

  it("ignores an answer for a name no longer in the field, and its notice goes", async () => {
    let answer!: (value: { status: number; body: unknown }) => void;
    community.on("POST", "/api/authentication/check-exists", () => new Promise((r) => (answer = r)));
    await open();
    type("username", "first");
    await wait(USERNAME_CHECK_DELAY_MS);
    expect(screen.getByTestId("username-checking").textContent).toContain("Checking...");
    expect(next().disabled).toBe(true);

    type("username", "second");
    expect(screen.queryByTestId("username-checking")).toBeNull();
    answer({ status: 200, body: { usernameExists: true } });
    await wait(0);
    expect(screen.queryByTestId("username-availability")).toBeNull();
    expect(next().disabled).toBe(false);
  });

  it("refuses a malformed name without asking the service", async () => {
    await open();
    type("username", "a b");
    await wait(USERNAME_CHECK_DELAY_MS * 2);
    expect(dialog()!.textContent).toContain("Invalid characters");
    expect(next().disabled).toBe(true);
    expect(checks()).toEqual([]);
    expect(field("username").maxLength).toBe(25);
  });

  it("lets a name of unknown availability go on when the check fails", async () => {
    community.on("POST", "/api/authentication/check-exists", { status: 500, body: "" });
    await open();
    type("username", "Newbie");
    await wait(USERNAME_CHECK_DELAY_MS);
    expect(screen.queryByTestId("username-availability")).toBeNull();
    fireEvent.click(next());
    expect(document.activeElement).toBe(field("email"));
  });

  async function toCredentials(name = "Newbie") {
    community.on("POST", "/api/authentication/check-exists", { status: 200, body: { usernameExists: false } });
    await open();
    type("username", name);
    await wait(USERNAME_CHECK_DELAY_MS);
    fireEvent.click(next());
  }
  const createButton = () => button("Create Account") as HTMLButtonElement;
  const checklist = () => [...screen.getByTestId("password-checklist").children].map((li) => li.textContent);

  it("ticks the password checklist live and enables creation only for an acceptable, confirmed password", async () => {
    await toCredentials();
    type("email", "n@v.test");
    type("password", "Abcdefg1");
    type("confirm", "Abcdefg1");
    expect(checklist()).toEqual([
      "\u2713 At least 8 characters",
      "\u2713 One uppercase letter",
      "\u2713 One number",
      "\u2022 One special character",
    ]);
    expect(createButton().disabled).toBe(true);
    type("password", "Abcdefg1.");
    expect(checklist().every((row) => row!.startsWith("\u2713"))).toBe(true);
    expect(createButton().disabled).toBe(true);
    type("confirm", "Abcdefg1.");
    expect(createButton().disabled).toBe(false);
  });

  it.each([
    [409, "Username or email is already taken."],
    [500, "Registration failed. Please try again."],
  ])("shows a %i answer and keeps the credentials step", async (status, message) => {
    community.on("POST", "/api/authentication/register", { status, body: "" });
    await toCredentials();
    type("email", "n@v.test");
    type("password", "Abcdefg1.");
    type("confirm", "Abcdefg1.");
    fireEvent.click(createButton());
    await wait(0);
    expect(alertText()).toBe(message);
    expect(field("email").value).toBe("n@v.test");
    expect(community.to("POST", "/api/authentication/register")[0].body).toEqual({
      username: "Newbie",
      email: "n@v.test",
      password: "Abcdefg1.",
    });
  });

  it("goes back keeping the fields, then finishes with the address shown as text", async () => {
    community
      .on("POST", "/api/authentication/register", { status: 200, body: "Registered." })
      .on("POST", "/api/authentication/resend-verification", { status: 200, body: "" });
    await toCredentials();
    const email = '<img src=x onerror="alert(1)">@v.test';
    type("email", email);
    fireEvent.click(button("Back"));
    expect(field("username").value).toBe("Newbie");
    fireEvent.click(next());
    expect(field("email").value).toBe(email);
    type("password", "Abcdefg1.");
    type("confirm", "Abcdefg1.");
    type("referral", "FRIEND-7");
    fireEvent.click(createButton());
    await wait(0);

    const created = screen.getByTestId("account-created");
    expect(created.querySelector("img")).toBeNull();
    expect(created.querySelector("strong")!.textContent).toBe(email);
    expect(community.to("POST", "/api/authentication/register")[0].body).toMatchObject({ referralCode: "FRIEND-7" });
    expect([...screen.getByTestId("register-steps").children].map((d) => d.getAttribute("data-done"))).toEqual([
      "true",
      "true",
      "true",
    ]);
    fireEvent.click(within(created).getByRole("button", { name: "Resend verification email" }));
    await wait(0);
    expect(created.textContent).toContain("Verification email resent!");
    fireEvent.click(button("Done"));
    expect(dialog()).toBeNull();
  });

  it("cancels a pending check when it closes", async () => {
    await open();
    type("username", "Pending");
    fireEvent.click(button("Cancel"));
    await wait(USERNAME_CHECK_DELAY_MS * 2);
    expect(checks()).toEqual([]);
  });
});

describe("gold history", () => {
  function transactions(count: number, from = 0) {
    return Array.from({ length: count }, (_, i) => ({
      id: from + i,
      totalAmount: 10 + from + i,
      boostAmount: 0,
      sourceType: 1,
      sourceName: `Match #${from + i}`,
      eventName: null,
      createdAt: "2026-03-05T07:04:00",
    }));
  }

  function serveLog(total: number, pages: Record<number, unknown[]>) {
    community.on("GET", "/api/players/Tester%20Two/profile", ({ query }) => {
      const page = Number(query.get("goldLogPage"));
      return { status: 200, body: { goldLog: { transactions: pages[page] ?? [], totalCount: total, page } } };
    });
  }

  async function open() {
    useAuthStore.setState({ ...sessionOf("Tester Two") });
    void showGoldHistoryDialog();
    await settle();
  }
  const rows = () => [...dialog()!.querySelectorAll("tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent));

  it("shows amounts, bonuses, source tags and local dates; 15 transactions make one page", async () => {
    serveLog(15, {
      1: [
        { id: 1, totalAmount: 35, boostAmount: 10, sourceType: 1, sourceName: "Match #4711", createdAt: "2026-03-05T07:04:00" },
        { id: 2, totalAmount: -100, boostAmount: 0, sourceType: 9, sourceName: null, eventName: "Rune Builder", createdAt: "2026-12-31T23:59:00" },
        { id: 3, totalAmount: 0, boostAmount: 0, sourceType: 6, createdAt: "not a date" },
        ...transactions(12),
      ],
    });
    await open();
    expect(useDialogStore.getState().props.wide).toBe(true);
    expect(community.requests[0].query.toString()).toBe("goldLogPage=1&goldLogPageSize=15");
    expect(rows().slice(0, 3)).toEqual([
      ["+35(+10 bonus)", "MatchMatch #4711", "05/03/2026 07:04"],
      ["-100", "OtherRune Builder", "31/12/2026 23:59"],
      ["+0", "Admin", "not a date"],
    ]);
    const tags = [...dialog()!.querySelectorAll("[data-colour]")].slice(0, 3).map((t) => t.getAttribute("data-colour"));
    expect(tags).toEqual(["blue", "grey", "red"]);
    expect(screen.queryByTestId("gold-pager")).toBeNull();
  });

  it("pages through 16 transactions and shows a remembered page at once while it is fetched again", async () => {
    serveLog(16, { 1: transactions(15), 2: transactions(1, 15) });
    await open();
    const pager = () => screen.getByTestId("gold-pager");
    expect(pager().textContent).toContain("Page 1 / 2");
    expect((button("Prev") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button("Next"));
    await settle();
    expect(pager().textContent).toContain("Page 2 / 2");
    expect(rows()).toEqual([["+25", "MatchMatch #15", "05/03/2026 07:04"]]);
    expect((button("Next") as HTMLButtonElement).disabled).toBe(true);

    let release!: () => void;
    community.on("GET", "/api/players/Tester%20Two/profile", () => new Promise((r) => (release = () => r({ status: 500, body: "" }))));
    fireEvent.click(button("Prev"));
    await settle();
    expect(rows()).toHaveLength(15);
    expect(dialog()!.querySelector("[data-busy=true]")).not.toBeNull();
    expect((button("Next") as HTMLButtonElement).disabled).toBe(true);
    release();
    await settle();
    expect(rows()).toHaveLength(15);
    expect(dialog()!.querySelector("[data-busy=true]")).toBeNull();
  });

  it("says so when there is nothing to show, also after a failure", async () => {
    community.on("GET", "/api/players/Tester%20Two/profile", { status: 500, body: "" });
    await open();
    expect(dialog()!.textContent).toContain("No transactions found");
    fireEvent.click(screen.getByTestId("gold-history-close"));
    expect(dialog()).toBeNull();
  });

  it("fetches nothing without a signed-in player", async () => {
    void showGoldHistoryDialog();
    await settle();
    expect(community.requests).toHaveLength(0);
    expect(dialog()!.textContent).toContain("No transactions found");
  });
});
