import { afterEach, describe, expect, it, vi } from "vitest";
import { pendingEntries } from "./queue";
import { KEYS } from "./storage";
import { deferred, settle } from "./testing/fakes";
import { advance, harness, signIn } from "./testing/harness";
import { timerState } from "./timer";

afterEach(() => {
  vi.useRealTimers();
});

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

async function runFor(h: ReturnType<typeof harness>, ms: number) {
  h.model.startOrResume();
  await advance(ms);
}

describe("stop and book", () => {
  it("books one run with its times, the default description and a fresh key, then goes idle", async () => {
    const h = harness({ at: "2026-03-10T09:00:00+01:00" });
    await signIn(h);
    const todayCalls = () => h.bridge.callsOf("vark_list_entries_for_date").length;
    const before = todayCalls();
    await runFor(h, 90 * 60_000 + 20_000);
    await h.model.stopAndLog();
    const [input] = h.bookings();
    expect(input).toEqual({
      company_id: "c1",
      project_id: "p1",
      date: "2026-03-10",
      hours: 1.5,
      start_time: "09:00",
      end_time: "10:30",
      description: "Onderhoud",
      billable: true,
      client_uuid: "00000000-0000-4000-8000-000000000001",
    });
    expect(Object.keys(input ?? {})).toEqual([
      "company_id",
      "project_id",
      "date",
      "hours",
      "start_time",
      "end_time",
      "description",
      "billable",
      "client_uuid",
    ]);
    expect(h.model.state).toMatchObject({
      booking: false,
      accumulatedMs: 0,
      startedAt: null,
      description: "",
      successText: "1.50 h logged on “Website”.",
      errorText: null,
    });
    expect(h.store.getItem(KEYS.running)).toBeNull();
    expect(todayCalls()).toBeGreaterThan(before);
  });

  it("uses the webview's random UUID by default", async () => {
    const h = harness();
    const { PageModel } = await import("./model");
    const model = new PageModel({ bridge: h.bridge, storage: h.store });
    model.update({ authenticated: true, projectList: [{ id: "p", company_id: "c", name: "P" }], selectedProjectId: "p" });
    model.update({ hoursText: "1" });
    await model.logManualHours();
    expect(h.bookings()[0]?.client_uuid).toMatch(UUID_V4);
  });

  it.each([
    ["a typed description, trimmed", "  Overleg  ", "p1", "Overleg"],
    ["the project's default when the description is blank", "   ", "p1", "Onderhoud"],
    ["null without either", "", "p2", null],
  ])("describes the entry with %s", async (_what, description, projectId, expected) => {
    const h = harness();
    await signIn(h);
    h.model.update({ selectedProjectId: projectId, description });
    await runFor(h, 61_000);
    await h.model.stopAndLog();
    expect(h.bookings()[0]?.description).toBe(expected);
  });

  it("books nothing under one second and sets no message", async () => {
    const h = harness();
    await signIn(h);
    h.model.update({ successText: null });
    await runFor(h, 999);
    await h.model.stopAndLog();
    expect(h.bookings()).toEqual([]);
    expect(h.model.state).toMatchObject({ startedAt: null, accumulatedMs: 0, successText: null, errorText: null });
  });

  it("asks for a project first, even under one second, and keeps the time held", async () => {
    const h = harness();
    await signIn(h);
    h.model.startOrResume();
    h.model.update({ selectedProjectId: "" });
    await advance(500);
    await h.model.stopAndLog();
    expect(h.model.state.errorText).toBe("Choose a project first.");
    expect(h.model.state).toMatchObject({ startedAt: null, accumulatedMs: 500 });
    expect(timerState(h.model.state, Date.now())).toBe("paused");
  });

  it.each([
    ["09:00:10 to 09:00:50 (same minute)", "2026-03-10T09:00:10+01:00", 40_000, 0.01],
    ["a run across a minute under 60 s", "2026-03-10T09:00:50+01:00", 20_000, 0.01],
  ])("sends times only when start and end differ as HH:MM: %s", async (_what, at, ms, hours) => {
    const h = harness({ at });
    await signIn(h);
    await runFor(h, ms);
    await h.model.stopAndLog();
    const [input] = h.bookings();
    expect(input?.hours).toBe(hours);
    if (at.includes("09:00:10")) {
      expect(input).not.toHaveProperty("start_time");
      expect(input).not.toHaveProperty("end_time");
    } else {
      expect(input).toMatchObject({ start_time: "09:00", end_time: "09:01" });
    }
  });

  it("sends no times for a resumed timer", async () => {
    const h = harness();
    await signIn(h);
    h.model.update({ accumulatedMs: 30 * 60_000 });
    h.model.startOrResume(); // resume
    await advance(30 * 60_000);
    await h.model.stopAndLog();
    expect(h.bookings()[0]).toEqual(expect.objectContaining({ hours: 1 }));
    expect(h.bookings()[0]).not.toHaveProperty("start_time");
  });

  it("sends over 24 hours to the manual booking, which books 24 on today", async () => {
    const h = harness({ at: "2026-03-10T00:00:00+01:00" });
    await signIn(h);
    h.model.update({ accumulatedMs: (24 * 3600 + 30) * 1000 });
    await h.model.stopAndLog();
    expect(h.bookings()).toEqual([]);
    expect(h.model.state).toMatchObject({
      errorText:
        "That is 24.02 hours — more than the 24 vark-api accepts per day. Correct the amount below and log it manually.",
      hoursText: "24.02",
      mode: "manual",
      accumulatedMs: (24 * 3600 + 30) * 1000,
    });
    await h.model.logManualHours();
    expect(h.bookings()).toEqual([expect.objectContaining({ hours: 24, date: "2026-03-10" })]);
    expect(h.model.state.accumulatedMs).toBe((24 * 3600 + 30) * 1000);
  });

  it("keeps the total on a refusal and shows the message", async () => {
    const h = harness();
    h.bridge.on("vark_create_time_entry", () => {
      throw 'validatiefout: {"message":"Project is gesloten."}';
    });
    await signIn(h);
    await runFor(h, 120_000);
    await h.model.stopAndLog();
    expect(h.model.state).toMatchObject({
      errorText: "Validation error: Project is gesloten.",
      accumulatedMs: 120_000,
      startedAt: null,
      booking: false,
    });
    expect(h.model.state.queuePending).toBe(0);
    expect(JSON.parse(h.store.getItem(KEYS.running) ?? "{}")).toMatchObject({ accumulatedMs: 120_000 });
  });

  it("queues on a network failure and resends later with the same key and day", async () => {
    const h = harness({ at: "2026-03-09T16:00:00+01:00" });
    let online = false;
    h.bridge.on("vark_create_time_entry", (args) => {
      if (!online) throw "netwerkfout: Could not resolve host: api.vark.nl";
      return { id: "e", ...(args.input as object) };
    });
    await signIn(h);
    await runFor(h, 45 * 60_000);
    await h.model.stopAndLog();
    expect(h.model.state).toMatchObject({
      successText: "Offline — 0.75 h queued, will sync later.",
      errorText: null,
      accumulatedMs: 0,
      queuePending: 1,
    });
    const [first] = h.bookings();
    expect(pendingEntries(h.store)[0]).toMatchObject({ clientId: first?.client_uuid, input: first });

    vi.setSystemTime(new Date("2026-03-10T10:00:00+01:00"));
    online = true;
    h.events.dispatchEvent(new Event("online"));
    await settle();
    const resent = h.bookings()[1];
    expect(resent).toEqual(first);
    expect(resent?.date).toBe("2026-03-09");
    expect(h.model.state.queuePending).toBe(0);
  });

  it("signs out on a session error; the stored record keeps the total", async () => {
    const h = harness();
    h.bridge.on("vark_create_time_entry", () => {
      throw "ongeldig of verlopen token";
    });
    await signIn(h);
    await runFor(h, 10 * 60_000);
    await h.model.stopAndLog();
    await settle();
    expect(h.model.state.authenticated).toBe(false);
    expect(h.model.state.errorText).toBe("Your session has expired — please sign in again.");
    expect(h.model.state.queuePending).toBe(0);
    expect(JSON.parse(h.store.getItem(KEYS.running) ?? "{}")).toMatchObject({ accumulatedMs: 600_000, startedAt: null });
  });

  it.each([
    ["accepted", (d: ReturnType<typeof deferred>) => d.resolve({}), true],
    ["failed for a network reason", (d: ReturnType<typeof deferred>) => d.reject("netwerkfout: reset"), false],
  ])("a logout during the call, %s, shows nothing", async (_what, settleCall, accepted) => {
    const h = harness();
    const reply = deferred();
    h.bridge.on("vark_create_time_entry", () => reply.promise);
    await signIn(h);
    await runFor(h, 5 * 60_000);
    const booking = h.model.stopAndLog();
    await settle();
    expect(h.model.state.booking).toBe(true);
    await h.model.logout();
    settleCall(reply);
    await booking;
    await settle();
    expect(h.model.state).toMatchObject({ successText: null, errorText: null, booking: false, queuePending: 0 });
    expect(h.bookings()).toHaveLength(1); // no flush after the booking
    const record = h.store.getItem(KEYS.running);
    if (accepted) expect(record).toBeNull();
    else expect(JSON.parse(record ?? "{}")).toMatchObject({ accumulatedMs: 300_000 });
  });
});

describe("manual booking", () => {
  it.each([
    ["no project", "", "1,5", "Choose a project first."],
    ["an empty field", "p1", "", "Enter a valid number of hours (min. 0.01)."],
    ["letters", "p1", "veel", "Enter a valid number of hours (min. 0.01)."],
    ["zero", "p1", "0", "Enter a valid number of hours (min. 0.01)."],
  ])("refuses %s", async (_what, projectId, hoursText, error) => {
    const h = harness();
    await signIn(h);
    h.model.update({ selectedProjectId: projectId, hoursText });
    await h.model.logManualHours();
    expect(h.model.state.errorText).toBe(error);
    expect(h.bookings()).toEqual([]);
  });

  it("books on today without times and leaves a paused timer alone", async () => {
    const h = harness({ at: "2026-03-10T12:00:00+01:00" });
    await signIn(h, { preferred_lang: "nl" });
    h.model.update({ accumulatedMs: 60_000, hoursText: "1,25", description: "Review" });
    await h.model.logManualHours();
    expect(h.bookings()).toEqual([
      {
        company_id: "c1",
        project_id: "p1",
        date: "2026-03-10",
        hours: 1.25,
        description: "Review",
        billable: true,
        client_uuid: expect.stringMatching(/^0{8}-/),
      },
    ]);
    expect(h.model.state).toMatchObject({
      hoursText: "",
      description: "",
      accumulatedMs: 60_000,
      successText: "1,25 u geregistreerd op “Website”.",
    });
  });

  it("does nothing while a booking runs", async () => {
    const h = harness();
    const reply = deferred();
    h.bridge.on("vark_create_time_entry", () => reply.promise);
    await signIn(h);
    h.model.update({ hoursText: "1" });
    const first = h.model.logManualHours();
    await h.model.logManualHours();
    await h.model.stopAndLog();
    reply.resolve({});
    await first;
    expect(h.bookings()).toHaveLength(1);
  });

  it.each([
    ["", +0.25, "0.25"],
    ["", -0.25, "0.25"],
    ["1,3", +0.25, "1.5"],
    ["1.3", -0.25, "1"],
    ["23.9", +0.25, "24"],
    ["24", +0.25, "24"],
    ["0", -0.25, "0.25"],
    ["abc", +0.25, "0.25"],
    ["2 uur", +0.25, "2.25"],
  ])("the stepper moves %j by %f to %s", async (text, delta, expected) => {
    const h = harness();
    h.model.update({ hoursText: text });
    h.model.stepHours(delta);
    expect(h.model.state.hoursText).toBe(expected);
  });
});
