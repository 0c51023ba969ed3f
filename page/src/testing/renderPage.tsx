// The whole page rendered against a fake native side, for tests that act as
// a user: find things by role and label, click and type, then look at the
// DOM and at the calls that went out.

import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import { PopoverApp } from "../App";
import { Page } from "../page";
import { MemoryStore } from "../storage";
import type { Project, TimeEntry } from "../types";
import { type CommandHandler, FakeBridge, settle, uuidSequence } from "./fakes";

export interface PageSetup {
  signedIn?: boolean | Promise<boolean>;
  projects?: Project[];
  entries?: TimeEntry[];
  at?: string;
  languages?: string[];
  store?: MemoryStore;
  /** Answer the plugin operations as a working shell does; without it every
   *  plugin call is rejected as today's shell rejects it. */
  plugins?: boolean;
  /** Further answers of the native side, in place before the first render. */
  answers?: Record<string, CommandHandler>;
}

export interface RenderedPage {
  bridge: FakeBridge;
  page: Page;
  store: MemoryStore;
  opened: string[];
  unmount(): void;
}

export async function flush(): Promise<void> {
  await act(async () => {
    await settle();
  });
}

export async function renderPage(setup: PageSetup = {}): Promise<RenderedPage> {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(new Date(setup.at ?? "2026-03-10T09:00:00+01:00"));
  const bridge = new FakeBridge()
    .on("update_tray", () => null)
    .on("set_popover_height", () => null)
    .on("hide_window", () => null)
    .on("vark_is_authenticated", () => setup.signedIn ?? true)
    .on("vark_list_projects", () => setup.projects ?? [])
    .on("vark_list_entries_for_date", () => setup.entries ?? [])
    .on("vark_logout", () => null)
    .on("vark_create_time_entry", (args) => ({ id: "e1", ...(args.input as object) }));
  if (setup.plugins) {
    bridge
      .on("plugin:app|version", () => "1.0.2")
      .on("plugin:autostart|is_enabled", () => true)
      .on("plugin:autostart|enable", () => null)
      .on("plugin:autostart|disable", () => null)
      .on("plugin:updater|check", () => null)
      .on("plugin:resources|close", () => null)
      .on("plugin:opener|open_url", () => null);
  }
  for (const [cmd, handler] of Object.entries(setup.answers ?? {})) bridge.on(cmd, handler);
  const store = setup.store ?? new MemoryStore();
  const opened: string[] = [];
  const page = new Page({
    bridge,
    storage: store,
    randomUUID: uuidSequence(),
    languages: () => setup.languages ?? ["en-GB"],
    openWindow: (url) => opened.push(url),
  });
  const view = render(<PopoverApp page={page} />);
  await flush();
  return { bridge, page, store, opened, unmount: () => view.unmount() };
}
