// The shell's and the plugins' operations, each as one typed call over the
// bridge, and the window's focus changes. Replies are checked for their form
// here, so the operations above can trust what they get.

import type { Bridge, Unlisten } from "./bridge";

/** An update the updater found and holds for us until it is released. */
export interface UpdateHandle {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

/** The event on which the shell reports an installation's progress; the
 *  page shows none, so nothing listens to it. */
export const UPDATE_PROGRESS_EVENT = "vark-update-progress";

function asUpdate(reply: unknown): UpdateHandle | null {
  if (reply === null || reply === undefined) return null;
  if (typeof reply !== "object") throw `Error: unreadable update check reply`;
  const r = reply as Record<string, unknown>;
  if (typeof r.rid !== "number" || !Number.isInteger(r.rid) || typeof r.version !== "string") {
    throw `Error: unreadable update check reply`;
  }
  return {
    rid: r.rid,
    version: r.version,
    currentVersion: typeof r.current_version === "string" ? r.current_version : "",
    date: typeof r.date === "string" ? r.date : null,
    body: typeof r.body === "string" ? r.body : null,
  };
}

export interface Plugins {
  appVersion(): Promise<string>;
  autostartIsEnabled(): Promise<boolean>;
  setAutostart(enabled: boolean): Promise<void>;
  checkUpdate(): Promise<UpdateHandle | null>;
  downloadAndInstall(update: UpdateHandle): Promise<void>;
  releaseUpdate(update: UpdateHandle): Promise<void>;
  restart(): Promise<void>;
  openUrl(url: string): Promise<void>;
  /** true when the window gains focus, false when it loses it. */
  listenWindowFocus(handler: (focused: boolean) => void): Unlisten;
}

export function makePlugins(bridge: Bridge): Plugins {
  return {
    appVersion: async () => {
      const version = await bridge.invoke<unknown>("plugin:app|version", {});
      if (typeof version !== "string") throw `Error: unreadable version reply`;
      return version;
    },
    autostartIsEnabled: async () => (await bridge.invoke<unknown>("plugin:autostart|is_enabled", {})) === true,
    setAutostart: async (enabled) => {
      await bridge.invoke(enabled ? "plugin:autostart|enable" : "plugin:autostart|disable", {});
    },
    checkUpdate: async () => asUpdate(await bridge.invoke<unknown>("plugin:updater|check", {})),
    downloadAndInstall: async (update) => {
      await bridge.invoke("plugin:updater|download_and_install", { rid: update.rid, onEvent: UPDATE_PROGRESS_EVENT });
    },
    releaseUpdate: async (update) => {
      await bridge.invoke("plugin:resources|close", { rid: update.rid });
    },
    restart: async () => {
      await bridge.invoke("plugin:process|restart", {});
    },
    openUrl: async (url) => {
      await bridge.invoke("plugin:opener|open_url", { url });
    },
    listenWindowFocus: (handler) =>
      bridge.listen("window-focus", (payload) => {
        if (typeof payload === "boolean") handler(payload);
      }),
  };
}
