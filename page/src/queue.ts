// Bookings that could not reach the service, oldest first. Every operation
// reads the stored list afresh and writes it back whole, so two rounds or a
// round and a booking never work from a stale copy.

import { KEYS, type KeyValueStore, readJson, writeItem } from "./storage";
import type { TimeEntryInput } from "./types";

export interface QueuedEntry {
  clientId: string;
  input: TimeEntryInput;
  queuedAt: number;
  failedAt?: number | null;
  error?: string;
}

export function isRefused(entry: QueuedEntry): boolean {
  return Boolean(entry.failedAt);
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);
const absentOr = (value: unknown, type: "string" | "number" | "boolean") =>
  value === undefined || typeof value === type;

function isBooking(value: unknown): value is TimeEntryInput {
  return (
    isRecord(value) &&
    typeof value.company_id === "string" &&
    typeof value.project_id === "string" &&
    typeof value.date === "string" &&
    typeof value.hours === "number" &&
    Number.isFinite(value.hours) &&
    absentOr(value.start_time, "string") &&
    absentOr(value.end_time, "string") &&
    (value.description === null || absentOr(value.description, "string")) &&
    absentOr(value.billable, "boolean") &&
    (value.client_uuid === null || absentOr(value.client_uuid, "string"))
  );
}

/** An entry of the form enqueue and markFailed write; anything else in the
 *  stored list can be neither sent nor shown. */
function isQueuedEntry(value: unknown): value is QueuedEntry {
  return (
    isRecord(value) &&
    typeof value.clientId === "string" &&
    value.clientId !== "" &&
    isBooking(value.input) &&
    typeof value.queuedAt === "number" &&
    (value.failedAt === null || absentOr(value.failedAt, "number")) &&
    absentOr(value.error, "string")
  );
}

/** The stored entries, leaving out any the page did not write; the next
 *  write of the queue then drops them for good. */
export function loadQueue(store: KeyValueStore): QueuedEntry[] {
  const value = readJson(store, KEYS.queue);
  return Array.isArray(value) ? value.filter(isQueuedEntry) : [];
}

export function saveQueue(store: KeyValueStore, list: readonly QueuedEntry[]): void {
  writeItem(store, KEYS.queue, JSON.stringify(list));
}

export function enqueue(
  store: KeyValueStore,
  input: TimeEntryInput,
  now: number,
  randomUUID: () => string,
): QueuedEntry {
  const clientId = input.client_uuid ?? randomUUID();
  const entry: QueuedEntry = { clientId, input: { ...input, client_uuid: clientId }, queuedAt: now };
  saveQueue(store, [...loadQueue(store), entry]);
  return entry;
}

export function removeQueued(store: KeyValueStore, clientId: string): void {
  saveQueue(
    store,
    loadQueue(store).filter((entry) => entry.clientId !== clientId),
  );
}

export function markFailed(store: KeyValueStore, clientId: string, text: string, now: number): void {
  saveQueue(
    store,
    loadQueue(store).map((entry) => (entry.clientId === clientId ? { ...entry, failedAt: now, error: text } : entry)),
  );
}

export function clearFailure(store: KeyValueStore, clientId: string): void {
  saveQueue(
    store,
    loadQueue(store).map((entry) =>
      entry.clientId === clientId ? { clientId: entry.clientId, input: entry.input, queuedAt: entry.queuedAt } : entry,
    ),
  );
}

export function pendingEntries(store: KeyValueStore): QueuedEntry[] {
  return loadQueue(store).filter((entry) => !isRefused(entry));
}

export function failedEntries(store: KeyValueStore): QueuedEntry[] {
  return loadQueue(store).filter(isRefused);
}

export function pendingCount(store: KeyValueStore): number {
  return pendingEntries(store).length;
}
