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
