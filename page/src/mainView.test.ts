import { describe, expect, it } from "vitest";
import { makeTranslator } from "./i18n";
import {
  colourMap,
  colourOf,
  companyGroups,
  descriptionPlaceholder,
  entrySubline,
  timerArea,
  todayTotal,
} from "./mainView";
import type { PageState } from "./model";
import { longDate } from "./testing/dates";
import { project } from "./testing/fakes";
import type { TimeEntry } from "./types";

const en = makeTranslator("en");
const NOW = new Date("2026-03-10T09:00:00+01:00").getTime();

describe("company groups", () => {
  it.each([
    {
      name: "one company",
      projects: [project("a", "A", { company_id: "c1", company_name: "Acme" }), project("b", "B", { company_id: "c1" })],
      groups: [["Acme", ["a", "b"]]],
    },
    {
      name: "groups in the order of their first project, projects in list order",
      projects: [
        project("a", "A", { company_id: "c2", company_name: "Zeta" }),
        project("b", "B", { company_id: "c1", company_name: "Acme" }),
        project("c", "C", { company_id: "c2", company_name: "Other name" }),
      ],
      groups: [
        ["Zeta", ["a", "c"]],
        ["Acme", ["b"]],
      ],
    },
    {
      name: "no or empty company name: the fallback with 8 characters of the id",
      projects: [
        project("a", "A", { company_id: "0123456789abcdef", company_name: null }),
        project("b", "B", { company_id: "fedcba9876543210", company_name: "" }),
      ],
      groups: [
        ["Company 01234567", ["a"]],
        ["Company fedcba98", ["b"]],
      ],
    },
  ])("$name", ({ projects, groups }) => {
    expect(companyGroups(projects, en).map((g) => [g.name, g.projects.map((p) => p.id)])).toEqual(groups);
  });
});

describe("colour map", () => {
  const projects = [
    project("p0", "0", { color: "#A1b2C3" }),
    project("p1", "1", { color: "#abc" }),
    project("p2", "2", { color: "red" }),
    project("p3", "3", { color: null }),
    project("p4", "4", { color: "#12345g" }),
    project("p5", "5"),
    project("p6", "6", { color: "#0000001" }),
  ];
  const map = colourMap(projects);
  it.each([
    ["p0", "#A1b2C3"],
    ["p1", "var(--dot-2)"],
    ["p2", "var(--dot-3)"],
    ["p3", "var(--dot-4)"],
    ["p4", "var(--dot-5)"],
    ["p5", "var(--dot-1)"],
    ["p6", "var(--dot-2)"],
    ["unknown", "var(--dot-1)"],
    ["", "var(--dot-1)"],
  ])("%s gets %s", (id, colour) => {
    expect(colourOf(map, id)).toBe(colour);
  });
});

function state(extra: Partial<PageState>): PageState {
  return {
    language: "en",
    startedAt: null,
    accumulatedMs: 0,
    dayIso: "2026-03-10",
    booking: false,
    projectList: [],
    selectedProjectId: "",
    todayEntries: [],
    ...extra,
  } as PageState;
}

describe("the timer area's three rows", () => {
  it.each([
    { name: "idle", timer: {}, kind: "start", text: "Start", clock: "00:00:00", preview: null, running: false },
    {
      name: "paused",
      timer: { accumulatedMs: 90_000 },
      kind: "start",
      text: "Resume",
      clock: "00:01:30",
      preview: "Will be logged as 0:02 (0.03 h), rounded to the minute, with start and end time.",
      running: false,
    },
    {
      name: "running",
      timer: { startedAt: NOW - 59_000 },
      kind: "running",
      text: "Stop & log",
      clock: "00:00:59",
      preview: "Will be logged as 0:01 (0.01 h), rounded to the minute, with start and end time.",
      running: true,
    },
    {
      name: "stale",
      timer: { accumulatedMs: 3_600_000, dayIso: "2026-03-09" },
      kind: "stale",
      text: `Log on ${longDate("en-GB", "Monday", 9, "March")}`,
      clock: "01:00:00",
      preview: null,
      running: false,
    },
  ])("$name", ({ timer, kind, text, clock, preview, running }) => {
    for (const booking of [false, true]) {
      const area = timerArea(state({ ...timer, booking }), NOW, en);
      expect([area.controls.kind, area.clock, area.preview, area.running]).toEqual([kind, clock, preview, running]);
      const c = area.controls;
      const buttons = c.kind === "stale" ? [c.book, c.discard] : c.kind === "running" ? [c.stop, c.reset] : [c.start];
      expect(buttons.every((b) => b.disabled === booking)).toBe(true);
      // The primary button shows the busy text while a booking runs, but the start button keeps its own.
      expect(buttons[0]?.text).toBe(booking && kind !== "start" ? "Working…" : text);
    }
  });

  it("writes the stale box's texts with the day in the page language", () => {
    const area = timerArea(state({ accumulatedMs: 1000, dayIso: "2026-03-09", language: "nl" }), NOW, makeTranslator("nl"));
    expect(area.controls.kind === "stale" && area.controls.title).toBe(`Deze registratie loopt sinds ${longDate("nl-NL", "maandag", 9, "maart")}`);
  });
});

describe("today's list", () => {
  const entry = (extra: Partial<TimeEntry>): TimeEntry => ({ id: "e", company_id: "c", project_id: "p", date: "2026-03-10", hours: 1, ...extra });
  it.each([
    [{ start_time: "09:00", end_time: "10:30", description: "Call" }, "09:00–10:30 · Call"],
    [{ start_time: "09:00", end_time: null, description: "Call" }, "Call"],
    [{ start_time: "09:00", end_time: "10:00" }, "09:00–10:00"],
    [{ start_time: "09:00" }, null],
    [{ description: "" }, null],
  ])("sub-line of %o is %s", (extra, sub) => {
    expect(entrySubline(entry(extra))).toBe(sub);
  });

  it("sums the day as H:MM", () => {
    expect(todayTotal(state({ todayEntries: [entry({ hours: 1.25 }), entry({ hours: 0.5 })] }), en)).toBe("1:45 h");
  });
});

describe("description placeholder", () => {
  it.each([
    ["  Onderhoud  ", "Description (default: Onderhoud)"],
    ["   ", "Description (optional)…"],
    [null, "Description (optional)…"],
  ])("default description %o gives %s", (fallback, text) => {
    const s = state({ projectList: [project("p", "P", { default_description: fallback })], selectedProjectId: "p" });
    expect(descriptionPlaceholder(s, en)).toBe(text);
  });
});
