import { afterEach, describe, expect, it, vi } from "vitest";
import { KEYS, MemoryStore } from "./storage";
import { deferred, settle } from "./testing/fakes";
import { PROJECTS, advance, harness, signIn } from "./testing/harness";
import { elapsedMs, elapsedSeconds, isStale, timerState } from "./timer";

afterEach(() => {
  vi.useRealTimers();
});

const stored = (store: { getItem(key: string): string | null }) => {
  const raw = store.getItem(KEYS.running);
  return raw === null ? null : (JSON.parse(raw) as Record<string, unknown>);
};

describe("starting and running", () => {
  it("asks for a project when none is loaded and stays idle", async () => {
    const h = harness();
    h.model.startOrResume();
    expect(h.model.state.errorText).toBe("Choose a project first.");
    expect(timerState(h.model.state, Date.now())).toBe("idle");
  });

  it("runs from the wall clock, writes its record with the user id, and ticks only while running", async () => {
    const h = harness();
    await signIn(h);
    h.model.update({ description: "typed" });
    h.model.startOrResume();
    const started = Date.now();
    expect(h.model.state).toMatchObject({ startedAt: started, accumulatedMs: 0, mode: "timer", dayIso: "2026-03-10" });
    expect(h.model.state.recents[0]).toEqual({ id: "p1", name: "Website" });
    expect(stored(h.store)).toEqual({
      projectId: "p1",
      startedAt: started,
      accumulatedMs: 0,
      description: "typed",
      dayIso: "2026-03-10",
      userId: "u1",
    });
    // Keys in their fixed order.
    expect(Object.keys(stored(h.store) ?? {})).toEqual([
      "projectId",
      "startedAt",
      "accumulatedMs",
      "description",
      "dayIso",
      "userId",
    ]);

    await advance(3_000);
    expect(h.model.state.tick).toBe(3);
    // A suspended webview misses ticks; the elapsed time does not care.
    vi.setSystemTime(started + 3_600_000);
    expect(elapsedSeconds(h.model.state, Date.now())).toBe(3_600);

    h.model.resetTimer();
    const ticks = h.model.state.tick;
    await advance(5_000);
    expect(h.model.state.tick).toBe(ticks);
    expect(h.store.getItem(KEYS.running)).toBeNull();
  });

  it("rewrites the record for a description or project change, but not on ticks", async () => {
    const h = harness();
    await signIn(h);
    h.model.startOrResume();
    await h.model.stopAndLog(); // books and goes idle
    h.model.update({ accumulatedMs: 5_000 }); // held time, paused
    const writes = vi.spyOn(h.store, "setItem");
    h.model.update({ description: "a" });
    h.model.update({ selectedProjectId: "p2" });
    expect(writes.mock.calls.filter(([key]) => key === KEYS.running)).toHaveLength(2);
    expect(stored(h.store)).toMatchObject({ projectId: "p2", description: "a", startedAt: null, accumulatedMs: 5_000 });
    h.model.startOrResume();
    writes.mockClear();
    await advance(2_000);
    expect(writes.mock.calls.filter(([key]) => key === KEYS.running)).toHaveLength(0);
  });

  it("keeps working in memory when storage refuses writes", async () => {
    const store = new MemoryStore();
    const h = harness({ store });
    await signIn(h);
    vi.spyOn(store, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    vi.spyOn(store, "removeItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    h.model.startOrResume();
    await advance(2_000);
    expect(elapsedMs(h.model.state, Date.now())).toBe(2_000);
    h.model.resetTimer();
    expect(h.model.state.startedAt).toBeNull();
  });
});

describe("midnight", () => {
  it("stops a run at the end of its day and books it there, without times", async () => {
    const h = harness({ at: "2026-03-10T23:30:00+01:00" });
    await signIn(h);
    h.model.startOrResume();
    await advance(40 * 60_000);
    const now = Date.now();
    expect(h.model.state.startedAt).toBeNull();
    expect(h.model.state.accumulatedMs).toBe(1_799_999);
    expect(elapsedSeconds(h.model.state, now)).toBe(1_799);
    expect(timerState(h.model.state, now)).toBe("stale");
    expect(stored(h.store)).toMatchObject({ startedAt: null, accumulatedMs: 1_799_999, dayIso: "2026-03-10" });

    await h.model.stopAndLog();
    expect(h.bookings()).toEqual([
      {
        company_id: "c1",
        project_id: "p1",
        date: "2026-03-10",
        hours: 0.5,
        description: "Onderhoud",
        billable: true,
        client_uuid: expect.any(String),
      },
    ]);
    expect(h.model.state).toMatchObject({ accumulatedMs: 0, dayIso: "2026-03-11", startedAt: null });
  });

  it("rolls over a run whose tick never came before a stop and book", async () => {
    const h = harness({ at: "2026-03-10T23:00:00+01:00" });
    await signIn(h);
    h.model.startOrResume();
    vi.setSystemTime(new Date("2026-03-11T08:00:00+01:00")); // slept through the night, no tick
    await h.model.stopAndLog();
    expect(h.bookings()[0]).toMatchObject({ date: "2026-03-10", hours: 1 });
    expect(h.bookings()[0]).not.toHaveProperty("start_time");
  });

  it("turns a paused timer stale at the next evaluation, without a tick", async () => {
    const h = harness({ at: "2026-03-10T22:00:00+01:00" });
    await signIn(h);
    h.model.update({ accumulatedMs: 60_000 });
    expect(timerState(h.model.state, Date.now())).toBe("paused");
    vi.setSystemTime(new Date("2026-03-11T00:00:01+01:00"));
    expect(timerState(h.model.state, Date.now())).toBe("stale");
    expect(h.model.state.tick).toBe(0);
  });

  it("leaves a run that started after its own day idle", async () => {
    const h = harness({ at: "2026-03-10T10:00:00+01:00" });
    await signIn(h);
    h.model.update({ startedAt: Date.now(), dayIso: "2026-03-09" });
    expect(h.model.state).toMatchObject({ startedAt: null, accumulatedMs: 0 });
    expect(timerState(h.model.state, Date.now())).toBe("idle");
    expect(h.store.getItem(KEYS.running)).toBeNull();
  });
});

describe("restore", () => {
  const record = (fields: Record<string, unknown>) => JSON.stringify({ projectId: "p2", ...fields });

  it.each([
    [
      "a record of the same user, running since before the logout",
      { startedAt: Date.parse("2026-03-10T08:00:00+01:00"), dayIso: "2026-03-10", userId: "u1" },
      { selectedProjectId: "p2", startedAt: Date.parse("2026-03-10T08:00:00+01:00"), accumulatedMs: 0 },
    ],
    [
      "a record without a user id",
      { startedAt: null, accumulatedMs: 42_000, description: "x", dayIso: "2026-03-10" },
      { selectedProjectId: "p2", startedAt: null, accumulatedMs: 42_000, description: "x" },
    ],
    [
      "a record without dayIso, which takes the day of its start",
      { startedAt: Date.parse("2026-03-09T15:00:00+01:00"), userId: "u1" },
      { startedAt: null, accumulatedMs: Date.parse("2026-03-09T23:59:59.999+01:00") - Date.parse("2026-03-09T15:00:00+01:00"), dayIso: "2026-03-09" },
    ],
    [
      "a record without start and day, which takes today",
      { accumulatedMs: 1_000, startedAt: "soon", description: 5 },
      { startedAt: null, accumulatedMs: 1_000, description: "", dayIso: "2026-03-10" },
    ],
  ])("takes over %s", async (_what, fields, expected) => {
    const h = harness();
    h.store.setItem(KEYS.running, record(fields));
    await signIn(h);
    expect(h.model.state).toMatchObject(expected);
    // Written back at once, now with the signed-in user.
    expect(stored(h.store)).toMatchObject({ projectId: "p2", userId: "u1" });
  });

  it("drops the record of another known user", async () => {
    const h = harness();
    h.store.setItem(KEYS.running, record({ startedAt: Date.now() - 60_000, dayIso: "2026-03-10", userId: "u-other" }));
    await signIn(h, { user_id: "u1" });
    expect(h.store.getItem(KEYS.running)).toBeNull();
    expect(h.model.state.startedAt).toBeNull();
    expect(h.model.state.selectedProjectId).toBe("p1");
  });

  it("takes another user's record over when the sign-in yields no user id", async () => {
    const h = harness();
    h.store.setItem(KEYS.userId, "u-old");
    h.store.setItem(KEYS.running, record({ accumulatedMs: 9_000, dayIso: "2026-03-10", userId: "u-other" }));
    await signIn(h, { user_id: null });
    expect(h.store.getItem(KEYS.userId)).toBeNull();
    expect(h.model.state.accumulatedMs).toBe(9_000);
    expect(stored(h.store)).toMatchObject({ userId: null, accumulatedMs: 9_000 });
  });

  it.each([["{not json"], ['{"projectId":7}'], ["[]"], ["null"]])(
    "removes an unreadable record %s at the first signed-in start",
    async (raw) => {
      const h = harness();
      h.store.setItem(KEYS.running, raw);
      await h.model.checkSignIn();
      await settle();
      expect(h.model.state.authenticated).toBe(true);
      expect(h.store.getItem(KEYS.running)).toBeNull();
    },
  );

  it("rolls a running record from an earlier day over at once", async () => {
    const h = harness({ at: "2026-03-12T09:00:00+01:00" });
    const start = Date.parse("2026-03-10T23:00:00+01:00");
    h.store.setItem(KEYS.running, record({ startedAt: start, dayIso: "2026-03-10", userId: "u1" }));
    await signIn(h);
    expect(h.model.state).toMatchObject({ startedAt: null, accumulatedMs: 3_599_999, dayIso: "2026-03-10" });
    expect(isStale(h.model.state, Date.now())).toBe(true);
  });

  it("neither writes nor removes the record while signed out, and brings a running timer back", async () => {
    const h = harness();
    await signIn(h);
    h.model.startOrResume();
    const started = Date.now();
    await h.model.logout();
    expect(h.model.state).toMatchObject({ authenticated: false, startedAt: null, accumulatedMs: 0, description: "" });
    expect(stored(h.store)).toMatchObject({ startedAt: started, userId: "u1" });
    h.model.update({ description: "typed while signed out" });
    expect(stored(h.store)).toMatchObject({ description: "" });

    await advance(10 * 60_000);
    await signIn(h, { user_id: "u1" });
    expect(h.model.state.startedAt).toBe(started);
    expect(elapsedMs(h.model.state, Date.now())).toBe(10 * 60_000);
  });
});

describe("tray actions", () => {
  it.each([
    ["stop while a booking runs", { booking: true, startedAt: 0 }, { action: "stop", project_id: null }, false],
    ["resume a stale timer", { accumulatedMs: 60_000, dayIso: "2026-03-09" }, { action: "resume", project_id: null }, false],
    ["resume a running timer", { startedAt: -1 }, { action: "resume", project_id: null }, false],
    ["start while paused", { accumulatedMs: 60_000 }, { action: "start", project_id: "p2" }, false],
    ["start an unknown project", {}, { action: "start", project_id: "nope" }, false],
    ["start with an empty id", {}, { action: "start", project_id: "" }, false],
    ["an unknown action", {}, { action: "pause", project_id: null }, false],
    ["resume a paused timer", { accumulatedMs: 60_000 }, { action: "resume", project_id: null }, true],
    ["start a loaded project when idle", {}, { action: "start", project_id: "p2" }, true],
  ])("%s", async (_what, setup, payload, changes) => {
    const h = harness();
    await signIn(h);
    h.model.start();
    const fields = { ...setup } as Record<string, number | boolean | string>;
    if (fields.startedAt !== undefined) fields.startedAt = Date.now() + (fields.startedAt as number);
    h.model.update(fields);
    const before = h.model.state;
    h.bridge.emit("tray-action", payload);
    await settle();
    expect(h.bookings()).toEqual([]);
    if (changes) {
      expect(h.model.state.startedAt).toBe(Date.now());
    } else {
      expect(h.model.state.startedAt).toBe(before.startedAt);
      expect(h.model.state.selectedProjectId).toBe(before.selectedProjectId);
    }
  });

  it("starts a project from the tray: selected, first in the recent list, messages cleared", async () => {
    const h = harness();
    await signIn(h);
    h.model.start();
    h.model.update({ mode: "manual", errorText: "x", successText: "y" });
    h.bridge.emit("tray-action", { action: "start", project_id: "p2" });
    expect(h.model.state).toMatchObject({
      selectedProjectId: "p2",
      mode: "timer",
      errorText: null,
      successText: null,
      recents: [{ id: "p2", name: "Backoffice" }],
    });
  });

  it("books from the tray's stop and ignores a second stop while that booking runs", async () => {
    const h = harness();
    const reply = deferred();
    h.bridge.on("vark_create_time_entry", () => reply.promise);
    await signIn(h);
    h.model.start();
    h.model.startOrResume();
    await advance(120_000);
    h.bridge.emit("tray-action", { action: "stop", project_id: null });
    h.bridge.emit("tray-action", { action: "stop", project_id: null });
    await settle();
    expect(h.bookings()).toHaveLength(1);
    reply.resolve({});
    await settle();
    expect(h.model.state.booking).toBe(false);
  });
});

describe("tray push", () => {
  const pushes = (h: ReturnType<typeof harness>) => h.bridge.callsOf("update_tray");

  it("tells the tray nothing of the stored state while signed out", async () => {
    const h = harness({ signedIn: false });
    h.store.setItem(KEYS.recents, JSON.stringify([{ id: "p1", name: "Website" }]));
    h.store.setItem(KEYS.running, JSON.stringify({ projectId: "p1", startedAt: Date.now(), accumulatedMs: 0 }));
    const h2 = harness({ signedIn: false, store: h.store });
    h2.model.start();
    await settle();
    expect(pushes(h2).length).toBeGreaterThan(0);
    for (const push of pushes(h2)) {
      expect(push).toMatchObject({ projects: [], running: null });
    }
    expect(pushes(h2)[0]?.labels).toEqual({
      stop: "Stop & log",
      resume: "Resume",
      recent_header: "Recent projects",
      no_recent: "— none yet —",
      show: "Show Vark Timer",
      quit: "Quit",
    });
  });

  it("pushes on the timer's and the lists' changes, not on ticks or the description", async () => {
    const h = harness();
    h.model.start();
    await settle();
    h.model.startOrResume();
    const last = () => pushes(h).at(-1);
    expect(last()).toMatchObject({
      projects: [{ id: "p1", name: "Website" }],
      running: { project_id: "p1", project_name: "Website", paused: false, stale: false },
    });
    const count = pushes(h).length;
    await advance(5_000);
    h.model.update({ description: "abc" });
    expect(pushes(h)).toHaveLength(count);
    h.model.setLanguage("nl");
    expect(last()?.labels).toMatchObject({ stop: "Stop & registreer", quit: "Afsluiten" });
  });

  it("reports no running timer for a project missing from the list", async () => {
    const h = harness();
    h.model.start();
    await settle();
    h.model.update({ selectedProjectId: "gone", accumulatedMs: 5_000 });
    expect(pushes(h).at(-1)).toMatchObject({ running: null });
    h.model.update({ selectedProjectId: "p2" });
    expect(pushes(h).at(-1)).toMatchObject({ running: { project_id: "p2", paused: true, stale: false } });
    expect(PROJECTS).toHaveLength(2);
  });

  it("ignores a failing tray command", async () => {
    const h = harness();
    h.bridge.on("update_tray", () => {
      throw "Command update_tray not found";
    });
    h.model.start();
    await settle();
    expect(h.model.state.authenticated).toBe(true);
  });
});
