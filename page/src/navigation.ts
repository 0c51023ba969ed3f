// What the user switches between on the main screen: the screen itself, the
// mode, the project menu and the fields that are not the timer's own.

import type { PageModel } from "./model";

/** The description field's limit, in UTF-16 code units as the webview counts. */
export const DESCRIPTION_MAX = 255;

/** At most DESCRIPTION_MAX units, never ending in half of a character. */
export function clampDescription(text: string): string {
  if (text.length <= DESCRIPTION_MAX) return text;
  const cut = text.slice(0, DESCRIPTION_MAX);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

export class Navigation {
  constructor(private readonly model: PageModel) {}

  openSettings(): void {
    this.model.update({ screen: "settings" });
  }

  backToMain(): void {
    this.model.update({ screen: "main" });
  }

  setMode(mode: "timer" | "manual"): void {
    this.model.update({ mode });
  }

  /** With no projects there is no list to open. */
  toggleMenu(): void {
    this.model.update((s) => ({ menuOpen: !s.menuOpen && s.projectList.length > 0 }));
  }

  closeMenu(): void {
    if (this.model.state.menuOpen) this.model.update({ menuOpen: false });
  }

  chooseProject(id: string): void {
    this.model.update({ selectedProjectId: id, menuOpen: false });
  }

  setDescription(text: string): void {
    this.model.update({ description: clampDescription(text) });
  }

  setHoursText(text: string): void {
    this.model.update({ hoursText: text });
  }
}
