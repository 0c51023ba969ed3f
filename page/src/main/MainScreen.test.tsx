// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { KEYS, MemoryStore } from "../storage";
import { longDate } from "../testing/dates";
import { type Deferred, deferred, project } from "../testing/fakes";
import { flush, renderPage } from "../testing/renderPage";
import { timerState } from "../timer";
import type { Project, TimeEntry, TimeEntryInput } from "../types";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const TWO_COMPANIES: Project[] = [
  project("p1", "Website", { company_id: "c1", company_name: "Acme", default_description: " Onderhoud " }),
  project("p2", "Backoffice", { company_id: "c2", company_name: "Zeta", color: "#AA00ff" }),
  project("p3", "Intranet", { company_id: "c1", company_name: "Acme" }),
];
const ONE_COMPANY = TWO_COMPANIES.filter((p) => p.company_id === "c1");

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const picker = () => document.querySelector(".popbtn") as HTMLButtonElement;
const bookings = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
  calls.filter((c) => c.cmd === "vark_create_time_entry").map((c) => c.args.input as TimeEntryInput);

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("header and mode switch", () => {
  it("offers settings and sign-out, and switches modes without touching the timer", async () => {
    const { page } = await renderPage({ projects: ONE_COMPANY });
    const header = document.querySelector("header .header-actions") as HTMLElement;
    expect(within(header).getByRole("button", { name: "Settings" }).className).toBe("iconbtn");
    expect(within(header).getByRole("button", { name: "sign out" }).className).toBe("logout");

    fireEvent.click(button("Start"));
    const timer = button("Stopwatch");
    const manual = button("Manual");
    expect([timer.getAttribute("aria-pressed"), manual.getAttribute("aria-pressed")]).toEqual(["true", "false"]);
    fireEvent.click(manual);
    expect(manual.className).toBe("seg-btn active");
    expect(screen.getByLabelText("Hours")).toBeTruthy();
    expect(page.model.state.startedAt).not.toBeNull();
    fireEvent.click(timer);
    expect(button("Stop & log")).toBeTruthy();

    fireEvent.click(button("Settings"));
    expect(button("← Back").className).toBe("logout");
  });
});

describe("project picker", () => {
  it.each([
    { name: "one company: no headings", projects: ONE_COMPANY, headings: [] },
    { name: "two companies: headings in the order of their first project", projects: TWO_COMPANIES, headings: ["Acme", "Zeta"] },
  ])("$name", async ({ projects, headings }) => {
    await renderPage({ projects });
    expect(picker().getAttribute("aria-haspopup")).toBe("listbox");
    expect(picker().getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(picker());
    expect(picker().className).toBe("popbtn open");
    const menu = screen.getByRole("listbox");
    expect([...menu.querySelectorAll(".menu-group")].map((h) => h.textContent)).toEqual(headings);
    const options = within(menu).getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(
      headings.length > 0 ? ["✓Website", "Intranet", "Backoffice"] : ["✓Website", "Intranet"],
    );
    expect(options.map((o) => o.getAttribute("aria-selected"))[0]).toBe("true");
  });

  it("chooses a project, colours its dot and closes; an outside press and Escape close too", async () => {
    const { bridge } = await renderPage({ projects: TWO_COMPANIES });
    fireEvent.click(picker());
    fireEvent.click(screen.getByRole("option", { name: /Backoffice/ }));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(picker().textContent).toContain("Backoffice");
    expect((picker().querySelector(".dot") as HTMLElement).style.background).toBe("rgb(170, 0, 255)");

    fireEvent.click(picker());
    fireEvent.mouseDown(within(screen.getByRole("listbox")).getAllByRole("option")[0] as HTMLElement);
    expect(screen.getByRole("listbox")).toBeTruthy();
    fireEvent.mouseDown(document.querySelector(".today") as HTMLElement);
    expect(screen.queryByRole("listbox")).toBeNull();

    fireEvent.click(picker());
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(bridge.callsOf("hide_window")).toHaveLength(0);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(bridge.callsOf("hide_window")).toHaveLength(1);
  });

  it("moves through the open list with the arrow keys, Home and End, chooses with Enter and keeps the keyboard", async () => {
    await renderPage({ projects: TWO_COMPANIES });
    expect(document.activeElement).toBe(picker());
    fireEvent.click(picker());
    const focused = () => document.activeElement?.textContent;
    // The open list starts on the chosen project.
    expect(focused()).toBe("✓Website");
    const steps: [string, string][] = [
      ["ArrowDown", "Intranet"],
      ["ArrowDown", "Backoffice"],
      ["ArrowDown", "Backoffice"],
      ["Home", "✓Website"],
      ["ArrowUp", "✓Website"],
      ["End", "Backoffice"],
      ["ArrowUp", "Intranet"],
    ];
    for (const [key, want] of steps) {
      fireEvent.keyDown(document.activeElement as Element, { key });
      expect([key, focused()]).toEqual([key, want]);
    }
    fireEvent.keyDown(document.activeElement as Element, { key: "Enter" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(picker().textContent).toContain("Intranet");
    expect(document.activeElement).toBe(picker());

    // Escape in the list closes it and leaves the keyboard on the picker too;
    // so does a choice by pointer.
    fireEvent.click(picker());
    fireEvent.keyDown(document.activeElement as Element, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(picker());
    fireEvent.click(picker());
    fireEvent.click(screen.getByRole("option", { name: /Backoffice/ }));
    expect(document.activeElement).toBe(picker());
  });

  it("keeps the keyboard's option the one drawn active, and Enter picks it; Tab and Shift+Tab close the list", async () => {
    await renderPage({ projects: TWO_COMPANIES });
    // Testing Library waits on a real timeout after each user action.
    vi.useRealTimers();
    const user = userEvent.setup();
    const active = () => document.activeElement as HTMLElement;
    // The option with the keyboard matches :focus, which the style sheet
    // draws; no other option does.
    const drawnActive = () => [...document.querySelectorAll(".menu-item:focus")].map((o) => o.textContent);

    await user.keyboard(" ");
    expect(screen.getByRole("listbox")).toBeTruthy();
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(drawnActive()).toEqual(["Backoffice"]);
    await user.keyboard("{Enter}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(picker().textContent).toContain("Backoffice");

    const cases: [string, string, () => HTMLElement][] = [
      ["{Tab}", "Tab goes on to the field after the picker", () => screen.getByPlaceholderText(/Description/)],
      ["{Shift>}{Tab}{/Shift}", "Shift+Tab stops on the picker", picker],
    ];
    for (const [keys, what, target] of cases) {
      await user.click(picker());
      await user.keyboard("{ArrowUp}");
      expect(drawnActive()).toEqual(["Intranet"]);
      await user.keyboard(keys);
      expect([what, screen.queryByRole("listbox"), active()]).toEqual([what, null, target()]);
      expect(picker().getAttribute("aria-expanded")).toBe("false");
      expect(picker().textContent).toContain("Backoffice");
    }
  });

  it("does not open without projects, and Escape then hides the window at once", async () => {
    const { bridge, page } = await renderPage({ projects: [] });
    fireEvent.click(picker());
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(picker().getAttribute("aria-expanded")).toBe("false");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(bridge.callsOf("hide_window")).toHaveLength(1);

    // A list that empties while open closes with it.
    act(() => page.model.update({ projectList: ONE_COMPANY }));
    fireEvent.click(picker());
    expect(screen.getByRole("listbox")).toBeTruthy();
    bridge.on("vark_list_projects", () => []);
    await act(async () => page.model.loadProjects());
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(bridge.callsOf("hide_window")).toHaveLength(2);
  });

  it("gives the keyboard to the description when the screen appears with the timer running", async () => {
    const store = new MemoryStore();
    store.setItem(
      KEYS.running,
      JSON.stringify({ projectId: "p1", startedAt: Date.parse("2026-03-10T08:30:00+01:00"), accumulatedMs: 0, description: "", dayIso: "2026-03-10", userId: null }),
    );
    await renderPage({ projects: ONE_COMPANY, store });
    expect(picker().disabled).toBe(true);
    expect(document.activeElement).toBe(screen.getByPlaceholderText(/Description/));
  });

  it("shows the choice texts and is disabled only while the timer runs", async () => {
    const { page } = await renderPage({ projects: [] });
    expect(picker().textContent).toContain("No projects");
    act(() => page.model.update({ projectList: ONE_COMPANY, selectedProjectId: "gone" }));
    expect(picker().textContent).toContain("Choose project");
    act(() => page.model.update({ selectedProjectId: "p1" }));
    fireEvent.click(button("Start"));
    expect(picker().disabled).toBe(true);
    act(() => page.model.update({ startedAt: null, accumulatedMs: 5000 }));
    expect(picker().disabled).toBe(false);
  });
});

describe("description field", () => {
  it("holds at most 255 UTF-16 units and follows the project's default in its placeholder", async () => {
    await renderPage({ projects: TWO_COMPANIES });
    const field = screen.getByPlaceholderText("Description (default: Onderhoud)") as HTMLInputElement;
    expect(field.maxLength).toBe(255);
    fireEvent.change(field, { target: { value: "a".repeat(300) } });
    expect(field.value.length).toBe(255);
    // A pasted text is cut before a character it would halve.
    fireEvent.change(field, { target: { value: "😀".repeat(200) } });
    expect(field.value).toBe("😀".repeat(127));
    fireEvent.click(picker());
    fireEvent.click(screen.getByRole("option", { name: /Backoffice/ }));
    expect(field.placeholder).toBe("Description (optional)…");
  });
});

describe("stopwatch", () => {
  it("starts, runs, and stops and books with times; the entry appears in today's list", async () => {
    const entries: TimeEntry[] = [];
    const { bridge } = await renderPage({ projects: ONE_COMPANY });
    bridge.on("vark_list_entries_for_date", () => [...entries]);
    bridge.on("vark_create_time_entry", (args) => {
      const input = args.input as TimeEntryInput;
      const created = { id: `e${entries.length}`, ...input } as TimeEntry;
      entries.push(created);
      return created;
    });
    expect(screen.getByText("Nothing logged today yet")).toBeTruthy();
    expect(document.querySelector(".time")?.textContent).toBe("00:00:00");
    fireEvent.click(button("Start"));
    expect(document.querySelector(".timer")?.className).toBe("timer running");
    expect(screen.getByText("Running").className).toBe("reclabel");
    await advance(125_000);
    expect(document.querySelector(".time")?.textContent).toBe("00:02:05");
    expect(screen.getByText(/Will be logged as 0:02 \(0.03 h\)/)).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText(/Description/), { target: { value: " Call " } });
    fireEvent.click(button("Stop & log"));
    await flush();
    expect(bookings(bridge.calls)).toEqual([
      {
        company_id: "c1",
        project_id: "p1",
        date: "2026-03-10",
        hours: 0.03,
        start_time: "09:00",
        end_time: "09:02",
        description: "Call",
        billable: true,
        client_uuid: "00000000-0000-4000-8000-000000000001",
      },
    ]);
    expect(screen.getByText("0.03 h logged on “Website”.").className).toBe("success");
    const row = document.querySelector(".today-row") as HTMLElement;
    expect(row.querySelector(".today-title")?.textContent).toBe("Website");
    expect(row.querySelector(".today-sub")?.textContent).toBe("09:00–09:02 · Call");
    expect(row.querySelector(".today-dur")?.textContent).toBe("0:02");
    expect(document.querySelector(".today-total")?.textContent).toBe("0:02 h");
    expect(button("Start")).toBeTruthy();
  });

  // The timer is held before it books; the stop row, busy, stays until the
  // booking is over, and only then does the row follow the timer.
  it.each([
    { outcome: "booked", reply: (r: Deferred<unknown>) => r.resolve({}), after: "Start" },
    { outcome: "refused", reply: (r: Deferred<unknown>) => r.reject("validatiefout: {}"), after: "Resume" },
  ])("keeps the stop row busy and disabled while a stop-and-book waits, then follows the timer ($outcome)", async ({ reply, after }) => {
    const held = deferred<unknown>();
    const { bridge } = await renderPage({ projects: ONE_COMPANY });
    bridge.on("vark_create_time_entry", () => held.promise);
    fireEvent.click(button("Start"));
    await advance(5000);
    fireEvent.click(button("Stop & log"));
    await flush();
    const row = document.querySelector(".timer ~ .btn-row") as HTMLElement;
    expect(within(row).getAllByRole("button").map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
      ["Working…", true],
      ["Reset", true],
    ]);
    expect(screen.queryByRole("button", { name: /Resume|Start/ })).toBeNull();
    // The clock itself has stopped.
    expect(document.querySelector(".timer")?.className).toBe("timer");
    await advance(3000);
    expect(document.querySelector(".time")?.textContent).toBe("00:00:05");

    act(() => reply(held));
    await flush();
    expect(document.querySelector(".timer ~ .btn-row")).toBeNull();
    expect(button(new RegExp(after)).disabled).toBe(false);
  });

  it("shows a stop-and-book from the tray on a paused timer as busy too", async () => {
    const held = deferred<unknown>();
    const { bridge, page } = await renderPage({ projects: ONE_COMPANY });
    bridge.on("vark_create_time_entry", () => held.promise);
    act(() => page.model.update({ accumulatedMs: 60_000 }));
    expect(button(/Resume/).disabled).toBe(false);
    act(() => bridge.emit("tray-action", { action: "stop", project_id: null }));
    await flush();
    expect(button("Working…").disabled).toBe(true);
    act(() => held.resolve({}));
    await flush();
    expect(button(/Start/).disabled).toBe(false);
  });

  it("offers the stale box for a timer of an earlier day, and books it on that day", async () => {
    const store = new MemoryStore();
    store.setItem(
      KEYS.running,
      JSON.stringify({ projectId: "p1", startedAt: null, accumulatedMs: 3_600_000, description: "", dayIso: "2026-03-09", userId: null }),
    );
    const { bridge } = await renderPage({ projects: ONE_COMPANY, store });
    expect(screen.getByText(`This entry has been running since ${longDate("en-GB", "Monday", 9, "March")}`).className).toBe("stale-title");
    expect(document.querySelector(".time")?.textContent).toBe("01:00:00");
    expect(document.querySelector(".hint")).toBeNull();
    expect(button("Discard").className).toBe("btn-reset");
    fireEvent.click(button(`Log on ${longDate("en-GB", "Monday", 9, "March")}`));
    await flush();
    expect(bookings(bridge.calls).map((b) => [b.date, b.hours, b.start_time])).toEqual([["2026-03-09", 1, undefined]]);
    expect(document.querySelector(".stale")).toBeNull();
  });
});

describe("manual booking", () => {
  it("steps in quarters, previews, books with Enter and stays disabled while empty", async () => {
    const { bridge } = await renderPage({ projects: ONE_COMPANY });
    fireEvent.click(button("Manual"));
    const hours = screen.getByLabelText("Hours") as HTMLInputElement;
    expect([hours.type, hours.inputMode, hours.placeholder]).toEqual(["text", "decimal", "e.g. 1.5"]);
    expect(screen.getByText("Description", { selector: "label" })).toBeTruthy();
    expect(button("Log hours").disabled).toBe(true);
    fireEvent.keyDown(hours, { key: "Enter" });
    expect(screen.getByText("Enter a valid number of hours (min. 0.01).")).toBeTruthy();
    expect(bookings(bridge.calls)).toEqual([]);

    fireEvent.click(button("More"));
    fireEvent.click(button("More"));
    fireEvent.click(button("Less"));
    expect(hours.value).toBe("0.25");
    fireEvent.change(hours, { target: { value: "1.3" } });
    fireEvent.click(button("More"));
    expect(hours.value).toBe("1.5");
    expect(screen.getByText("Will be logged as 1.50 h.")).toBeTruthy();
    fireEvent.keyDown(hours, { key: "Enter" });
    await flush();
    expect(bookings(bridge.calls).map((b) => [b.date, b.hours, b.description])).toEqual([["2026-03-10", 1.5, "Onderhoud"]]);
    expect(hours.value).toBe("");
  });

  // What the user types is what is read, whatever the system's locale: the
  // Dutch placeholder's own example has a comma.
  it.each([
    { lang: "en", typed: "1,5", preview: "Will be logged as 1.50 h.", logged: "1.50 h logged on “Website”." },
    { lang: "en", typed: "1.5", preview: "Will be logged as 1.50 h.", logged: "1.50 h logged on “Website”." },
    { lang: "nl", typed: "1,5", preview: "Wordt geregistreerd als 1,50 u.", logged: "1,50 u geregistreerd op “Website”." },
    { lang: "nl", typed: "1.5", preview: "Wordt geregistreerd als 1,50 u.", logged: "1,50 u geregistreerd op “Website”." },
  ])("books $typed as 1.5 hours in the $lang page", async ({ lang, typed, preview, logged }) => {
    const { bridge } = await renderPage({ projects: ONE_COMPANY, languages: [lang] });
    fireEvent.click(button(lang === "nl" ? "Handmatig" : "Manual"));
    const hours = document.querySelector(".hours-wrap input") as HTMLInputElement;
    fireEvent.change(hours, { target: { value: typed } });
    expect(hours.value).toBe(typed);
    expect(screen.getByText(preview)).toBeTruthy();
    fireEvent.keyDown(hours, { key: "Enter" });
    await flush();
    expect(bookings(bridge.calls).map((b) => b.hours)).toEqual([1.5]);
    expect(screen.getByText(logged)).toBeTruthy();
  });
});

describe("queue lines", () => {
  it("queues a booking the service cannot take and sends it once from the retry link", async () => {
    const { bridge } = await renderPage({ projects: ONE_COMPANY });
    bridge.on("vark_create_time_entry", () => {
      throw "netwerkfout: server tijdelijk niet bereikbaar (503)";
    });
    fireEvent.click(button("Manual"));
    fireEvent.change(screen.getByLabelText("Hours"), { target: { value: "2" } });
    fireEvent.click(button("Log hours"));
    await flush();
    expect(screen.getByText("Offline — 2.00 h queued, will sync later.")).toBeTruthy();
    expect(screen.getByText(/1 entry waiting to sync\./).className).toBe("hint");

    bridge.on("vark_create_time_entry", (args) => ({ id: "e1", ...(args.input as object) }));
    fireEvent.click(button("Try now"));
    await flush();
    const sent = bookings(bridge.calls);
    expect(sent).toHaveLength(2);
    expect(sent[1]?.client_uuid).toBe(sent[0]?.client_uuid);
    expect(screen.queryByText(/waiting to sync/)).toBeNull();
  });

  it("lists a refused booking with its message, and retries or discards it", async () => {
    const store = new MemoryStore();
    const input = { company_id: "c1", project_id: "p1", date: "2026-03-09", hours: 1.5, description: null, billable: true, client_uuid: "u-1" };
    const refused = { clientId: "u-1", input, queuedAt: 1, failedAt: 2, error: "validatiefout: {\"message\":\"Project gesloten\"}" };
    const other = { ...refused, clientId: "u-2", input: { ...input, client_uuid: "u-2", project_id: "0123456789" } };
    store.setItem(KEYS.queue, JSON.stringify([refused, other]));
    const { bridge } = await renderPage({ projects: ONE_COMPANY, store });
    const rows = [...document.querySelectorAll(".failed-row")] as HTMLElement[];
    expect(rows.map((r) => r.querySelector(".failed-title")?.textContent)).toEqual([
      "Refused: 1.50 h on “Website”, 2026-03-09",
      "Refused: 1.50 h on “01234567”, 2026-03-09",
    ]);
    expect(rows[0]?.querySelector(".error")?.textContent).toBe("Validation error: Project gesloten");

    fireEvent.click(within(rows[1] as HTMLElement).getByRole("button", { name: "Discard" }));
    expect(document.querySelectorAll(".failed-row")).toHaveLength(1);
    fireEvent.click(within(rows[0] as HTMLElement).getByRole("button", { name: "Try again" }));
    await flush();
    expect(bookings(bridge.calls).map((b) => b.client_uuid)).toEqual(["u-1"]);
    expect(document.querySelectorAll(".failed-row")).toHaveLength(0);
  });
});

describe("today's section", () => {
  it("lists entries in the order received, with unknown projects by their id, and no height limit", async () => {
    const entries: TimeEntry[] = [
      { id: "1", company_id: "c1", project_id: "p1", date: "2026-03-10", hours: 1.25, description: "Review" },
      { id: "2", company_id: "c9", project_id: "abcdefghijk", date: "2026-03-10", hours: 0.5, start_time: "13:00" },
    ];
    await renderPage({ projects: ONE_COMPANY, entries });
    const rows = [...document.querySelectorAll(".today-row")] as HTMLElement[];
    expect(rows.map((r) => r.querySelector(".today-title")?.textContent)).toEqual(["Website", "abcdefgh"]);
    expect(rows.map((r) => r.querySelector(".today-sub")?.textContent ?? null)).toEqual(["Review", null]);
    expect((rows[1]?.querySelector(".today-dot") as HTMLElement).style.background).toBe("var(--dot-1)");
    expect(document.querySelector(".today-total")?.textContent).toBe("1:45 h");
  });
});

describe("tray actions", () => {
  type Setup = { timer: Record<string, unknown>; booking?: boolean };
  it.each<[string, Setup, { action: string; project_id: string | null }, string]>([
    ["stop books a running timer", { timer: { startedAt: -60_000 } }, { action: "stop", project_id: null }, "booked"],
    ["stop during a booking does nothing", { timer: { startedAt: -60_000 }, booking: true }, { action: "stop", project_id: null }, "running"],
    ["resume runs a paused timer", { timer: { accumulatedMs: 60_000 } }, { action: "resume", project_id: null }, "running"],
    ["resume of a stale timer does nothing", { timer: { accumulatedMs: 60_000, dayIso: "2026-03-09" } }, { action: "resume", project_id: null }, "stale"],
    ["resume of an idle timer does nothing", { timer: {} }, { action: "resume", project_id: null }, "idle"],
    ["start of a loaded project starts it", { timer: {} }, { action: "start", project_id: "p3" }, "running p3"],
    ["start of an unknown project does nothing", { timer: {} }, { action: "start", project_id: "nope" }, "idle"],
    ["start while time is held does nothing", { timer: { accumulatedMs: 60_000 } }, { action: "start", project_id: "p3" }, "paused"],
    ["start without a project does nothing", { timer: {} }, { action: "start", project_id: null }, "idle"],
    ["another action does nothing", { timer: {} }, { action: "quit", project_id: null }, "idle"],
  ])("%s", async (_name, setup, payload, outcome) => {
    const { bridge, page } = await renderPage({ projects: ONE_COMPANY });
    const now = page.model.now();
    const timer = { ...setup.timer };
    if (typeof timer.startedAt === "number") timer.startedAt = now + (timer.startedAt as number);
    act(() => page.model.update({ ...timer, booking: setup.booking ?? false, mode: "manual" }));
    act(() => bridge.emit("tray-action", payload));
    await flush();
    const s = page.model.state;
    const seen =
      bookings(bridge.calls).length > 0
        ? "booked"
        : timerState(s, page.model.now()) === "stale"
          ? "stale"
          : s.startedAt !== null
            ? `running${payload.action === "start" ? ` ${s.selectedProjectId}` : ""}`
            : s.accumulatedMs > 0
              ? "paused"
              : "idle";
    expect(seen).toBe(outcome);
    // The timer area shows what the tray did (a started timer switches to it).
    if (outcome === "running p3") expect(button("Stop & log")).toBeTruthy();
  });
});

describe("focus reload", () => {
  it("reloads both lists each time the window gains focus while signed in", async () => {
    const { bridge, page } = await renderPage({ projects: ONE_COMPANY });
    const count = () => [bridge.callsOf("vark_list_projects").length, bridge.callsOf("vark_list_entries_for_date").length];
    const [projects = 0, entries = 0] = count();
    act(() => bridge.emit("window-focus", true));
    act(() => bridge.emit("window-focus", false));
    await flush();
    expect(count()).toEqual([projects + 1, entries + 1]);
    await act(async () => page.model.logout());
    expect(bridge.listenerCount("window-focus")).toBe(0);
    act(() => bridge.emit("window-focus", true));
    expect(count()).toEqual([projects + 1, entries + 1]);
  });

  it("shows a running clock's current second as soon as the window gains focus", async () => {
    const { bridge } = await renderPage({ projects: ONE_COMPANY });
    fireEvent.click(button(/Start/));
    // Seconds pass while the popover is hidden and no tick has come yet.
    act(() => vi.setSystemTime(Date.now() + 2_500));
    expect(document.querySelector(".timer .time")?.textContent).toBe("00:00:00");
    act(() => bridge.emit("window-focus", true));
    expect(document.querySelector(".timer .time")?.textContent).toBe("00:00:02");
  });
});
