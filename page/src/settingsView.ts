// What the settings screen and the update banner show, from the page state.

import { appUrlFor } from "./env";
import type { Translator } from "./i18n";
import type { PageState } from "./model";

export interface BannerLine {
  text: string;
  /** The install link after the text, offered only while nothing installs. */
  installLink: string | null;
}

export function updateBanner(s: PageState, t: Translator): BannerLine | null {
  if (!s.heldUpdate) return null;
  const version = s.heldUpdate.version;
  switch (s.installState) {
    case "idle":
      return { text: t("settings.updateAvailable", { version }), installLink: t("settings.updateInstall") };
    case "installing":
      return { text: t("settings.updateInstalling", { version }), installLink: null };
    case "installed":
      return { text: t("settings.updateRestartNeeded", { version }), installLink: null };
  }
}

export function checkDisabled(s: PageState): boolean {
  return s.installState !== "idle";
}

/** The web app's address without its scheme, as the connected-to row shows it. */
export function connectedTo(baseUrl: string): string {
  return appUrlFor(baseUrl).replace(/^https?:\/\//, "");
}
