import { describe, expect, it } from "vitest";
import { errorMessage, errorText, isNetworkError, isSessionError, jsonMessage, unexpectedDetail } from "./errors";
import { makeTranslator } from "./i18n";

const nl = makeTranslator("nl");
const en = makeTranslator("en");
const plain300 = "x".repeat(300);

describe("errorMessage", () => {
  it.each([
    ["niet ingelogd — geen token in de keychain", "Niet ingelogd."],
    ["ongeldig of verlopen token", "Je sessie is verlopen — log opnieuw in."],
    ["Error: ongeldig of verlopen token", "Je sessie is verlopen — log opnieuw in."],
    ["error:\t ONGELDIG OF VERLOPEN TOKEN", "Je sessie is verlopen — log opnieuw in."],
    ["ongeldige inloggegevens", "E-mailadres of wachtwoord klopt niet."],
    ["te veel pogingen — even wachten en opnieuw proberen", "Te veel pogingen. Wacht even en probeer het opnieuw."],
    ['geweigerd: {"message":"Geen toegang tot dit project"}', "Geweigerd: Geen toegang tot dit project"],
    ["geweigerd: Forbidden", "Geweigerd: Forbidden"],
    ['geweigerd: {"message":"je bent niet ingelogd"}', "Niet ingelogd."],
    ["Geen actieve login-sessie", "Geen actieve login-sessie — begin opnieuw."],
    [
      "netwerkfout: server tijdelijk niet bereikbaar (503)",
      "Netwerkfout — geen verbinding met Vark. server tijdelijk niet bereikbaar (503)",
    ],
    ['validatiefout: {"message":"Het aantal uren is te hoog.","errors":{}}', "Validatiefout: Het aantal uren is te hoog."],
    ["validatiefout: hours must be below 24", "Validatiefout: hours must be below 24"],
    ['validatiefout: {"message":"   "}', 'Validatiefout: {"message":"   "}'],
    ["keychain-fout: Cannot autolaunch D-Bus", "Keychain-fout: Cannot autolaunch D-Bus"],
    ["keychain-fout: gebruiker niet ingelogd op de sessie", "Niet ingelogd."],
    ["onverwachte API-respons (500): <!doctype html><html><body>boom</body></html>", "Onverwachte fout van Vark: 500"],
    ['onverwachte API-respons (500): {"message":"Server Error"}', "Onverwachte fout van Vark: 500: Server Error"],
    [`onverwachte API-respons (502):\n${plain300}`, `Onverwachte fout van Vark: 502: ${"x".repeat(160)}…`],
    ["onverwachte API-respons (500):    ", "Onverwachte fout van Vark: 500"],
    ["onverwachte API-respons (50): kapot", "Onverwachte fout van Vark: ?"],
    ["onverwachte API-respons: kapot", "Onverwachte fout van Vark: ?"],
    ["Command vark_foo not found", "Command vark_foo not found"],
    ["Error: Failed to fetch", "Failed to fetch"],
    ["  iets anders  ", "iets anders"],
    // The "Error:" prefix goes only from the very first character, and once.
    [" Error: ongeldige inloggegevens", "Error: ongeldige inloggegevens"],
    ["Error:Error: ongeldige inloggegevens", "Error: ongeldige inloggegevens"],
    ["ERROR:\n netwerkfout:   kapot ", "Netwerkfout — geen verbinding met Vark. kapot"],
    ["onverwachte API-respons (5000): kapot", "Onverwachte fout van Vark: ?"],
    ["ONVERWACHTE api-respons (404):\r\n<p>Not Found</p>", "Onverwachte fout van Vark: 404"],
    ["onverwachte API-respons (500):body", "Onverwachte fout van Vark: 500: body"],
  ])("%j gives %j", (text, message) => {
    expect(errorMessage(text, nl)).toBe(message);
  });

  it("speaks the translator's language and takes error objects", () => {
    expect(errorMessage(new Error("ongeldige inloggegevens"), en)).toBe("Email or password is incorrect.");
    expect(errorMessage(new TypeError("x is undefined"), en)).toBe("TypeError: x is undefined");
  });
});

describe("jsonMessage and unexpectedDetail", () => {
  it.each([
    ['{"message":"  Kapot  "}', "  Kapot  "],
    ['{"message":""}', '{"message":""}'],
    ['{"message":42}', '{"message":42}'],
    ['["message"]', '["message"]'],
    ["null", "null"],
    ["geen json", "geen json"],
  ])("jsonMessage(%j) is %j", (text, expected) => {
    expect(jsonMessage(text)).toBe(expected);
  });

  it.each([
    ["", ""],
    ["   \n ", ""],
    ["<!DOCTYPE html><p>x", ""],
    ["<HTML><p>x", ""],
    ["Fout </b> in de server", ""],
    ["a < b > c", "a < b > c"],
    [' {"message":"Server Error"} ', "Server Error"],
    ["x".repeat(160), "x".repeat(160)],
    ["x".repeat(161), `${"x".repeat(160)}…`],
    [`${"é".repeat(200)}`, `${"é".repeat(160)}…`],
    // Counted in UTF-16 code units: 80 emoji are 160 units.
    ["😀".repeat(81), `${"😀".repeat(80)}…`],
    ["<h1>x</h1>", "<h1>x</h1>"],
  ])("unexpectedDetail(%j) is %j", (body, expected) => {
    expect(unexpectedDetail(body)).toBe(expected);
  });
});

describe("isNetworkError", () => {
  it.each([
    ["netwerkfout: connection refused", true],
    ["NetworkError when attempting to fetch resource.", true],
    ["Error: FAILED TO FETCH", true],
    ["kon geen verbinding maken", true],
    ["operation timed out", true],
    ['validatiefout: {"message":"timeout te kort"}', true],
    ["validatiefout: je bent offline gegaan", true],
    ["validatiefout: hours required", false],
    ["keychain-fout: locked", false],
    ["ongeldig of verlopen token", false],
  ])("%j is %s", (text, expected) => {
    expect(isNetworkError(text)).toBe(expected);
  });
});

describe("isSessionError", () => {
  it.each([
    ["ongeldig of verlopen token", true],
    ["Error: ongeldig of verlopen token", true],
    ["  niet ingelogd — geen token in de keychain", true],
    ["ERROR:NIET INGELOGD", true],
    ["keychain-fout: niet ingelogd", false],
    [" \n Error: \t niet ingelogd", true],
    ["Error : ongeldig of verlopen token", false],
    ["TypeError: ongeldig of verlopen token", false],
    ["geweigerd: niet ingelogd", false],
    ["ongeldige inloggegevens", false],
    ["netwerkfout: timeout", false],
  ])("%j is %s", (text, expected) => {
    expect(isSessionError(text)).toBe(expected);
  });

  it("reads error objects by their standard text", () => {
    expect(errorText(new Error("ongeldig of verlopen token"))).toBe("Error: ongeldig of verlopen token");
    expect(isSessionError(new Error("ongeldig of verlopen token"))).toBe(true);
  });
});
