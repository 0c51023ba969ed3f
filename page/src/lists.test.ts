import { afterEach, describe, expect, it, vi } from "vitest";
import { KEYS } from "./storage";
import { deferred, project, settle } from "./testing/fakes";
import { PROJECTS, harness, signIn } from "./testing/harness";
import type { TimeEntry } from "./types";

afterEach(() => {
  vi.useRealTimers();
});

const entry = (id: string, userId?: string | null): TimeEntry => ({
  id,
  company_id: "c1",
  project_id: "p1",
  date: "2026-03-10",
  hours: 1,
  ...(userId === undefined ? {} : { user_id: userId }),
});

describe("project list", () => {
  it.each([
    ["selects the first project when none is chosen", "", PROJECTS, "p1"],
    ["keeps a chosen project, even one the list no longer holds", "gone", PROJECTS, "gone"],
    ["selects nothing from an empty list", "", [], ""],
  ])("%s", async (_what, selected, list, expected) => {
    const h = harness();
    h.bridge.on("vark_list_projects", () => list);
    h.model.update({ selectedProjectId: selected });
    await h.model.loadProjects();
    expect(h.model.state.selectedProjectId).toBe(expected);
    expect(h.model.state.projectList).toEqual(list);
  });

  it("shows a failure, and signs out for a session error", async () => {
    const h = harness();
    await signIn(h);
    h.bridge.on("vark_list_projects", () => {
      throw "niet ingelogd — geen token in de keychain";
    });
    await h.model.loadProjects();
    await settle();
    expect(h.model.state.errorText).toBe("Not signed in.");
    expect(h.model.state.authenticated).toBe(false);
  });

  it("drops a reply and a failure that arrive after a logout", async () => {
    const h = harness();
    await signIn(h);
    const late = deferred();
    const failing = deferred();
    h.bridge.on("vark_list_projects", () => late.promise);
    const first = h.model.loadProjects();
    h.bridge.on("vark_list_projects", () => failing.promise);
    const second = h.model.loadProjects();
    await h.model.logout();
    late.resolve([project("x", "X")]);
    failing.reject("netwerkfout: reset");
    await Promise.all([first, second]);
    expect(h.model.state.projectList).toEqual([]);
    expect(h.model.state.errorText).toBeNull();
  });
});

describe("today's entries", () => {
  it.each([
    ["with a stored user id, other users' entries are hidden", "u1", ["a", "c", "d"]],
    ["without one, every entry shows", null, ["a", "b", "c", "d"]],
  ])("%s", async (_what, userId, ids) => {
    const h = harness();
    if (userId) h.store.setItem(KEYS.userId, userId);
    h.bridge.on("vark_list_entries_for_date", () => [entry("a", "u1"), entry("b", "u2"), entry("c", null), entry("d")]);
    await h.model.loadTodayEntries();
    expect(h.model.state.todayEntries.map((e) => e.id)).toEqual(ids);
    expect(h.bridge.callsOf("vark_list_entries_for_date").at(-1)).toEqual({ date: "2026-03-10" });
  });

  it("keeps the list on a failure and drops a reply after a logout", async () => {
    const h = harness();
    await signIn(h);
    h.bridge.on("vark_list_entries_for_date", () => [entry("a")]);
    await h.model.loadTodayEntries();
    h.bridge.on("vark_list_entries_for_date", () => {
      throw "netwerkfout: reset";
    });
    await h.model.loadTodayEntries();
    expect(h.model.state.todayEntries.map((e) => e.id)).toEqual(["a"]);
    expect(h.model.state.errorText).toBeNull();

    const late = deferred();
    h.bridge.on("vark_list_entries_for_date", () => late.promise);
    const loading = h.model.loadTodayEntries();
    await h.model.logout();
    late.resolve([entry("z")]);
    await loading;
    expect(h.model.state.todayEntries).toEqual([]);
  });
});
