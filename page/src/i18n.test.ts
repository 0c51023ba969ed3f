import { describe, expect, it } from "vitest";
import { TEXTS, browserLang, fillPlaceholders, localeFor, makeTranslator, normalizeLang, trayLabels } from "./i18n";

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe("text tables", () => {
  it("hold the same 90 keys in both languages, with the same placeholders", () => {
    const nlKeys = Object.keys(TEXTS.nl).sort();
    expect(nlKeys).toHaveLength(90);
    expect(Object.keys(TEXTS.en).sort()).toEqual(nlKeys);
    for (const key of nlKeys) {
      const k = key as keyof typeof TEXTS.nl;
      expect(placeholders(TEXTS.en[k]), key).toEqual(placeholders(TEXTS.nl[k]));
      expect(TEXTS.nl[k].trim(), key).not.toBe("");
    }
  });

  it.each([
    ["nl", "msg.logged", "{hours} u geregistreerd op “{project}”."],
    ["en", "error.network", "Network error — can’t reach Vark. {detail}"],
    ["nl", "stale.body", "Een registratie hoort bij één dag, dus de teller is gestopt op middernacht. Boek 'm op {date} of gooi 'm weg — je kunt het aantal uren daarna nog aanpassen."],
    ["en", "settings.updateUpToDate", "You’re on the latest version."],
    ["nl", "tray.noRecent", "— nog geen —"],
  ] as const)("%s %s is word for word", (lang, key, text) => {
    expect(TEXTS[lang][key]).toBe(text);
  });
});

describe("exact texts", () => {
  // A representative set per language: every kind of character that can
  // drift (curly and straight quotes, dashes, ellipses, arrows, diacritics,
  // symbols) and every placeholder name.
  it.each([
    ["login.submitting", "Inloggen…"],
    ["login.verify", "Verifiëren"],
    ["common.back", "← Terug"],
    ["project.companyFallback", "Bedrijf {id}"],
    ["description.placeholderDefault", "Omschrijving (standaard: {text})"],
    ["timer.stopAndLog", "Stop & registreer"],
    ["timer.preview", "Wordt geregistreerd als {hm} ({hours} u), afgerond op de minuut, met start- en eindtijd."],
    ["stale.title", "Deze registratie loopt sinds {date}"],
    ["manual.hoursPlaceholder", "bijv. 1,5"],
    ["msg.queued", "Offline — {hours} u in de wachtrij, wordt later gesynct."],
    ["queue.pendingMany", "⏳ {count} regels wachten op synchronisatie."],
    ["queue.failedEntry", "Geweigerd: {hours} u op “{project}”, {date}"],
    ["settings.openInVark", "Openen in Vark ↗"],
    ["settings.updateInstalling", "Versie {version} wordt geïnstalleerd…"],
    ["settings.updateRestartNeeded", "Versie {version} is geïnstalleerd. Sluit Vark Timer af en start 'm opnieuw."],
    ["error.invalidHours", "Vul een geldig aantal uren in (min. 0,01)."],
    ["error.tooManyHours", "Dat is {hours} uur — meer dan de 24 die vark-api per dag accepteert. Corrigeer het aantal hieronder en boek het handmatig."],
    ["error.network", "Netwerkfout — geen verbinding met Vark. {detail}"],
    ["error.unexpected", "Onverwachte fout van Vark: {detail}"],
    ["tray.show", "Toon Vark Timer"],
  ] as const)("nl %s", (key, text) => {
    expect(TEXTS.nl[key]).toBe(text);
  });

  it.each([
    ["login.intro", "Sign in with your Vark account. Your session is stored securely in the OS keychain."],
    ["login.twoFactorCode", "2FA code"],
    ["common.busy", "Working…"],
    ["main.logout", "sign out"],
    ["description.placeholder", "Description (optional)…"],
    ["timer.preview", "Will be logged as {hm} ({hours} h), rounded to the minute, with start and end time."],
    ["stale.body", "An entry belongs to a single day, so the clock stopped at midnight. Log it on {date} or discard it — you can still adjust the hours afterwards."],
    ["msg.logged", "{hours} h logged on “{project}”."],
    ["queue.pendingOne", "⏳ {count} entry waiting to sync."],
    ["queue.failedEntry", "Refused: {hours} h on “{project}”, {date}"],
    ["today.total", "{hours} h"],
    ["settings.updateFailed", "Couldn’t check for updates."],
    ["settings.updateInstallFailed", "The install didn’t complete. Try again later."],
    ["settings.updateAvailable", "Version {version} is available."],
    ["error.unauthorized", "Your session has expired — please sign in again."],
    ["error.noLoginSession", "No active sign-in session — please start over."],
    ["error.network", "Network error — can’t reach Vark. {detail}"],
    ["error.keychain", "Keychain error: {detail}"],
    ["tray.noRecent", "— none yet —"],
    ["tray.stop", "Stop & log"],
  ] as const)("en %s", (key, text) => {
    expect(TEXTS.en[key]).toBe(text);
  });

  it("are all in composed (NFC) form, so a look-alike never passes", () => {
    for (const lang of ["nl", "en"] as const) {
      for (const [key, text] of Object.entries(TEXTS[lang])) expect(text.normalize("NFC"), `${lang} ${key}`).toBe(text);
    }
  });
});

describe("translator", () => {
  it.each([
    ["no values keeps every placeholder", "Geweigerd: {detail}", undefined, "Geweigerd: {detail}"],
    ["a missing value keeps its placeholder", "{hours} u op “{project}”", { hours: "1,50" }, "1,50 u op “{project}”"],
    ["numbers in plain decimal form", "{count} regels", { count: 3 }, "3 regels"],
    ["braces in a value are not filled again", "Fout: {detail}", { detail: "{detail} {x}", x: "no" }, "Fout: {detail} {x}"],
    ["an empty value leaves the text ending in its space", "Netwerkfout. {detail}", { detail: "" }, "Netwerkfout. "],
    ["every occurrence is filled", "{date} en {date}", { date: "5 mei" }, "5 mei en 5 mei"],
    ["inherited names are no values", "{toString}", {}, "{toString}"],
  ])("%s", (_name, text, values, expected) => {
    expect(fillPlaceholders(text, values)).toBe(expected);
  });

  it("reads from the table of its language", () => {
    expect(makeTranslator("nl")("error.forbidden", { detail: "nee" })).toBe("Geweigerd: nee");
    expect(makeTranslator("en")("error.forbidden")).toBe("Refused: {detail}");
  });

  it("builds the tray labels from the tray texts", () => {
    expect(trayLabels(makeTranslator("en"))).toEqual({
      stop: "Stop & log",
      resume: "Resume",
      recent_header: "Recent projects",
      no_recent: "— none yet —",
      show: "Show Vark Timer",
      quit: "Quit",
    });
  });
});

describe("language", () => {
  it.each([
    ["nl", "nl"],
    ["nl-BE", "nl"],
    ["  NL_nl ", "nl"],
    ["de", "en"],
    ["en-US", "en"],
    ["", "en"],
    ["n", "en"],
  ])("normalizeLang(%j) is %s", (input, expected) => {
    expect(normalizeLang(input)).toBe(expected);
  });

  it.each([
    [["de-DE", "nl-NL", "en"], undefined, "nl"],
    [["fr", "EN-gb", "nl"], undefined, "en"],
    [["de", "fr"], undefined, "en"],
    [[], "nl-BE", "nl"],
    [[], undefined, "en"],
    [undefined, "NL", "nl"],
  ])("browserLang(%j, %j) is %s", (list, single, expected) => {
    expect(browserLang(list, single)).toBe(expected);
  });

  it.each([
    ["nl", "nl-NL"],
    ["en", "en-GB"],
    ["de", "en-GB"],
  ])("localeFor(%s) is %s", (lang, locale) => {
    expect(localeFor(lang)).toBe(locale);
  });
});
