import { afterEach, describe, expect, it, vi } from "vitest";
import { QUEUE_INTERVAL_MS } from "./model";
import {
  type QueuedEntry,
  clearFailure,
  enqueue,
  failedEntries,
  loadQueue,
  markFailed,
  pendingCount,
  pendingEntries,
  removeQueued,
} from "./queue";
import { KEYS, MemoryStore } from "./storage";
import { BrokenStore, deferred, settle } from "./testing/fakes";
import { advance, harness, signIn } from "./testing/harness";
import type { TimeEntryInput } from "./types";

afterEach(() => {
  vi.useRealTimers();
});

const input = (id: string, extra: Partial<TimeEntryInput> = {}): TimeEntryInput => ({
  company_id: "c1",
  project_id: "p1",
  date: "2026-03-09",
  hours: 1,
  description: null,
  billable: true,
  client_uuid: id,
  ...extra,
});

describe("queue store", () => {
  it("keeps a booking's key, or gives it one, and keeps entries in order", () => {
    const store = new MemoryStore();
    const a = enqueue(store, input("A"), 100, () => "unused");
    const b = enqueue(store, input("x", { client_uuid: null }), 200, () => "B");
    const { client_uuid: _dropped, ...withoutKey } = input("x");
    const c = enqueue(store, withoutKey, 300, () => "C");
    expect([a, b, c].map((e) => [e.clientId, e.input.client_uuid, e.queuedAt])).toEqual([
      ["A", "A", 100],
      ["B", "B", 200],
      ["C", "C", 300],
    ]);
    expect(Object.keys(a)).toEqual(["clientId", "input", "queuedAt"]);
    expect(loadQueue(store).map((e) => e.clientId)).toEqual(["A", "B", "C"]);
  });

  it("marks, clears and removes by key", () => {
    const store = new MemoryStore();
    for (const id of ["A", "B", "C"]) enqueue(store, input(id), 1, () => id);
    markFailed(store, "B", "validatiefout: nee", 50);
    expect(failedEntries(store)).toEqual([{ clientId: "B", input: input("B"), queuedAt: 1, failedAt: 50, error: "validatiefout: nee" }]);
    expect(pendingEntries(store).map((e) => e.clientId)).toEqual(["A", "C"]);
    expect(pendingCount(store)).toBe(2);
    clearFailure(store, "B");
    expect(loadQueue(store)[1]).toEqual({ clientId: "B", input: input("B"), queuedAt: 1 });
    removeQueued(store, "A");
    expect(loadQueue(store).map((e) => e.clientId)).toEqual(["B", "C"]);
  });

  it.each([
    ["a null failedAt", { failedAt: null }, true],
    ["a zero failedAt", { failedAt: 0 }, true],
    ["a failedAt", { failedAt: 5, error: "x" }, false],
  ])("an entry with %s is pending: %s", (_what, extra, pending) => {
    const store = new MemoryStore();
    store.setItem(KEYS.queue, JSON.stringify([{ clientId: "A", input: input("A"), queuedAt: 1, ...extra }]));
    expect(pendingCount(store)).toBe(pending ? 1 : 0);
  });

  it.each([["not json"], ['{"clientId":"A"}'], ["7"]])("reads %j as an empty queue", (raw) => {
    const store = new MemoryStore();
    store.setItem(KEYS.queue, raw);
    expect(loadQueue(store)).toEqual([]);
  });

  it("survives storage that refuses access", () => {
    const store = new BrokenStore();
    expect(enqueue(store, input("A"), 1, () => "A").clientId).toBe("A");
    expect(loadQueue(store)).toEqual([]);
    expect(pendingCount(store)).toBe(0);
  });
});

/** A queue of three: A pending, B refused, C pending. */
function seed(store: { setItem(k: string, v: string): void }): void {
  const entries: QueuedEntry[] = [
    { clientId: "A", input: input("A"), queuedAt: 1 },
    { clientId: "B", input: input("B"), queuedAt: 2, failedAt: 3, error: "validatiefout: eerder" },
    { clientId: "C", input: input("C"), queuedAt: 4 },
  ];
  store.setItem(KEYS.queue, JSON.stringify(entries));
}

describe("flush rounds", () => {
  type Outcome = "ok" | string;
  const cases: [string, Record<string, Outcome>, string[], { pending: string[]; failed: string[] }][] = [
    ["all accepted: A and C sent, B skipped", {}, ["A", "C"], { pending: [], failed: ["B"] }],
    ["A fails on the network: C is not tried", { A: "netwerkfout: timeout" }, ["A"], { pending: ["A", "C"], failed: ["B"] }],
    [
      "A refused: A marked, C still sent",
      { A: 'validatiefout: {"message":"Te veel uren"}' },
      ["A", "C"],
      { pending: [], failed: ["A", "B"] },
    ],
    [
      "a refusal that names a network word ends the round like a network failure",
      { A: "validatiefout: server offline" },
      ["A"],
      { pending: ["A", "C"], failed: ["B"] },
    ],
  ];

  it.each(cases)("%s", async (_what, outcomes, sent, expected) => {
    const h = harness();
    seed(h.store);
    h.bridge.on("vark_create_time_entry", (args) => {
      const key = (args.input as TimeEntryInput).client_uuid ?? "";
      const outcome = outcomes[key] ?? "ok";
      if (outcome !== "ok") throw outcome;
      return {};
    });
    h.model.update({ authenticated: true });
    await settle();
    expect(h.bookings().map((i) => i.client_uuid)).toEqual(sent);
    expect(pendingEntries(h.store).map((e) => e.clientId)).toEqual(expected.pending);
    expect(failedEntries(h.store).map((e) => e.clientId)).toEqual(expected.failed);
    expect(h.model.state.queuePending).toBe(expected.pending.length);
    expect(h.model.state.queueFailed.map((e) => e.clientId)).toEqual(expected.failed);
    if (outcomes.A?.startsWith("validatiefout: {")) {
      expect(failedEntries(h.store)[0]?.error).toBe('validatiefout: {"message":"Te veel uren"}');
    }
  });

  it("sends each stored input unchanged", async () => {
    const h = harness();
    const stored = input("A", { start_time: "09:00", end_time: "10:00", description: "x", date: "2026-01-02" });
    h.store.setItem(KEYS.queue, JSON.stringify([{ clientId: "A", input: stored, queuedAt: 1 }]));
    h.model.update({ authenticated: true });
    await settle();
    expect(h.bookings()).toEqual([stored]);
  });

  it("runs one round at a time and works on the queue as it stood at the start", async () => {
    const h = harness();
    seed(h.store);
    const replies: ReturnType<typeof deferred>[] = [];
    h.bridge.on("vark_create_time_entry", () => {
      const d = deferred();
      replies.push(d);
      return d.promise;
    });
    h.model.update({ authenticated: true });
    await settle();
    expect(replies).toHaveLength(1);
    void h.model.flushQueue(); // dropped: a round is under way
    removeQueued(h.store, "C"); // discarded meanwhile: still sent by this round
    enqueue(h.store, input("D"), 9, () => "D"); // queued meanwhile: waits for the next round
    replies[0]?.resolve({});
    await settle();
    expect(replies).toHaveLength(2);
    replies[1]?.resolve({});
    await settle();
    expect(h.bookings().map((i) => i.client_uuid)).toEqual(["A", "C"]);
    expect(pendingEntries(h.store).map((e) => e.clientId)).toEqual(["D"]);
  });

  it.each([
    ["accepted: the entry is removed and the round ends", "ok", ["C"]],
    ["failed: the entry stays unmarked and the round ends", "validatiefout: nee", ["A", "C"]],
  ])("a logout during a round, the call %s", async (_what, outcome, pending) => {
    const h = harness();
    await signIn(h);
    seed(h.store);
    const reply = deferred();
    h.bridge.on("vark_create_time_entry", () => reply.promise);
    void h.model.flushQueue();
    await settle();
    await h.model.logout();
    if (outcome === "ok") reply.resolve({});
    else reply.reject(outcome);
    await settle();
    expect(h.bookings()).toHaveLength(1);
    expect(pendingEntries(h.store).map((e) => e.clientId)).toEqual(pending);
    expect(failedEntries(h.store).map((e) => e.clientId)).toEqual(["B"]);
    expect(h.model.state.errorText).toBeNull();
  });

  it("a session error ends the round, signs out, and the entry goes after the next sign-in", async () => {
    const h = harness();
    seed(h.store);
    let tokenValid = false;
    h.bridge.on("vark_create_time_entry", () => {
      if (!tokenValid) throw "ongeldig of verlopen token";
      return {};
    });
    h.model.update({ authenticated: true });
    await settle();
    expect(h.model.state.authenticated).toBe(false);
    expect(h.model.state.errorText).toBe("Your session has expired — please sign in again.");
    expect(pendingEntries(h.store).map((e) => e.clientId)).toEqual(["A", "C"]);
    tokenValid = true;
    await signIn(h);
    expect(h.bookings().map((i) => i.client_uuid)).toEqual(["A", "A", "C"]);
    expect(pendingCount(h.store)).toBe(0);
  });
});

describe("flush triggers", () => {
  it("every 20 s while signed in, only when entries wait; stops at sign-out", async () => {
    const h = harness();
    await signIn(h);
    const sent = () => h.bookings().length;
    await advance(QUEUE_INTERVAL_MS * 2);
    expect(sent()).toBe(0);
    enqueue(h.store, input("A"), 1, () => "A");
    await advance(QUEUE_INTERVAL_MS);
    expect(sent()).toBe(1);
    await h.model.logout();
    enqueue(h.store, input("B"), 1, () => "B");
    await advance(QUEUE_INTERVAL_MS * 3);
    h.events.dispatchEvent(new Event("online"));
    await settle();
    expect(sent()).toBe(1);
  });

  it("after a direct booking, and from the retry links", async () => {
    const h = harness();
    await signIn(h);
    seed(h.store);
    h.model.update({ hoursText: "2" });
    await h.model.logManualHours();
    await settle();
    // The booking itself, then A and C from the round it started.
    expect(h.bookings().map((i) => i.client_uuid?.slice(0, 1))).toEqual(["0", "A", "C"]);
    h.model.retryQueued("B");
    await settle();
    expect(h.bookings().at(-1)?.client_uuid).toBe("B");
    expect(loadQueue(h.store)).toEqual([]);
  });

  it("discarding a refused entry removes it without a round", async () => {
    const h = harness();
    seed(h.store);
    h.model.discardQueued("B");
    await settle();
    expect(h.bookings()).toEqual([]);
    expect(h.model.state.queueFailed).toEqual([]);
    expect(h.model.state.queuePending).toBe(2);
  });

  it("runs as soon as a stored sign-in is confirmed at start", async () => {
    const h = harness();
    seed(h.store);
    h.model.start();
    await settle();
    expect(h.bookings().map((i) => i.client_uuid)).toEqual(["A", "C"]);
  });
});
