import { describe, expect, it, vi } from "vitest";
import { hideWindow, listenTrayActions, makeApiClient, pushTrayState, setPopoverHeight } from "./api";
import { PRODUCTION } from "./env";
import { FakeBridge, settle } from "./testing/fakes";
import type { TimeEntryInput } from "./types";

const booking: TimeEntryInput = {
  company_id: "c",
  project_id: "p",
  date: "2026-03-10",
  hours: 1,
  description: null,
  billable: true,
  client_uuid: "k",
};

describe("apiClient", () => {
  it.each([
    ["isAuthenticated", (api: ReturnType<typeof makeApiClient>) => api.isAuthenticated(["https://a"]), "vark_is_authenticated", { allowedBaseUrls: ["https://a"] }],
    [
      "login, with the web app's URL for the base URL",
      (api: ReturnType<typeof makeApiClient>) => api.login(`${PRODUCTION.apiUrl}/`, " a@b.nl ", " pw "),
      "vark_login",
      { baseUrl: `${PRODUCTION.apiUrl}/`, appUrl: PRODUCTION.appUrl, email: " a@b.nl ", password: " pw " },
    ],
    ["verifyTwoFactor", (api: ReturnType<typeof makeApiClient>) => api.verifyTwoFactor("123456", true), "vark_verify_2fa", { code: "123456", rememberDevice: true }],
    ["logout", (api: ReturnType<typeof makeApiClient>) => api.logout(), "vark_logout", {}],
    ["listProjects", (api: ReturnType<typeof makeApiClient>) => api.listProjects(), "vark_list_projects", {}],
    ["createTimeEntry", (api: ReturnType<typeof makeApiClient>) => api.createTimeEntry(booking), "vark_create_time_entry", { input: booking }],
    ["listEntriesForDate", (api: ReturnType<typeof makeApiClient>) => api.listEntriesForDate("2026-03-10"), "vark_list_entries_for_date", { date: "2026-03-10" }],
  ])("%s calls its command with its arguments unchanged", async (_what, call, cmd, args) => {
    const bridge = new FakeBridge().on(cmd, () => "reply");
    await expect(call(makeApiClient(bridge))).resolves.toBe("reply");
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  it("hands a rejection's text to the caller", async () => {
    const bridge = new FakeBridge().on("vark_list_projects", () => {
      throw "netwerkfout: reset";
    });
    await expect(makeApiClient(bridge).listProjects()).rejects.toBe("netwerkfout: reset");
  });
});

describe("window and tray commands", () => {
  it("send whole values and swallow failures", async () => {
    const bridge = new FakeBridge();
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    const labels = { stop: "s", resume: "r", recent_header: "h", no_recent: "n", show: "w", quit: "q" };
    pushTrayState(bridge, [{ id: "p", name: "P" }], null, labels);
    setPopoverHeight(bridge, 413);
    hideWindow(bridge);
    await settle();
    process.off("unhandledRejection", unhandled);
    expect(bridge.calls).toEqual([
      { cmd: "update_tray", args: { projects: [{ id: "p", name: "P" }], running: null, labels } },
      { cmd: "set_popover_height", args: { height: 413 } },
      { cmd: "hide_window", args: {} },
    ]);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it("hands well-formed tray actions on and drops others", () => {
    const bridge = new FakeBridge();
    const handler = vi.fn();
    const stop = listenTrayActions(bridge, handler);
    bridge.emit("tray-action", { action: "start", project_id: "p1" });
    bridge.emit("tray-action", { action: "stop" });
    bridge.emit("tray-action", { project_id: "p1" });
    bridge.emit("tray-action", "stop");
    bridge.emit("tray-action", null);
    expect(handler.mock.calls).toEqual([[{ action: "start", project_id: "p1" }], [{ action: "stop", project_id: null }]]);
    stop();
    bridge.emit("tray-action", { action: "resume", project_id: null });
    expect(handler).toHaveBeenCalledTimes(2);
  });
});
