// What the sign-in steps show and allow, from the page state alone.

import type { Translator } from "./i18n";
import type { PageState } from "./model";

export interface SubmitButton {
  text: string;
  disabled: boolean;
}

/** Empty means as typed: a field of spaces counts as filled. */
export function loginSubmit(s: PageState, t: Translator): SubmitButton {
  return {
    text: t(s.signInBusy ? "login.submitting" : "login.submit"),
    disabled: s.signInBusy || s.email === "" || s.password === "" || s.baseUrl === "",
  };
}

export function twoFactorSubmit(s: PageState, t: Translator): SubmitButton {
  return {
    text: t(s.signInBusy ? "login.verifying" : "login.verify"),
    disabled: s.signInBusy || s.code === "",
  };
}
