// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeTranslator } from "../i18n";
import type { PageState } from "../model";
import { loginSubmit } from "../signinView";
import { KEYS } from "../storage";
import { deferred, project } from "../testing/fakes";
import { flush, renderPage } from "../testing/renderPage";
import type { LoginOutcome } from "../types";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const outcome = (extra: Partial<LoginOutcome> = {}): LoginOutcome => ({
  requires_2fa: false,
  preferred_lang: null,
  user_id: "u1",
  ...extra,
});

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const header = () => document.querySelector("header.header") as HTMLElement;

describe("loading screen", () => {
  it("shows the header without actions and the loading hint while the sign-in check runs", async () => {
    const check = deferred<boolean>();
    await renderPage({ signedIn: check.promise });
    expect(screen.getByText("Loading…").className).toBe("hint");
    expect(within(header()).queryAllByRole("button")).toHaveLength(0);
    check.resolve(false);
    await flush();
    expect(screen.queryByText("Loading…")).toBeNull();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
  });
});

describe("sign-in screen, password step", () => {
  it("has the fields a password manager and the webview expect", async () => {
    await renderPage({ signedIn: false });
    expect(within(header()).queryAllByRole("button")).toHaveLength(0);
    expect(screen.getByText(/Sign in with your Vark account/)).toBeTruthy();
    const email = screen.getByLabelText("Email") as HTMLInputElement;
    expect([email.type, email.name, email.autocomplete, email.getAttribute("autocapitalize"), email.getAttribute("spellcheck")]).toEqual([
      "email",
      "username",
      "username",
      "none",
      "false",
    ]);
    expect(email.placeholder).not.toBe("");
    const password = screen.getByLabelText("Password") as HTMLInputElement;
    expect([password.type, password.name, password.autocomplete, password.placeholder]).toEqual([
      "password",
      "password",
      "current-password",
      "••••••••",
    ]);
    expect(screen.queryByLabelText(/API/)).toBeNull();
  });

  it("puts the keyboard in the e-mail field when it appears, and on the project picker once signed in", async () => {
    const { bridge } = await renderPage({ signedIn: false, projects: [project("p1", "Website")] });
    expect(document.activeElement).toBe(screen.getByLabelText("Email"));
    bridge.on("vark_login", () => outcome());
    type("Email", "ann@vark.test");
    type("Password", "pw");
    fireEvent.submit(screen.getByLabelText("Password"));
    await flush();
    expect(document.activeElement).toBe(document.querySelector(".popbtn"));
  });

  it("does not reload on focus while signed out", async () => {
    const { bridge } = await renderPage({ signedIn: false });
    expect(bridge.listenerCount("window-focus")).toBe(0);
  });

  it.each([
    { email: "", password: "", busy: false, enabled: false },
    { email: "a@b.nl", password: "", busy: false, enabled: false },
    { email: "", password: "secret", busy: false, enabled: false },
    { email: "   ", password: "secret", busy: false, enabled: true },
    { email: "a@b.nl", password: " ", busy: false, enabled: true },
    { email: "a@b.nl", password: "secret", busy: true, enabled: false },
  ])("the sign-in button's rule: e-mail '$email', password '$password', busy $busy: enabled $enabled", (row) => {
    const state = { email: row.email, password: row.password, signInBusy: row.busy, baseUrl: "https://api.vark.nl" };
    const button = loginSubmit(state as PageState, makeTranslator("en"));
    expect(button).toEqual({ disabled: !row.enabled, text: row.busy ? "Signing in…" : "Sign in" });
    expect(loginSubmit({ ...state, baseUrl: "" } as PageState, makeTranslator("en")).disabled).toBe(true);
  });

  // The webview strips white space from an e-mail field's value, so spaces
  // alone read as empty there.
  it.each([
    { email: "", password: "", enabled: false },
    { email: "a@b.nl", password: "", enabled: false },
    { email: "", password: "secret", enabled: false },
    { email: "a@b.nl", password: " ", enabled: true },
  ])("enables the button for e-mail '$email' and password '$password': $enabled", async ({ email, password, enabled }) => {
    const { bridge } = await renderPage({ signedIn: false });
    bridge.on("vark_login", () => outcome());
    type("Email", email);
    type("Password", password);
    const button = screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement;
    expect(button.disabled).toBe(!enabled);
    // Enter in a field submits only what the button would.
    fireEvent.submit(screen.getByLabelText("Password"));
    await flush();
    expect(bridge.callsOf("vark_login")).toHaveLength(enabled ? 1 : 0);
  });

  it("signs in with the e-mail trimmed and the password as typed, busy meanwhile", async () => {
    const reply = deferred<LoginOutcome>();
    const { bridge, store } = await renderPage({ signedIn: false, projects: [] });
    bridge.on("vark_login", () => reply.promise);
    type("Email", "  ann@vark.test ");
    type("Password", " pw ");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await flush();
    const busy = screen.getByRole("button", { name: "Signing in…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(bridge.callsOf("vark_login")).toEqual([
      { baseUrl: "https://api.vark.nl", appUrl: "https://vark.nl", email: "ann@vark.test", password: " pw " },
    ]);
    reply.resolve(outcome({ user_id: "u7", preferred_lang: "nl" }));
    await flush();
    expect(screen.getByRole("button", { name: "uitloggen" })).toBeTruthy();
    expect(store.getItem(KEYS.userId)).toBe("u7");
    expect(bridge.callsOf("vark_list_projects")).toHaveLength(1);
  });

  it("shows a failure under the form and stays, without signing out", async () => {
    const { bridge } = await renderPage({ signedIn: false });
    bridge.on("vark_login", () => {
      throw "ongeldige inloggegevens";
    });
    type("Email", "ann@vark.test");
    type("Password", "wrong");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await flush();
    expect(screen.getByText("Email or password is incorrect.").className).toBe("error");
    expect(bridge.callsOf("vark_logout")).toHaveLength(0);
    expect((screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("sign-in screen, second-factor step", () => {
  async function atSecondFactor() {
    const rendered = await renderPage({ signedIn: false });
    rendered.bridge.on("vark_login", () => outcome({ requires_2fa: true, user_id: null }));
    type("Email", "ann@vark.test");
    type("Password", "pw");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await flush();
    return rendered;
  }

  it("asks for the code with its field focused, and sends it trimmed with the remember flag", async () => {
    const { bridge } = await atSecondFactor();
    expect(screen.getByText("Enter the 2FA code from your authenticator app.")).toBeTruthy();
    const code = screen.getByLabelText("2FA code") as HTMLInputElement;
    expect(document.activeElement).toBe(code);
    expect([code.type, code.name, code.autocomplete, code.inputMode, code.placeholder, code.maxLength]).toEqual([
      "text",
      "one-time-code",
      "one-time-code",
      "numeric",
      "123456",
      -1,
    ]);
    const verify = screen.getByRole("button", { name: "Verify" }) as HTMLButtonElement;
    expect(verify.disabled).toBe(true);
    type("2FA code", " 123456 ");
    fireEvent.click(screen.getByRole("checkbox", { name: "Remember this device" }));
    bridge.on("vark_verify_2fa", () => outcome({ requires_2fa: true }));
    fireEvent.click(verify);
    await flush();
    expect(bridge.callsOf("vark_verify_2fa")).toEqual([{ code: "123456", rememberDevice: true }]);
    // A reply that asks again still completes the sign-in.
    expect(screen.getByRole("button", { name: "Settings" })).toBeTruthy();
  });

  it("keeps the step and the code after a wrong code, and goes back with e-mail and password kept", async () => {
    const { bridge } = await atSecondFactor();
    bridge.on("vark_verify_2fa", () => {
      throw "Geen actieve login-sessie";
    });
    type("2FA code", "000000");
    fireEvent.click(screen.getByRole("button", { name: "Verify" }));
    await flush();
    expect(screen.getByText("No active sign-in session — please start over.")).toBeTruthy();
    expect((screen.getByLabelText("2FA code") as HTMLInputElement).value).toBe("000000");

    fireEvent.click(screen.getByRole("checkbox", { name: "Remember this device" }));
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("ann@vark.test");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("pw");
    expect(bridge.calls.filter((c) => c.cmd.startsWith("vark_") && c.cmd !== "vark_is_authenticated").map((c) => c.cmd)).toEqual([
      "vark_login",
      "vark_verify_2fa",
    ]);
    // Forward again: the code is cleared, the box as it was left.
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await flush();
    expect((screen.getByLabelText("2FA code") as HTMLInputElement).value).toBe("");
    expect((screen.getByRole("checkbox", { name: "Remember this device" }) as HTMLInputElement).checked).toBe(true);
  });
});

describe("signing out", () => {
  it("returns to the sign-in screen from the header, clears the stored user and language", async () => {
    const { bridge, store } = await renderPage({ signedIn: false, languages: ["en-GB"] });
    bridge.on("vark_login", () => outcome({ preferred_lang: "nl", user_id: "u1" }));
    type("Email", "ann@vark.test");
    type("Password", "pw");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await flush();
    expect(store.getItem(KEYS.lang)).toBe("nl");
    fireEvent.click(screen.getByRole("button", { name: "uitloggen" }));
    await flush();
    expect(bridge.callsOf("vark_logout")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("");
    expect(store.getItem(KEYS.userId)).toBeNull();
    expect(store.getItem(KEYS.lang)).toBeNull();
  });

  it("stays signed in and shows nothing when the native sign-out fails", async () => {
    const { bridge } = await renderPage({ signedIn: true });
    bridge.on("vark_logout", () => {
      throw "keychain-fout: locked";
    });
    fireEvent.click(screen.getByRole("button", { name: "sign out" }));
    await flush();
    expect(screen.getByRole("button", { name: "Settings" })).toBeTruthy();
    expect(document.querySelector(".error")).toBeNull();
  });
});
