// What the main screen shows and allows, computed from the page state and
// the clock: the company groups and colours of the projects, the picker, the
// timer and manual areas, the queue lines and today's list.

import { errorMessage } from "./errors";
import { type Translator, fillPlaceholders } from "./i18n";
import type { PageState } from "./model";
import type { QueuedEntry } from "./queue";
import { formatClock, formatHours, formatHoursMinutes, formatStaleDate, parseHours, roundTimerHours } from "./time";
import { elapsedSeconds, timerState } from "./timer";
import type { Project, TimeEntry } from "./types";

// ---- projects -----------------------------------------------------------------

export interface CompanyGroup {
  companyId: string;
  name: string;
  projects: Project[];
}

export function companyGroups(projects: readonly Project[], t: Translator): CompanyGroup[] {
  const groups = new Map<string, CompanyGroup>();
  for (const project of projects) {
    let group = groups.get(project.company_id);
    if (!group) {
      const named = typeof project.company_name === "string" && project.company_name !== "";
      group = {
        companyId: project.company_id,
        name: named ? (project.company_name as string) : t("project.companyFallback", { id: project.company_id.slice(0, 8) }),
        projects: [],
      };
      groups.set(project.company_id, group);
    }
    group.projects.push(project);
  }
  return [...groups.values()];
}

const PALETTE = ["var(--dot-1)", "var(--dot-2)", "var(--dot-3)", "var(--dot-4)", "var(--dot-5)"] as const;
const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;
export const UNKNOWN_COLOUR = "var(--dot-1)";

export type ColourMap = ReadonlyMap<string, string>;

export function colourMap(projects: readonly Project[]): ColourMap {
  const map = new Map<string, string>();
  projects.forEach((project, i) => {
    const own = typeof project.color === "string" && HEX_COLOUR.test(project.color);
    // First position wins when an id comes twice, as the list shows it first.
    if (!map.has(project.id)) map.set(project.id, own ? (project.color as string) : (PALETTE[i % 5] as string));
  });
  return map;
}

export function colourOf(map: ColourMap, id: string): string {
  return map.get(id) ?? UNKNOWN_COLOUR;
}

export function selectedProject(s: Pick<PageState, "projectList" | "selectedProjectId">): Project | null {
  return s.projectList.find((p) => p.id === s.selectedProjectId) ?? null;
}

export function pickerText(s: PageState, t: Translator): string {
  const project = selectedProject(s);
  if (project) return project.name;
  return t(s.projectList.length > 0 ? "project.choose" : "project.none");
}

export function defaultDescription(project: Project | null): string | null {
  const text = project?.default_description?.trim();
  return text ? text : null;
}

export function descriptionPlaceholder(s: PageState, t: Translator): string {
  const fallback = defaultDescription(selectedProject(s));
  return fallback !== null ? t("description.placeholderDefault", { text: fallback }) : t("description.placeholder");
}

/** A project's name when it is loaded, else the first 8 characters of its id. */
export function projectLabel(projects: readonly Project[], id: string): string {
  return projects.find((p) => p.id === id)?.name ?? id.slice(0, 8);
}

// ---- timer and manual areas -----------------------------------------------------

export interface ActionButton {
  text: string;
  disabled: boolean;
}

export type TimerControls =
  | { kind: "stale"; title: string; body: string; book: ActionButton; discard: ActionButton }
  | { kind: "running"; stop: ActionButton; reset: ActionButton }
  | { kind: "start"; start: ActionButton };

export interface TimerArea {
  running: boolean;
  clock: string;
  controls: TimerControls;
  preview: string | null;
}

export function timerArea(s: PageState, now: number, t: Translator): TimerArea {
  const state = timerState(s, now);
  const seconds = elapsedSeconds(s, now);
  const busy = s.booking;
  let controls: TimerControls;
  if (state === "stale") {
    const date = formatStaleDate(s.dayIso, s.language);
    controls = {
      kind: "stale",
      title: t("stale.title", { date }),
      body: t("stale.body", { date }),
      book: { text: busy ? t("common.busy") : t("stale.book", { date }), disabled: busy },
      discard: { text: t("stale.discard"), disabled: busy },
    };
  } else if (state === "running" || s.stopBooking) {
    // A stop-and-book holds the timer before it books; the row that was
    // clicked stays, busy, until the booking is done.
    controls = {
      kind: "running",
      stop: { text: busy ? t("common.busy") : t("timer.stopAndLog"), disabled: busy },
      reset: { text: t("timer.reset"), disabled: busy },
    };
  } else {
    controls = {
      kind: "start",
      start: { text: t(s.accumulatedMs > 0 ? "timer.resume" : "timer.start"), disabled: busy },
    };
  }
  let preview: string | null = null;
  if (seconds > 0 && state !== "stale") {
    const hours = roundTimerHours(seconds);
    preview = t("timer.preview", { hm: formatHoursMinutes(hours), hours: formatHours(hours, s.language) });
  }
  return { running: state === "running", clock: formatClock(seconds), controls, preview };
}

export interface ManualArea {
  submit: ActionButton;
  preview: string | null;
}

export function manualArea(s: PageState, t: Translator): ManualArea {
  const hours = parseHours(s.hoursText);
  return {
    submit: { text: t(s.booking ? "common.busy" : "manual.submit"), disabled: s.booking || s.hoursText === "" },
    preview: hours !== null ? t("manual.preview", { hours: formatHours(hours, s.language) }) : null,
  };
}

export function pickerDisabled(s: PageState): boolean {
  return s.startedAt !== null;
}

// ---- queue lines -------------------------------------------------------------------

export function pendingLine(s: PageState, t: Translator): string | null {
  if (s.queuePending <= 0) return null;
  return t(s.queuePending === 1 ? "queue.pendingOne" : "queue.pendingMany", { count: s.queuePending });
}

export interface FailedLine {
  clientId: string;
  /** The title around its date, which is shown unbroken. */
  title: { before: string; date: string; after: string };
  error: string | null;
}

export function failedLines(s: PageState, t: Translator): FailedLine[] {
  return s.queueFailed.map((entry: QueuedEntry) => {
    const input = entry.input;
    const values = { hours: formatHours(input.hours, s.language), project: projectLabel(s.projectList, input.project_id) };
    // Split before filling, so a project name can never pass for the date.
    const [before = "", after = ""] = t("queue.failedEntry").split("{date}");
    return {
      clientId: entry.clientId,
      title: { before: fillPlaceholders(before, values), date: input.date, after: fillPlaceholders(after, values) },
      error: typeof entry.error === "string" && entry.error !== "" ? errorMessage(entry.error, t) : null,
    };
  });
}

// ---- today's list --------------------------------------------------------------------

export interface TodayRow {
  key: string;
  colour: string;
  title: string;
  sub: string | null;
  duration: string;
}

export function entrySubline(entry: TimeEntry): string | null {
  const parts: string[] = [];
  if (entry.start_time && entry.end_time) parts.push(`${entry.start_time}–${entry.end_time}`);
  if (entry.description) parts.push(entry.description);
  return parts.length > 0 ? parts.join(" · ") : null;
}

export function todayRows(s: PageState, colours: ColourMap): TodayRow[] {
  return s.todayEntries.map((entry, i) => ({
    key: `${entry.id}:${i}`,
    colour: colourOf(colours, entry.project_id),
    title: projectLabel(s.projectList, entry.project_id),
    sub: entrySubline(entry),
    duration: formatHoursMinutes(entry.hours),
  }));
}

export function todayTotal(s: PageState, t: Translator): string {
  const sum = s.todayEntries.reduce((acc, entry) => acc + (Number.isFinite(entry.hours) ? entry.hours : 0), 0);
  return t("today.total", { hours: formatHoursMinutes(sum) });
}
