// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { interceptLinks } from "./links";
import { makePlugins } from "./plugins";
import { FakeBridge, settle } from "./testing/fakes";

let stop: (() => void) | null = null;
afterEach(() => {
  stop?.();
  document.body.innerHTML = "";
});

type Click = Partial<Pick<MouseEventInit, "button" | "altKey" | "metaKey" | "ctrlKey" | "shiftKey">>;

describe("link interception", () => {
  it.each<[string, string, string, Click, boolean]>([
    ["a new-window link", "https://vark.nl/x", "_blank", {}, true],
    ["a new-window mailto link", "mailto:help@vark.nl", "_blank", {}, true],
    ["a tel link with Shift", "tel:+31201234567", "", { shiftKey: true }, true],
    ["an http link with Ctrl", "http://example.org/", "", { ctrlKey: true }, true],
    ["a plain link in the page", "https://vark.nl/x", "", {}, false],
    ["a new-window link with Alt", "https://vark.nl/x", "_blank", { altKey: true }, false],
    ["a new-window link with Meta", "https://vark.nl/x", "_blank", { metaKey: true }, false],
    ["a file link with Ctrl", "file:///etc/passwd", "", { ctrlKey: true }, false],
    ["a javascript link in a new window", "javascript:void(0)", "_blank", {}, false],
  ])("%s goes to the browser: %s", async (_name, href, target, click, outside) => {
    const bridge = new FakeBridge().on("plugin:opener|open_url", () => null);
    stop = interceptLinks(document, makePlugins(bridge));
    document.body.innerHTML = `<a href="${href}" target="${target}"><span>link</span></a>`;
    const event = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...click });
    document.querySelector("span")?.dispatchEvent(event);
    await settle();
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual(outside ? [{ url: href }] : []);
    expect(event.defaultPrevented).toBe(outside);
  });

  it("stays quiet when the shell refuses the URL", async () => {
    const bridge = new FakeBridge();
    stop = interceptLinks(document, makePlugins(bridge));
    document.body.innerHTML = `<a href="https://vark.nl/" target="_blank">x</a>`;
    document.querySelector("a")?.click();
    await settle();
    expect(bridge.callsOf("plugin:opener|open_url")).toHaveLength(1);
  });
});

describe("plugin replies", () => {
  it.each([
    [null, null],
    [{ rid: 4, version: "1.0.3", current_version: "1.0.2", date: "2026-03-01", body: "Fixes" }, { rid: 4, version: "1.0.3", currentVersion: "1.0.2", date: "2026-03-01", body: "Fixes" }],
    [{ rid: "4", version: "1.0.3" }, "error"],
    [{ rid: 4.5, version: "1.0.3" }, "error"],
    ["1.0.3", "error"],
  ])("an update check answered %j gives %j", async (reply, expected) => {
    const plugins = makePlugins(new FakeBridge().on("plugin:updater|check", () => reply));
    const result = await plugins.checkUpdate().catch(() => "error");
    expect(result).toEqual(expected);
  });

  it("passes only boolean focus payloads on", () => {
    const bridge = new FakeBridge();
    const seen: boolean[] = [];
    const unlisten = makePlugins(bridge).listenWindowFocus((focused) => seen.push(focused));
    for (const payload of [true, "true", false, null, 1]) bridge.emit("window-focus", payload);
    unlisten();
    bridge.emit("window-focus", true);
    expect(seen).toEqual([true, false]);
  });
});
