// How the page reads the native side's failure texts. The native side speaks
// Dutch sentences, never codes; the fragments below are the only place the
// page knows them.

import type { Translator } from "./i18n";

const FRAGMENT = {
  notLoggedIn: "niet ingelogd",
  invalidToken: "ongeldig of verlopen token",
  invalidCredentials: "ongeldige inloggegevens",
  tooManyAttempts: "te veel pogingen",
  refused: "geweigerd:",
  noLoginSession: "geen actieve login-sessie",
  network: "netwerkfout:",
  validation: "validatiefout:",
  keychain: "keychain-fout:",
  unexpected: "onverwachte API-respons",
} as const;

const NETWORK_WORDS = /netwerkfout|network|failed to fetch|kon geen verbinding|timed out|timeout|offline/i;
const SESSION_ERROR = /^(?:error:\s*)?(?:ongeldig of verlopen token|niet ingelogd)/i;
const ERROR_PREFIX = /^error:\s*/i;
const UNEXPECTED = /^onverwachte API-respons \((\d{3})\):\s*([\s\S]*)$/i;
const MARKUP_START = /^(?:<!doctype|<html)/i;
const CLOSING_TAG = /<\/[a-z]+>/i;
const DETAIL_LIMIT = 160;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function beginsWith(text: string, fragment: string): boolean {
  return new RegExp(`^${escapeRegExp(fragment)}`, "i").test(text);
}

function contains(text: string, fragment: string): boolean {
  return new RegExp(escapeRegExp(fragment), "i").test(text);
}

function rest(text: string, fragment: string): string {
  return text.slice(fragment.length).trim();
}

/** A rejection as text: native failures are texts already; a failure raised
 *  in the page reads "Error: …". */
export function errorText(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}

export function jsonMessage(text: string): string {
  try {
    const value: unknown = JSON.parse(text);
    if (value && typeof value === "object" && !Array.isArray(value)) {
      const message = (value as Record<string, unknown>).message;
      if (typeof message === "string" && message.trim() !== "") return message;
    }
  } catch {
    // Not JSON: the text speaks for itself.
  }
  return text;
}

/** A short detail of an unexpected reply body: its JSON message, or the text
 *  itself cut to 160 code units; markup (an error page) gives nothing. */
export function unexpectedDetail(body: string): string {
  const t = body.trim();
  if (t === "") return "";
  const message = jsonMessage(t);
  if (message !== t) return message;
  if (MARKUP_START.test(t) || CLOSING_TAG.test(t)) return "";
  return t.length > DETAIL_LIMIT ? `${t.slice(0, DETAIL_LIMIT)}…` : t;
}

function unexpectedResponseDetail(text: string): string {
  const match = UNEXPECTED.exec(text);
  const status = match?.[1] ?? "?";
  const detail = unexpectedDetail(match?.[2] ?? "");
  return detail === "" ? status : `${status}: ${detail}`;
}

export function errorMessage(error: unknown, t: Translator): string {
  const text = errorText(error).replace(ERROR_PREFIX, "").trim();
  if (contains(text, FRAGMENT.notLoggedIn)) return t("error.notAuthenticated");
  if (beginsWith(text, FRAGMENT.invalidToken)) return t("error.unauthorized");
  if (beginsWith(text, FRAGMENT.invalidCredentials)) return t("error.invalidCredentials");
  if (beginsWith(text, FRAGMENT.tooManyAttempts)) return t("error.rateLimited");
  if (beginsWith(text, FRAGMENT.refused)) {
    return t("error.forbidden", { detail: jsonMessage(rest(text, FRAGMENT.refused)) });
  }
  if (contains(text, FRAGMENT.noLoginSession)) return t("error.noLoginSession");
  if (beginsWith(text, FRAGMENT.network)) return t("error.network", { detail: rest(text, FRAGMENT.network) });
  if (beginsWith(text, FRAGMENT.validation)) {
    return t("error.validation", { detail: jsonMessage(rest(text, FRAGMENT.validation)) });
  }
  if (beginsWith(text, FRAGMENT.keychain)) return t("error.keychain", { detail: rest(text, FRAGMENT.keychain) });
  if (beginsWith(text, FRAGMENT.unexpected)) return t("error.unexpected", { detail: unexpectedResponseDetail(text) });
  return text;
}

export function isNetworkError(text: string): boolean {
  return NETWORK_WORDS.test(text);
}

export function isSessionError(error: unknown): boolean {
  return SESSION_ERROR.test(errorText(error).trim());
}
