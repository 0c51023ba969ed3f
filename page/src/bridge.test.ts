import { describe, expect, it, vi } from "vitest";
import { createWebkitBridge, type NativeWindow } from "./bridge";

function nativeWindow(postMessage: (message: unknown) => Promise<unknown>, token?: string): NativeWindow {
  return { webkit: { messageHandlers: { vark: { postMessage } } }, __varkBridgeToken: token };
}

describe("command calls", () => {
  it("posts the command with its arguments and parses the JSON reply", async () => {
    const post = vi.fn(async () => '{"requires_2fa":false,"preferred_lang":"nl","user_id":"u1"}');
    const bridge = createWebkitBridge(nativeWindow(post));
    await expect(bridge.invoke("vark_login", { email: "a@b.nl" })).resolves.toEqual({
      requires_2fa: false,
      preferred_lang: "nl",
      user_id: "u1",
    });
    expect(post).toHaveBeenCalledWith({ cmd: "vark_login", args: { email: "a@b.nl" }, token: undefined });
  });

  it("sends the token the native side gave the page with every call", async () => {
    const post = vi.fn(async () => "null");
    const win = nativeWindow(post, "3f9a0c");
    const bridge = createWebkitBridge(win);
    await bridge.invoke("hide_window");
    await bridge.invoke("set_popover_height", { height: 300 });
    expect(post.mock.calls).toEqual([
      [{ cmd: "hide_window", args: {}, token: "3f9a0c" }],
      [{ cmd: "set_popover_height", args: { height: 300 }, token: "3f9a0c" }],
    ]);
  });

  it("reads the token at call time, as the native side defines it before the page runs", async () => {
    const post = vi.fn(async () => "null");
    const win: { -readonly [K in keyof NativeWindow]: NativeWindow[K] } = nativeWindow(post);
    const bridge = createWebkitBridge(win);
    win.__varkBridgeToken = "late";
    await bridge.invoke("hide_window");
    expect(post).toHaveBeenCalledWith({ cmd: "hide_window", args: {}, token: "late" });
  });

  it.each([
    ["null", null],
    ["true", true],
    ['[{"id":"p1"}]', [{ id: "p1" }]],
  ])("reply %s parses to %j", async (reply, value) => {
    const bridge = createWebkitBridge(nativeWindow(async () => reply));
    await expect(bridge.invoke("x")).resolves.toEqual(value);
  });

  it("sends an empty argument object when none is given", async () => {
    const post = vi.fn(async () => "null");
    await createWebkitBridge(nativeWindow(post)).invoke("hide_window");
    expect(post).toHaveBeenCalledWith({ cmd: "hide_window", args: {}, token: undefined });
  });

  it.each([
    ["an Error with the native text", new Error("netwerkfout: connection refused"), "netwerkfout: connection refused"],
    ["a plain string", "ongeldig of verlopen token", "ongeldig of verlopen token"],
    ["an object with a message", { message: "Command foo not found" }, "Command foo not found"],
  ])("a rejection as %s becomes exactly the native text", async (_what, reason, text) => {
    const bridge = createWebkitBridge(nativeWindow(() => Promise.reject(reason)));
    await expect(bridge.invoke("vark_list_projects")).rejects.toBe(text);
  });

  it("rejects with a text when there is no native side", async () => {
    const bridge = createWebkitBridge({});
    await expect(bridge.invoke("vark_logout")).rejects.toMatch(/vark_logout/);
  });

  it("rejects with a page error text when the reply is not JSON", async () => {
    const bridge = createWebkitBridge(nativeWindow(async () => "{broken"));
    await expect(bridge.invoke("vark_logout")).rejects.toMatch(/^Error: /);
  });
});

describe("events", () => {
  it("dispatches by name to every listener until it unlistens", () => {
    const win: NativeWindow = {};
    const bridge = createWebkitBridge(win);
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const stopFirst = bridge.listen("tray-action", first);
    bridge.listen("tray-action", second);
    bridge.listen("focus", other);

    win.__varkEvent?.("tray-action", { action: "start", project_id: "p1" });
    expect(first).toHaveBeenCalledWith({ action: "start", project_id: "p1" });
    expect(second).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();

    stopFirst();
    stopFirst();
    win.__varkEvent?.("tray-action", { action: "stop", project_id: null });
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
  });

  it("keeps delivering when one listener throws, and ignores unknown events", () => {
    const win: NativeWindow = {};
    const bridge = createWebkitBridge(win);
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const after = vi.fn();
    bridge.listen("tray-action", () => {
      throw new Error("boom");
    });
    bridge.listen("tray-action", after);
    win.__varkEvent?.("tray-action", {});
    expect(after).toHaveBeenCalledTimes(1);
    expect(quiet).toHaveBeenCalled();
    expect(() => win.__varkEvent?.("nobody-listens", 1)).not.toThrow();
  });

  it("counts the same handler registered twice as two subscriptions", () => {
    const win: NativeWindow = {};
    const bridge = createWebkitBridge(win);
    const handler = vi.fn();
    const stop = bridge.listen("e", handler);
    bridge.listen("e", handler);
    stop();
    win.__varkEvent?.("e", null);
    expect(handler).toHaveBeenCalledTimes(1);
  });
});
