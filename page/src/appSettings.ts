// The settings screen's operations: the web app, start at login and the
// updates, on the shared page state, through the shell's plugins.

import { appUrlFor } from "./env";
import type { PageModel } from "./model";
import type { Plugins, UpdateHandle } from "./plugins";

/** The web app's time entries, opened at the selected project when there is
 *  one. encodeURIComponent keeps exactly A-Z a-z 0-9 - _ . ! ~ * ' ( ).
 *  The address is given as the webview's own URL parser writes it (which
 *  encodes ' in a query as %27): the window the page opens where the
 *  browser cannot be started is asked for under that spelling, and the
 *  native side shows it only for the very address the browser failed on. */
export function webAppUrl(baseUrl: string, project: { id: string; name: string } | null): string {
  const query = project
    ? `?project_id=${encodeURIComponent(project.id)}&project_name=${encodeURIComponent(project.name)}`
    : "";
  return new URL(`${appUrlFor(baseUrl)}/time-entries${query}`).href;
}

/** Opens a URL in a new webview window, the road when the browser cannot. */
export type OpenWindow = (url: string) => void;

export class AppSettings {
  // The update the page holds, kept apart from the state so a release never
  // waits on a render.
  #held: UpdateHandle | null = null;

  constructor(
    private readonly model: PageModel,
    private readonly plugins: Plugins,
    private readonly openWindow: OpenWindow,
  ) {}

  /** The three queries at start; each stands on its own and fails quietly. */
  startQueries(): void {
    this.plugins.appVersion().then(
      (version) => this.model.update({ appVersion: version }),
      () => this.model.update({ appVersion: "" }),
    );
    this.plugins.autostartIsEnabled().then(
      (enabled) => this.model.update({ autostartEnabled: enabled }),
      () => undefined,
    );
    this.plugins.checkUpdate().then(
      (update) => {
        if (update) this.holdUpdate(update);
      },
      () => undefined,
    );
  }

  async openInWebApp(): Promise<void> {
    const url = webAppUrl(this.model.state.baseUrl, this.model.selectedProject());
    try {
      await this.plugins.openUrl(url);
    } catch {
      this.openWindow(url);
    }
  }

  async setAutostart(enabled: boolean): Promise<void> {
    try {
      await this.plugins.setAutostart(enabled);
    } catch {
      return;
    }
    this.model.update({ autostartEnabled: enabled });
  }

  holdUpdate(update: UpdateHandle | null): void {
    const previous = this.#held;
    if (previous && previous !== update) this.plugins.releaseUpdate(previous).catch(() => undefined);
    this.#held = update;
    this.model.update({ heldUpdate: update });
  }

  async checkForUpdates(): Promise<void> {
    if (this.model.state.installState !== "idle") return;
    const t = this.model.translator();
    this.model.update({ updateCheckText: t("settings.updateChecking"), installErrorText: null });
    let update: UpdateHandle | null;
    try {
      update = await this.plugins.checkUpdate();
    } catch {
      this.model.update({ updateCheckText: this.model.translator()("settings.updateFailed") });
      return;
    }
    this.model.batch(() => {
      this.holdUpdate(update);
      this.model.update({ updateCheckText: update ? null : this.model.translator()("settings.updateUpToDate") });
    });
  }

  async installUpdate(): Promise<void> {
    const update = this.#held;
    if (!update || this.model.state.installState !== "idle") return;
    this.model.update({ installState: "installing", installErrorText: null });
    try {
      await this.plugins.downloadAndInstall(update);
    } catch {
      this.model.update({
        installState: "idle",
        installErrorText: this.model.translator()("settings.updateInstallFailed"),
      });
      return;
    }
    this.model.update({ installState: "installed" });
    this.plugins.restart().catch(() => undefined);
  }
}
