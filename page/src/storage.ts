// The page's values in the webview's local storage. Storage can be missing,
// full or refuse access; every reader then sees "absent" and every writer
// gives up quietly, so the page keeps working in memory.

import type { TrayProject } from "./types";
import type { Lang } from "./i18n";

export type KeyValueStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export const KEYS = {
  lang: "vark-timer.lang",
  recents: "vark-timer.recents",
  running: "vark-timer.running",
  queue: "vark-timer.queue",
  userId: "vark-timer.user-id",
} as const;

export function readItem(store: KeyValueStore, key: string): string | null {
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

export function writeItem(store: KeyValueStore, key: string, value: string): void {
  try {
    store.setItem(key, value);
  } catch {
    // Quota or access failure: the value lives on in memory only.
  }
}

export function removeItem(store: KeyValueStore, key: string): void {
  try {
    store.removeItem(key);
  } catch {
    // As above.
  }
}

/** Parsed JSON of a stored value; undefined when missing or unreadable. */
export function readJson(store: KeyValueStore, key: string): unknown {
  const raw = readItem(store, key);
  if (raw === null || raw === "") return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}

export const MAX_RECENTS = 5;

/** The stored list as pushRecent writes it: text ids and names, no id twice,
 *  at most five. Other entries are left out, since the tray refuses a list
 *  that holds one and would then keep its old menu. */
export function loadRecents(store: KeyValueStore): TrayProject[] {
  const value = readJson(store, KEYS.recents);
  if (!Array.isArray(value)) return [];
  const list: TrayProject[] = [];
  for (const entry of value as unknown[]) {
    if (entry === null || typeof entry !== "object") continue;
    const { id, name } = entry as Partial<Record<keyof TrayProject, unknown>>;
    if (typeof id !== "string" || typeof name !== "string" || list.some((p) => p.id === id)) continue;
    list.push({ id, name });
  }
  return list.slice(0, MAX_RECENTS);
}

export function pushRecent(store: KeyValueStore, project: TrayProject): TrayProject[] {
  const list = loadRecents(store).filter((entry) => entry.id !== project.id);
  const next = [{ id: project.id, name: project.name }, ...list].slice(0, MAX_RECENTS);
  writeItem(store, KEYS.recents, JSON.stringify(next));
  return next;
}

export function loadUserId(store: KeyValueStore): string | null {
  const value = readItem(store, KEYS.userId);
  return value ? value : null;
}

export function saveUserId(store: KeyValueStore, id: string | null | undefined): void {
  if (id) writeItem(store, KEYS.userId, id);
  else removeItem(store, KEYS.userId);
}

export function clearUserId(store: KeyValueStore): void {
  removeItem(store, KEYS.userId);
}

export function loadLang(store: KeyValueStore): Lang | null {
  const value = readItem(store, KEYS.lang);
  return value === "nl" || value === "en" ? value : null;
}

export function saveLang(store: KeyValueStore, lang: Lang): void {
  writeItem(store, KEYS.lang, lang);
}

export function clearLang(store: KeyValueStore): void {
  removeItem(store, KEYS.lang);
}

/** A store that lives as long as the page; stands in where the webview
 *  offers no local storage. */
export class MemoryStore implements KeyValueStore {
  readonly items = new Map<string, string>();

  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }

  removeItem(key: string): void {
    this.items.delete(key);
  }
}

export function browserStore(win: Window): KeyValueStore {
  try {
    return win.localStorage ?? new MemoryStore();
  } catch {
    return new MemoryStore();
  }
}
