import { afterEach, describe, expect, it, vi } from "vitest";
import { KEYS } from "./storage";
import { settle } from "./testing/fakes";
import { harness, signIn } from "./testing/harness";

afterEach(() => {
  vi.useRealTimers();
});

describe("page language", () => {
  it("starts from the stored language, else the webview's first Dutch or English one, storing nothing", () => {
    const h = harness({ languages: ["de-DE", "nl-NL", "en"] });
    expect(h.model.state.language).toBe("nl");
    expect(h.store.getItem(KEYS.lang)).toBeNull();
    h.store.setItem(KEYS.lang, "en");
    const again = harness({ languages: ["nl"], store: h.store });
    expect(again.model.state.language).toBe("en");
  });

  it.each([
    ["nl-BE", "nl", "nl"],
    ["de", "en", "en"],
    [null, "nl", null],
    ["", "nl", null],
  ])("a sign-in with preferred language %j gives %s and stores %j", async (preferred, language, storedLang) => {
    const h = harness({ languages: ["nl"] });
    await signIn(h, { preferred_lang: preferred });
    expect(h.model.state.language).toBe(language);
    expect(h.store.getItem(KEYS.lang)).toBe(storedLang);
  });

  it("a change clears the messages; setting the same language clears nothing", () => {
    const h = harness({ languages: ["en"] });
    h.model.update({ successText: "ok", errorText: "bad", updateCheckText: "check", installErrorText: "inst" });
    h.model.setLanguage("en");
    expect(h.model.state).toMatchObject({ successText: "ok", errorText: "bad" });
    h.model.setLanguage("nl");
    expect(h.model.state).toMatchObject({
      language: "nl",
      successText: null,
      errorText: null,
      updateCheckText: null,
      installErrorText: null,
    });
  });

  it("a sign-out forgets the user's language and clears the messages it changes", async () => {
    const h = harness({ languages: ["en-US"] });
    await signIn(h, { preferred_lang: "nl" });
    h.model.update({ errorText: "Je sessie is verlopen — log opnieuw in." });
    await h.model.logout();
    expect(h.model.state).toMatchObject({ authenticated: false, language: "en", errorText: null });
    expect(h.store.getItem(KEYS.lang)).toBeNull();
    expect(h.store.getItem(KEYS.userId)).toBeNull();
  });

  it("a failed sign-out leaves everything but the session counter as it was", async () => {
    const h = harness({ languages: ["en"] });
    await signIn(h, { preferred_lang: "nl" });
    h.bridge.on("vark_logout", () => {
      throw "keychain-fout: locked";
    });
    const generation = h.model.session.current;
    await h.model.logout();
    await settle();
    expect(h.model.session.current).toBe(generation + 1);
    expect(h.model.state).toMatchObject({ authenticated: true, language: "nl", errorText: null });
    expect(h.store.getItem(KEYS.lang)).toBe("nl");
  });
});
