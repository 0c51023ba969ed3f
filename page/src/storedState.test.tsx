// @vitest-environment jsdom
// Stored values of a form the page never writes (an older build, a hand
// edit, a broken write): each is left out, the rest of the value is kept,
// and the popover still shows its screens.
import { cleanup, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { loadQueue } from "./queue";
import { KEYS, MemoryStore, loadLang, loadRecents, loadUserId } from "./storage";
import { project } from "./testing/fakes";
import { renderPage } from "./testing/renderPage";
import { loadRunningTimer } from "./timer";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const PROJECTS = [project("p1", "Website", { company_id: "c1" })];
const NOW = Date.parse("2026-03-10T09:00:00+01:00");

const input = { company_id: "c1", project_id: "p1", date: "2026-03-09", hours: 1.5, description: null, billable: true, client_uuid: "q-1" };
const goodEntry = { clientId: "q-1", input, queuedAt: 1 };
const refusedEntry = { clientId: "q-2", input: { ...input, client_uuid: "q-2" }, queuedAt: 2, failedAt: 3, error: "validatiefout: nee" };
const goodTimer = { projectId: "p1", startedAt: null, accumulatedMs: 60_000, description: "x", dayIso: "2026-03-10", userId: null };

/** The native side takes only a booking of the form it declares, and names
 *  any other argument in its refusal. */
function strictBooking(args: Record<string, unknown>): unknown {
  const booking = args.input as Record<string, unknown> | null | undefined;
  const ok =
    booking !== null &&
    typeof booking === "object" &&
    ["company_id", "project_id", "date"].every((k) => typeof booking[k] === "string") &&
    typeof booking.hours === "number";
  if (!ok) throw "invalid args `input` for command `vark_create_time_entry`";
  return { id: "e1", ...booking };
}

interface Row {
  key: string;
  what: string;
  raw: string;
  /** What the page reads from it. */
  reads: unknown;
}

const read: Record<string, (store: MemoryStore) => unknown> = {
  [KEYS.queue]: (store) => loadQueue(store).map((e) => e.clientId),
  [KEYS.recents]: (store) => loadRecents(store),
  [KEYS.running]: (store) => loadRunningTimer(store, NOW),
  [KEYS.lang]: (store) => loadLang(store),
  [KEYS.userId]: (store) => loadUserId(store),
};

const rows: Row[] = [
  // The offline queue: entries the page cannot send or show are left out.
  { key: KEYS.queue, what: "an entry without input", raw: '[{"project_id":{"a":1}}]', reads: [] },
  { key: KEYS.queue, what: "an entry with input null, beside a good one", raw: JSON.stringify([{ ...goodEntry, clientId: "x", input: null }, goodEntry]), reads: ["q-1"] },
  { key: KEYS.queue, what: "hours as text", raw: JSON.stringify([{ ...goodEntry, input: { ...input, hours: "1,5" } }, refusedEntry]), reads: ["q-2"] },
  { key: KEYS.queue, what: "a project id that is an object", raw: JSON.stringify([{ ...goodEntry, input: { ...input, project_id: { a: 1 } } }]), reads: [] },
  { key: KEYS.queue, what: "a missing date", raw: JSON.stringify([{ ...goodEntry, input: { ...input, date: undefined } }]), reads: [] },
  { key: KEYS.queue, what: "a clientId that is a number", raw: JSON.stringify([{ ...goodEntry, clientId: 7 }, refusedEntry]), reads: ["q-2"] },
  { key: KEYS.queue, what: "an error that is an object", raw: JSON.stringify([{ ...refusedEntry, error: { text: "x" } }, goodEntry]), reads: ["q-1"] },
  { key: KEYS.queue, what: "a description that is a number", raw: JSON.stringify([{ ...goodEntry, input: { ...input, description: 5 } }]), reads: [] },
  { key: KEYS.queue, what: "null, a text and an array among good entries", raw: JSON.stringify([null, "q", [goodEntry], goodEntry, refusedEntry]), reads: ["q-1", "q-2"] },
  { key: KEYS.queue, what: "an object instead of a list", raw: JSON.stringify(goodEntry), reads: [] },
  { key: KEYS.queue, what: "no JSON", raw: "[{", reads: [] },
  // The recent projects: entries without a text id and name are left out.
  { key: KEYS.recents, what: "odd entries beside a good one", raw: '[{"id":1},"x",null,{"id":"p1","name":"Website"},{"id":"p2"},{"name":"N"}]', reads: [{ id: "p1", name: "Website" }] },
  { key: KEYS.recents, what: "a name that is an object", raw: '[{"id":"p1","name":{"nl":"x"}}]', reads: [] },
  { key: KEYS.recents, what: "the same project twice and more than five", raw: JSON.stringify(["a", "b", "a", "c", "d", "e", "f"].map((id) => ({ id, name: id }))), reads: ["a", "b", "c", "d", "e"].map((id) => ({ id, name: id })) },
  { key: KEYS.recents, what: "an object instead of a list", raw: '{"id":"p1","name":"Website"}', reads: [] },
  // The running timer: a record without a text project id is none; a field
  // of the wrong form counts as missing.
  { key: KEYS.running, what: "a list", raw: JSON.stringify([goodTimer]), reads: null },
  { key: KEYS.running, what: "a project id that is a number", raw: JSON.stringify({ ...goodTimer, projectId: 1 }), reads: null },
  { key: KEYS.running, what: "a start far outside any date", raw: JSON.stringify({ ...goodTimer, startedAt: 1e300, dayIso: undefined }), reads: { ...goodTimer, startedAt: null, dayIso: "2026-03-10" } },
  { key: KEYS.running, what: "a negative held time", raw: JSON.stringify({ ...goodTimer, accumulatedMs: -5 }), reads: { ...goodTimer, accumulatedMs: 0 } },
  { key: KEYS.running, what: "held time as text", raw: JSON.stringify({ ...goodTimer, accumulatedMs: "60000" }), reads: { ...goodTimer, accumulatedMs: 0 } },
  { key: KEYS.running, what: "a user id that is a number", raw: JSON.stringify({ ...goodTimer, userId: 4 }), reads: goodTimer },
  // The language: only the two bare codes.
  { key: KEYS.lang, what: "JSON text", raw: '"nl"', reads: null },
  { key: KEYS.lang, what: "capitals", raw: "EN", reads: null },
  { key: KEYS.lang, what: "another language", raw: "de", reads: null },
  // The user id: bare text; empty is none.
  { key: KEYS.userId, what: "empty", raw: "", reads: null },
];

describe("stored values of a form the page does not write", () => {
  it.each(rows)("$key holding $what reads as what is usable, and the page shows", async ({ key, raw, reads }) => {
    const store = new MemoryStore();
    store.setItem(key, raw);
    const readOf = read[key] as (store: MemoryStore) => unknown;
    // Read before the page starts: a signed-in start rewrites the timer's record.
    const readBack = readOf(store);
    const { bridge } = await renderPage({ projects: PROJECTS, store, answers: { vark_create_time_entry: strictBooking } });
    // Signed in, with a way out.
    expect(screen.getByRole("button", { name: "sign out" })).toBeTruthy();
    expect(document.querySelector(".today")).not.toBeNull();
    // What reaches the native side is of the form it takes.
    for (const call of bridge.callsOf("update_tray")) {
      for (const p of call.projects as unknown[]) expect(p).toEqual({ id: expect.any(String), name: expect.any(String) });
    }
    for (const call of bridge.callsOf("vark_create_time_entry")) {
      expect(call.input).toMatchObject({ project_id: expect.any(String), hours: expect.any(Number) });
    }
    expect(readBack).toEqual(reads);
  });
});
