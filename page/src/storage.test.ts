import { describe, expect, it } from "vitest";
import {
  KEYS,
  MemoryStore,
  clearLang,
  clearUserId,
  loadLang,
  loadRecents,
  loadUserId,
  pushRecent,
  saveLang,
  saveUserId,
} from "./storage";
import { BrokenStore } from "./testing/fakes";

describe("keys", () => {
  it("are the page's five fixed names in local storage", () => {
    expect(KEYS).toEqual({
      lang: "vark-timer.lang",
      recents: "vark-timer.recents",
      running: "vark-timer.running",
      queue: "vark-timer.queue",
      userId: "vark-timer.user-id",
    });
  });
});

describe("recent projects", () => {
  it("puts a pushed project first, once, with its current name, and keeps five", () => {
    const store = new MemoryStore();
    for (const id of ["a", "b", "c", "d", "e"]) pushRecent(store, { id, name: id.toUpperCase() });
    expect(pushRecent(store, { id: "c", name: "C renamed" })).toEqual([
      { id: "c", name: "C renamed" },
      { id: "e", name: "E" },
      { id: "d", name: "D" },
      { id: "b", name: "B" },
      { id: "a", name: "A" },
    ]);
    const six = pushRecent(store, { id: "f", name: "F" });
    expect(six.map((p) => p.id)).toEqual(["f", "c", "e", "d", "b"]);
    expect(JSON.parse(store.getItem(KEYS.recents) ?? "")).toEqual(six);
    expect(loadRecents(store)).toEqual(six);
  });

  it.each([
    ["missing", null, []],
    ["not JSON", "[{", []],
    ["a JSON object", '{"id":"a","name":"A"}', []],
    ["a JSON text", '"a"', []],
    ["an array of odd entries, left out", '[{"id":1},"x",null]', []],
  ])("a stored value that is %s reads as %j", (_what, raw, expected) => {
    const store = new MemoryStore();
    if (raw !== null) store.setItem(KEYS.recents, raw);
    expect(loadRecents(store)).toEqual(expected);
  });

  it("starts a fresh list over an unreadable one, and survives odd entries", () => {
    const store = new MemoryStore();
    store.setItem(KEYS.recents, '{"broken":true}');
    expect(pushRecent(store, { id: "a", name: "A" })).toEqual([{ id: "a", name: "A" }]);
    store.setItem(KEYS.recents, '[null,{"id":"a","name":"A"},7,{"id":"c"}]');
    expect(pushRecent(store, { id: "b", name: "B" })).toEqual([
      { id: "b", name: "B" },
      { id: "a", name: "A" },
    ]);
  });
});

describe("user id and language", () => {
  it("treats an empty user id as none and removes the key for an absent one", () => {
    const store = new MemoryStore();
    store.setItem(KEYS.userId, "");
    expect(loadUserId(store)).toBeNull();
    saveUserId(store, "u-1");
    expect(store.getItem(KEYS.userId)).toBe("u-1");
    expect(loadUserId(store)).toBe("u-1");
    saveUserId(store, null);
    expect(store.items.has(KEYS.userId)).toBe(false);
    saveUserId(store, "u-2");
    saveUserId(store, "");
    expect(store.items.has(KEYS.userId)).toBe(false);
    saveUserId(store, "u-3");
    clearUserId(store);
    expect(loadUserId(store)).toBeNull();
  });

  it.each([
    ["nl", "nl"],
    ["en", "en"],
    ["NL", null],
    ["nl-NL", null],
    ["de", null],
    ["", null],
  ])("a stored language %j reads as %s", (raw, expected) => {
    const store = new MemoryStore();
    store.setItem(KEYS.lang, raw);
    expect(loadLang(store)).toBe(expected);
  });

  it("saves and clears the language as bare text", () => {
    const store = new MemoryStore();
    saveLang(store, "nl");
    expect(store.getItem(KEYS.lang)).toBe("nl");
    clearLang(store);
    expect(loadLang(store)).toBeNull();
  });
});

describe("storage that refuses access", () => {
  it("reads as empty and ignores writes", () => {
    const store = new BrokenStore();
    expect(loadRecents(store)).toEqual([]);
    expect(loadUserId(store)).toBeNull();
    expect(loadLang(store)).toBeNull();
    expect(pushRecent(store, { id: "a", name: "A" })).toEqual([{ id: "a", name: "A" }]);
    expect(() => {
      saveUserId(store, "u");
      clearUserId(store);
      saveLang(store, "en");
      clearLang(store);
    }).not.toThrow();
  });
});
