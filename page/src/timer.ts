// The stopwatch's fields, what follows from them at a given moment, and its
// record in local storage. Elapsed time is always read from the wall clock.

import { KEYS, type KeyValueStore, readItem, removeItem, writeItem } from "./storage";
import { endOfDay, isoDateOf, todayIso } from "./time";
import type { Project, RunningInfo } from "./types";

export interface TimerFields {
  startedAt: number | null;
  accumulatedMs: number;
  dayIso: string;
}

export type TimerState = "stale" | "running" | "paused" | "idle";

export function isRunning(timer: TimerFields): boolean {
  return timer.startedAt !== null;
}

export function holdsTime(timer: TimerFields): boolean {
  return timer.startedAt !== null || timer.accumulatedMs > 0;
}

export function elapsedMs(timer: TimerFields, now: number): number {
  return timer.accumulatedMs + (timer.startedAt !== null ? now - timer.startedAt : 0);
}

export function elapsedSeconds(timer: TimerFields, now: number): number {
  return Math.floor(elapsedMs(timer, now) / 1000);
}

export function isStale(timer: TimerFields, now: number): boolean {
  return timer.dayIso !== todayIso(now) && holdsTime(timer);
}

export function timerState(timer: TimerFields, now: number): TimerState {
  if (isStale(timer, now)) return "stale";
  if (timer.startedAt !== null) return "running";
  if (timer.accumulatedMs > 0) return "paused";
  return "idle";
}

/** A run that outlived its day stops at the day's last millisecond; null
 *  when nothing needs to change. */
export function rolledOver(timer: TimerFields, now: number): TimerFields | null {
  if (timer.startedAt === null || timer.dayIso === todayIso(now)) return null;
  const counted = endOfDay(timer.dayIso) - timer.startedAt;
  // A day text that is no date counts nothing rather than poisoning the total.
  const add = Number.isFinite(counted) ? Math.max(0, counted) : 0;
  return { startedAt: null, accumulatedMs: timer.accumulatedMs + add, dayIso: timer.dayIso };
}

export function runningInfo(
  authenticated: boolean | null,
  timer: TimerFields,
  selectedProjectId: string,
  projectList: readonly Project[],
  now: number,
): RunningInfo | null {
  if (authenticated !== true || !holdsTime(timer)) return null;
  const project = projectList.find((p) => p.id === selectedProjectId);
  if (!project) return null;
  return {
    project_id: project.id,
    project_name: project.name,
    paused: timer.startedAt === null,
    stale: isStale(timer, now),
  };
}

export interface StoredRunningTimer {
  projectId: string;
  startedAt: number | null;
  accumulatedMs: number;
  description: string;
  dayIso: string;
  userId: string | null;
}

/** The furthest moment a Date can hold, either side of 1970. */
const MAX_EPOCH_MS = 8.64e15;

export function loadRunningTimer(store: KeyValueStore, now: number): StoredRunningTimer | null {
  const raw = readItem(store, KEYS.running);
  if (raw === null || raw === "") return null;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object") return null;
  const record = value as Record<string, unknown>;
  if (typeof record.projectId !== "string") return null;
  // Numbers the page never writes (a start no date can hold, held time below
  // zero) count as missing, as a value of another type does.
  const startedAt =
    typeof record.startedAt === "number" && Math.abs(record.startedAt) <= MAX_EPOCH_MS ? record.startedAt : null;
  return {
    projectId: record.projectId,
    startedAt,
    accumulatedMs:
      typeof record.accumulatedMs === "number" && record.accumulatedMs >= 0 && Number.isFinite(record.accumulatedMs)
        ? record.accumulatedMs
        : 0,
    description: typeof record.description === "string" ? record.description : "",
    dayIso:
      typeof record.dayIso === "string" ? record.dayIso : startedAt !== null ? isoDateOf(startedAt) : todayIso(now),
    userId: typeof record.userId === "string" ? record.userId : null,
  };
}

export function saveRunningTimer(store: KeyValueStore, record: StoredRunningTimer): void {
  const ordered: StoredRunningTimer = {
    projectId: record.projectId,
    startedAt: record.startedAt,
    accumulatedMs: record.accumulatedMs,
    description: record.description,
    dayIso: record.dayIso,
    userId: record.userId,
  };
  writeItem(store, KEYS.running, JSON.stringify(ordered));
}

export function clearRunningTimer(store: KeyValueStore): void {
  removeItem(store, KEYS.running);
}
