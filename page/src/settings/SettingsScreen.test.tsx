// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, project } from "../testing/fakes";
import { flush, renderPage } from "../testing/renderPage";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const autostart = () => screen.getByRole("checkbox", { name: "Start automatically at login" }) as HTMLInputElement;
const update = (rid: number, version = "1.0.3") => ({ rid, version, current_version: "1.0.2", date: null, body: null });

async function openSettings(setup: Parameters<typeof renderPage>[0] = {}) {
  const rendered = await renderPage(setup);
  fireEvent.click(button("Settings"));
  return rendered;
}

describe("settings screen with a shell that answers no plugin operation", () => {
  it("hides the version, leaves start at login off and shows no message at all", async () => {
    const { bridge } = await openSettings();
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:"))).toEqual([
      "plugin:app|version",
      "plugin:autostart|is_enabled",
      "plugin:updater|check",
    ]);
    expect(screen.queryByText("Version")).toBeNull();
    expect(autostart().checked).toBe(false);
    expect(document.querySelector(".error, .hint")).toBeNull();

    fireEvent.click(autostart());
    await flush();
    expect(autostart().checked).toBe(false);
    expect(document.querySelector(".error, .hint")).toBeNull();
  });

  it("says the check failed, and opens the web app in a new window when the browser cannot", async () => {
    const { bridge, opened } = await openSettings();
    fireEvent.click(button("Check for updates"));
    await flush();
    expect(screen.getByText("Couldn’t check for updates.").className).toBe("hint");
    fireEvent.click(button("Open in Vark ↗"));
    await flush();
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://vark.nl/time-entries" }]);
    expect(opened).toEqual(["https://vark.nl/time-entries"]);
  });

  it("asks the browser and the new window for one address, spelled as the webview spells it", async () => {
    // The webview writes ' in a query as %27; the window's address must be
    // the one the browser was asked for, or the shell will not show it.
    const projects = [project("p'1", "Pieter's project", { company_id: "c1" })];
    const { bridge, opened } = await openSettings({ projects });
    fireEvent.click(button("Open in Vark ↗"));
    await flush();
    const want = "https://vark.nl/time-entries?project_id=p%271&project_name=Pieter%27s%20project";
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: want }]);
    expect(opened).toEqual([want]);
    expect(new URL(want).href).toBe(want);
  });
});

describe("settings screen with a working shell", () => {
  it("shows the version and where it is connected, and switches start at login", async () => {
    const { bridge } = await openSettings({ plugins: true });
    const rows = [...document.querySelectorAll(".settings-row")].map((r) => r.textContent);
    expect(rows).toEqual(["Connected tovark.nl", "Version1.0.2"]);
    expect(autostart().checked).toBe(true);
    fireEvent.click(autostart());
    await flush();
    expect(autostart().checked).toBe(false);
    expect(bridge.calls.at(-1)?.cmd).toBe("plugin:autostart|disable");
    fireEvent.click(autostart());
    await flush();
    expect(bridge.calls.at(-1)?.cmd).toBe("plugin:autostart|enable");
    expect(autostart().checked).toBe(true);
  });

  it("opens the web app at the selected project, its name percent-encoded", async () => {
    const projects = [project("p 1", "R&D: café (ßeta)", { company_id: "c1" })];
    const { bridge, opened } = await openSettings({ plugins: true, projects });
    fireEvent.click(button("Open in Vark ↗"));
    await flush();
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([
      { url: "https://vark.nl/time-entries?project_id=p%201&project_name=R%26D%3A%20caf%C3%A9%20(%C3%9Feta)" },
    ]);
    expect(opened).toEqual([]);
  });

  it.each([true, false])("shows the silent check's update on the main screen (signed in: %s), without a check line", async (signedIn) => {
    const { bridge } = await renderPage({ plugins: true, signedIn, answers: { "plugin:updater|check": () => update(3) } });
    expect(screen.queryByText(/Version 1.0.3 is available/) !== null).toBe(signedIn);
    if (signedIn) expect(button("Install now").className).toBe("link");
    expect(screen.queryByText(/Checking|latest version/)).toBeNull();
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it.each([
    ["idle", "Version 1.0.3 is available. Install now", true],
    ["installing", "Installing version 1.0.3…", false],
    ["installed", "Version 1.0.3 is installed. Quit Vark Timer and start it again.", false],
  ] as const)("the banner while %s reads '%s'", async (installState, line, checkEnabled) => {
    const { page } = await openSettings({ plugins: true });
    act(() => {
      page.settings.holdUpdate({ rid: 1, version: "1.0.3", currentVersion: "1.0.2", date: null, body: null });
      page.model.update({ installState });
    });
    const banner = [...document.querySelectorAll(".hint")].find((h) => h.textContent?.includes("1.0.3"));
    expect(banner?.textContent).toBe(line);
    expect(banner?.querySelector(".link") !== null).toBe(installState === "idle");
    expect(button("Check for updates").disabled).toBe(!checkEnabled);
  });

  it("installs, then asks for a restart; a failed install offers the link again with its message", async () => {
    const { bridge } = await openSettings({ plugins: true });
    bridge.on("plugin:updater|check", () => update(7));
    fireEvent.click(button("Check for updates"));
    expect(screen.getByText("Checking for updates…")).toBeTruthy();
    await flush();
    expect(screen.queryByText("Checking for updates…")).toBeNull();

    const install = deferred<null>();
    bridge.on("plugin:updater|download_and_install", () => install.promise);
    fireEvent.click(button("Install now"));
    await flush();
    expect(screen.getByText("Installing version 1.0.3…")).toBeTruthy();
    expect(button("Check for updates").disabled).toBe(true);
    install.reject("download failed");
    await flush();
    expect(screen.getByText("The install didn’t complete. Try again later.").className).toBe("error");
    expect(button("Check for updates").disabled).toBe(false);

    bridge.on("plugin:updater|download_and_install", () => null);
    bridge.on("plugin:process|restart", () => null);
    fireEvent.click(button("Install now"));
    await flush();
    expect(bridge.callsOf("plugin:updater|download_and_install").map((a) => a.rid)).toEqual([7, 7]);
    expect(typeof bridge.callsOf("plugin:updater|download_and_install")[0]?.onEvent).toBe("string");
    expect(screen.getByText(/Version 1.0.3 is installed/)).toBeTruthy();
    expect(bridge.callsOf("plugin:process|restart")).toEqual([{}]);
  });

  it("releases a held update when a check finds another or none", async () => {
    const { bridge } = await openSettings({ plugins: true });
    let rid = 10;
    bridge.on("plugin:updater|check", () => update(++rid));
    fireEvent.click(button("Check for updates"));
    await flush();
    fireEvent.click(button("Check for updates"));
    await flush();
    expect(bridge.callsOf("plugin:resources|close")).toEqual([{ rid: 11 }]);
    bridge.on("plugin:updater|check", () => null);
    fireEvent.click(button("Check for updates"));
    await flush();
    expect(bridge.callsOf("plugin:resources|close")).toEqual([{ rid: 11 }, { rid: 12 }]);
    expect(screen.getByText("You’re on the latest version.")).toBeTruthy();
    expect(screen.queryByText(/is available/)).toBeNull();
  });

  it("signs out from its link and comes back to settings at the next sign-in", async () => {
    const { bridge, page } = await openSettings({ plugins: true });
    fireEvent.click(button("Sign out"));
    await flush();
    expect(bridge.callsOf("vark_logout")).toHaveLength(1);
    expect(button("Sign in")).toBeTruthy();
    act(() => page.model.completeLogin({ requires_2fa: false, preferred_lang: null, user_id: "u1" }));
    await flush();
    expect(button("← Back")).toBeTruthy();
    fireEvent.click(button("← Back"));
    expect(button("Settings")).toBeTruthy();
  });
});
