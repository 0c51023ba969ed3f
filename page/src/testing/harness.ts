// A page model wired to a fake native side, fake timers and memory storage.

import { vi } from "vitest";
import { PageModel } from "../model";
import { type KeyValueStore, MemoryStore } from "../storage";
import type { LoginOutcome, Project, TimeEntryInput } from "../types";
import { FakeBridge, project, settle, uuidSequence } from "./fakes";

export const PROJECTS: Project[] = [
  project("p1", "Website", { company_id: "c1", default_description: "  Onderhoud  " }),
  project("p2", "Backoffice", { company_id: "c1" }),
];

export interface Harness {
  bridge: FakeBridge;
  store: MemoryStore | KeyValueStore;
  model: PageModel;
  events: EventTarget;
  bookings(): TimeEntryInput[];
}

export interface HarnessOptions {
  at?: string;
  store?: KeyValueStore;
  languages?: string[];
  signedIn?: boolean;
}

export function harness(options: HarnessOptions = {}): Harness {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(options.at ?? "2026-03-10T09:00:00+01:00"));
  const bridge = new FakeBridge()
    .on("update_tray", () => null)
    .on("set_popover_height", () => null)
    .on("hide_window", () => null)
    .on("vark_is_authenticated", () => options.signedIn ?? true)
    .on("vark_list_projects", () => PROJECTS)
    .on("vark_list_entries_for_date", () => [])
    .on("vark_logout", () => null)
    .on("vark_create_time_entry", (args) => ({ id: "e1", ...(args.input as object) }));
  const store = options.store ?? new MemoryStore();
  const events = new EventTarget();
  const model = new PageModel({
    bridge,
    storage: store,
    randomUUID: uuidSequence(),
    languages: () => options.languages ?? ["en-GB"],
    events,
  });
  return {
    bridge,
    store,
    model,
    events,
    bookings: () => bridge.callsOf("vark_create_time_entry").map((a) => a.input as TimeEntryInput),
  };
}

/** A completed sign-in, with the lists loaded. */
export async function signIn(h: Harness, outcome: Partial<LoginOutcome> = {}): Promise<void> {
  h.model.completeLogin({ requires_2fa: false, preferred_lang: null, user_id: "u1", ...outcome });
  await settle();
}

/** Moves the clock, firing the timers that fall due on the way. */
export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}
