// What the page shows once the service answers again after an outage, and
// which messages a later outcome settles.
import { afterEach, describe, expect, it, vi } from "vitest";
import { QUEUE_INTERVAL_MS } from "./model";
import { enqueue, pendingCount } from "./queue";
import { settle } from "./testing/fakes";
import { PROJECTS, advance, harness, signIn } from "./testing/harness";
import type { TimeEntry, TimeEntryInput } from "./types";

afterEach(() => {
  vi.useRealTimers();
});

const DOWN = "netwerkfout: Couldn't connect to server (Failed to connect to api.vark.test port 443)";
const NETWORK_LINE = "Network error — can’t reach Vark. Couldn't connect to server (Failed to connect to api.vark.test port 443)";
const TODAY: TimeEntry[] = [{ id: "e1", company_id: "c1", project_id: "p2", date: "2026-03-10", hours: 0.75 }];
const input = (id: string): TimeEntryInput => ({
  company_id: "c1",
  project_id: "p1",
  date: "2026-03-10",
  hours: 0.75,
  description: null,
  billable: true,
  client_uuid: id,
});

/** A service that can be down; every call then fails as an unreachable host does. */
function outage(h: ReturnType<typeof harness>) {
  const service = { up: false };
  const reachable = <T>(answer: () => T) => () => {
    if (!service.up) throw DOWN;
    return answer();
  };
  h.bridge
    .on("vark_list_projects", reachable(() => PROJECTS))
    .on("vark_list_entries_for_date", reachable(() => TODAY))
    .on("vark_create_time_entry", reachable(() => ({ id: "e2" })));
  return service;
}

describe("after the service comes back", () => {
  it("loads the lists that failed and clears the network error at the first answer, without a reopening", async () => {
    const h = harness();
    const service = outage(h);
    enqueue(h.store, input("q-1"), 1, () => "q-1");
    h.model.start();
    await settle();
    expect(h.model.state).toMatchObject({ authenticated: true, projectList: [], todayEntries: [], errorText: NETWORK_LINE, queuePending: 1 });

    service.up = true;
    // The queue's own timer is the first call that reaches the service.
    await advance(QUEUE_INTERVAL_MS);
    expect(pendingCount(h.store)).toBe(0);
    expect(h.model.state).toMatchObject({ projectList: PROJECTS, todayEntries: TODAY, errorText: null, queuePending: 0 });
  });

  it.each([
    ["a list that loads", async (h: ReturnType<typeof harness>) => h.model.loadTodayEntries()],
    ["a queued booking sent from the retry link", async (h: ReturnType<typeof harness>) => h.model.flushQueue()],
  ])("the projects come back after %s", async (_what, answeredCall) => {
    const h = harness();
    const service = outage(h);
    enqueue(h.store, input("q-1"), 1, () => "q-1");
    h.model.start();
    await settle();
    service.up = true;
    await answeredCall(h);
    await settle();
    expect(h.model.state.projectList).toEqual(PROJECTS);
    expect(h.model.state.errorText).toBeNull();
  });

  it("keeps the network error while calls still fail, and keeps lines no answer disproves", async () => {
    const h = harness();
    const service = outage(h);
    h.model.start();
    await settle();
    await h.model.loadTodayEntries();
    await h.model.flushQueue();
    expect(h.model.state.errorText).toBe(NETWORK_LINE);

    // A refused booking's message is not about the network.
    service.up = true;
    await h.model.loadProjects();
    h.bridge.on("vark_create_time_entry", () => {
      throw 'validatiefout: {"message":"Project gesloten"}';
    });
    h.model.update({ hoursText: "1" });
    await h.model.logManualHours();
    expect(h.model.state.errorText).toBe("Validation error: Project gesloten");
    await h.model.loadProjects();
    await h.model.loadTodayEntries();
    expect(h.model.state.errorText).toBe("Validation error: Project gesloten");
  });

  it("clears an unexpected answer to the project list only when that list loads", async () => {
    const h = harness();
    await signIn(h);
    h.bridge.on("vark_list_projects", () => {
      throw "onverwachte API-respons (502): Bad Gateway";
    });
    await h.model.loadProjects();
    const line = "Unexpected error from Vark: 502: Bad Gateway";
    expect(h.model.state.errorText).toBe(line);
    await h.model.loadTodayEntries();
    expect(h.model.state.errorText).toBe(line);
    h.bridge.on("vark_list_projects", () => PROJECTS);
    await h.model.loadProjects();
    expect(h.model.state.errorText).toBeNull();
  });
});

describe("the message about a queued booking", () => {
  const QUEUED = "Offline — 0.75 h queued, will sync later.";

  async function queuedBooking() {
    const h = harness();
    await signIn(h);
    h.bridge.on("vark_create_time_entry", () => {
      throw DOWN;
    });
    h.model.update({ hoursText: "0.75" });
    await h.model.logManualHours();
    expect(h.model.state.successText).toBe(QUEUED);
    return h;
  }

  it.each([
    ["sent by a later round", "ok", null],
    ["refused by a later round", 'validatiefout: {"message":"Dag afgesloten"}', null],
    ["still unreachable", DOWN, QUEUED],
  ])("goes when the booking is %s", async (_what, outcome, shown) => {
    const h = await queuedBooking();
    h.bridge.on("vark_create_time_entry", () => {
      if (outcome !== "ok") throw outcome;
      return { id: "e2" };
    });
    await h.model.flushQueue();
    expect(h.model.state.successText).toBe(shown);
  });

  it("goes once, and a later message stays when the refused booking is tried again", async () => {
    const h = await queuedBooking();
    h.bridge.on("vark_create_time_entry", () => {
      throw 'validatiefout: {"message":"Dag afgesloten"}';
    });
    h.model.update({ successText: QUEUED });
    await h.model.flushQueue();
    expect(h.model.state.successText).toBeNull();

    // Another message in its place is not about that booking.
    h.bridge.on("vark_create_time_entry", () => ({ id: "e3" }));
    h.model.update({ hoursText: "2" });
    await h.model.logManualHours();
    const logged = "2.00 h logged on “Website”.";
    expect(h.model.state.successText).toBe(logged);
    const refused = h.model.state.queueFailed[0];
    expect(refused).toBeDefined();
    h.model.retryQueued(refused?.clientId ?? "");
    await settle();
    expect(h.model.state.successText).toBe(logged);
  });
});

describe("a new session", () => {
  it("starts without the last session's messages", async () => {
    const h = harness();
    await signIn(h);
    h.model.update({ hoursText: "1" });
    await h.model.logManualHours();
    expect(h.model.state.successText).toBe("1.00 h logged on “Website”.");
    await h.model.logout();
    await signIn(h);
    expect(h.model.state.successText).toBeNull();
    expect(h.model.state.errorText).toBeNull();
  });

  it("keeps the forced sign-out's message on the sign-in screen", async () => {
    const h = harness();
    await signIn(h);
    h.bridge.on("vark_list_projects", () => {
      throw "ongeldig of verlopen token";
    });
    await h.model.loadProjects();
    await settle();
    expect(h.model.state.authenticated).toBe(false);
    expect(h.model.state.errorText).toBe("Your session has expired — please sign in again.");
  });
});
