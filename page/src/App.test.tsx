// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PopoverApp } from "./App";
import { Page } from "./page";
import { KEYS, MemoryStore } from "./storage";
import { FakeBridge, deferred, settle } from "./testing/fakes";

/** A resize observer the test can fire, as the webview would on a change. */
class FakeResizeObserver {
  static live = new Set<FakeResizeObserver>();
  readonly targets = new Set<Element>();
  constructor(private readonly callback: ResizeObserverCallback) {}
  observe(target: Element) {
    this.targets.add(target);
    FakeResizeObserver.live.add(this);
  }
  unobserve(target: Element) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
    FakeResizeObserver.live.delete(this);
  }
  static fire() {
    for (const observer of [...FakeResizeObserver.live]) observer.callback([], observer as unknown as ResizeObserver);
  }
}

let panelHeight = 0;
// Below the header: the scrolling box and the content in it, which are as
// high as each other until the window holds the panel lower than the page.
let scrollHeight = 0;
let contentHeight = 0;

beforeEach(() => {
  panelHeight = scrollHeight = contentHeight = 0;
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const height = this.classList.contains("popover")
      ? panelHeight
      : this.classList.contains("panel-scroll")
        ? scrollHeight
        : this.classList.contains("panel-content")
          ? contentHeight
          : 0;
    return { height, width: 360, top: 0, left: 0, bottom: height, right: 360, x: 0, y: 0, toJSON: () => ({}) };
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  FakeResizeObserver.live.clear();
});

function setup(signedIn: Promise<boolean> | boolean = true, storedLang?: string) {
  const bridge = new FakeBridge()
    .on("vark_is_authenticated", () => signedIn)
    .on("update_tray", () => null)
    .on("vark_list_projects", () => [])
    .on("vark_list_entries_for_date", () => [])
    .on("set_popover_height", () => {
      throw "Command set_popover_height not found";
    })
    .on("hide_window", () => null);
  const store = new MemoryStore();
  if (storedLang) store.setItem(KEYS.lang, storedLang);
  const page = new Page({ bridge, storage: store, languages: () => ["nl-NL"] });
  return { bridge, page, model: page.model, store };
}

const heights = (bridge: FakeBridge) => bridge.callsOf("set_popover_height").map((a) => a.height);

describe("PopoverApp", () => {
  it("reports the panel's height rounded up at once, on every change, and for each new screen", async () => {
    const check = deferred<boolean>();
    const { bridge } = setup(check.promise);
    panelHeight = 412.3;
    render(<PopoverApp page={new Page({ bridge, storage: new MemoryStore(), languages: () => ["en"] })} />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect(heights(bridge)).toEqual([413]);

    panelHeight = 200;
    act(() => FakeResizeObserver.fire());
    expect(heights(bridge)).toEqual([413, 200]);

    panelHeight = 300.01;
    await act(async () => {
      check.resolve(false);
      await settle();
    });
    expect(screen.getByText(/Sign in with your Vark account/)).toBeTruthy();
    expect(heights(bridge).at(-1)).toBe(301);
    // The old screen's watch is gone: one observer, on the panel now shown.
    expect(FakeResizeObserver.live.size).toBe(1);
    const [observer] = [...FakeResizeObserver.live];
    expect([...(observer?.targets ?? [])]).toEqual([
      document.querySelector("main.popover"),
      document.querySelector("main.popover .panel-content"),
    ]);
  });

  it("asks for the whole page's height while the window holds the panel lower", async () => {
    vi.spyOn(window.screen, "availHeight", "get").mockReturnValue(768);
    const { bridge, page } = setup(true);
    [panelHeight, scrollHeight, contentHeight] = [400.5, 350.5, 350.5];
    render(<PopoverApp page={page} />);
    await act(async () => {
      await settle();
    });
    expect(screen.getByRole("button", { name: "uitloggen" })).toBeTruthy();
    expect(heights(bridge).at(-1)).toBe(401);
    const main = document.querySelector("main.popover") as HTMLElement;
    expect(main.hasAttribute("data-held")).toBe(false);
    // A long day's list: the window stops at 768, the panel with it, and the
    // content goes on below; only the content's observer sees the change.
    [panelHeight, scrollHeight, contentHeight] = [768, 718, 1900.2];
    act(() => FakeResizeObserver.fire());
    expect(heights(bridge).at(-1)).toBe(1951);
    // Only now does the part below the header scroll; the header stays.
    expect(main.hasAttribute("data-held")).toBe(true);
    expect([...main.children].map((c) => c.className)).toEqual(["header", "panel-scroll"]);
    expect(main.querySelector(".panel-scroll .today")).toBeTruthy();
  });

  // The window keeps 12 device pixels from the work area at both ends, so a
  // page that fits the work area but not that room scrolls too.
  it.each([
    { ratio: 1, height: 744, held: false },
    { ratio: 1, height: 745, held: true },
    { ratio: 2, height: 756, held: false },
    { ratio: 2, height: 757, held: true },
    { ratio: 1, height: 768, held: true },
  ])("at device pixel ratio $ratio a page $height high scrolls: $held", async ({ ratio, height, held }) => {
    vi.spyOn(window.screen, "availHeight", "get").mockReturnValue(768);
    vi.stubGlobal("devicePixelRatio", ratio);
    const { page } = setup(true);
    [panelHeight, scrollHeight, contentHeight] = [height, height - 50, height - 50];
    render(<PopoverApp page={page} />);
    await act(async () => {
      await settle();
    });
    const main = document.querySelector("main.popover") as HTMLElement;
    expect(main.hasAttribute("data-held")).toBe(held);
  });

  it("closes the project menu on the first Escape and hides the window on the second", async () => {
    const { bridge, model, page } = setup();
    render(<PopoverApp page={page} />);
    await act(async () => {
      await settle();
      model.update({ menuOpen: true });
    });
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(model.state.menuOpen).toBe(false);
    expect(bridge.callsOf("hide_window")).toHaveLength(0);
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(bridge.callsOf("hide_window")).toHaveLength(1);
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    });
    expect(bridge.callsOf("hide_window")).toHaveLength(1);
  });

  it("starts in order: sign-in check, tray push with no project, tray subscription; and lets go at unmount", async () => {
    const { bridge, page } = setup(true, "en");
    const view = render(<PopoverApp page={page} />);
    await act(async () => {
      await settle();
    });
    const order = bridge.calls.map((c) => c.cmd).filter((c) => c === "vark_is_authenticated" || c === "update_tray");
    expect(order.slice(0, 2)).toEqual(["vark_is_authenticated", "update_tray"]);
    expect(bridge.callsOf("update_tray")[0]).toMatchObject({ projects: [], running: null });
    expect(bridge.listenerCount("tray-action")).toBe(1);
    expect(document.documentElement.lang).toBe("en");
    view.unmount();
    expect(bridge.listenerCount("tray-action")).toBe(0);
    expect(FakeResizeObserver.live.size).toBe(0);
  });

  it("follows the language into the document and the texts", async () => {
    const { page } = setup(false, "en");
    render(<PopoverApp page={page} />);
    await act(async () => {
      await settle();
    });
    // No stored sign-in: the stored language goes and the webview's applies.
    expect(document.documentElement.lang).toBe("nl");
    expect(screen.getByText(/Log in met je Vark-account/)).toBeTruthy();
  });
});
