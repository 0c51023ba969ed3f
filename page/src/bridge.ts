// The page's one road to the native side. Commands go out through the
// webview's script message handler "vark" and come back as a promise; events
// come in through window.__varkEvent, which the native side calls by name.

export type Unlisten = () => void;

export interface Bridge {
  /** Calls a native command. Resolves with the reply's JSON value; rejects
   *  with the native error text as a plain string. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Registers a handler for a native event; gives back the unsubscribe. */
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

export interface NativeWindow {
  webkit?: { messageHandlers?: { vark?: ScriptMessageHandler } };
  __varkEvent?: (name: string, payload: unknown) => void;
  /** Given by the native side to the app's own page only; every call carries
   *  it, and a call without it is refused. */
  readonly __varkBridgeToken?: string;
}

/** The text of a rejection: native failures arrive as error objects whose
 *  message is the native text; the page's callers want exactly that text. */
function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason && typeof reason.message === "string") {
    return reason.message;
  }
  return String(reason);
}

export function createWebkitBridge(win: NativeWindow): Bridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  win.__varkEvent = (name: string, payload: unknown) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    // A copy, so a handler that unsubscribes does not disturb the loop.
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (err) {
        // One failing handler must not keep the event from the others.
        console.error(err);
      }
    }
  };

  return {
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      const handler = win.webkit?.messageHandlers?.vark;
      if (!handler) throw `Command ${cmd} not available: no native bridge`;
      let reply: unknown;
      try {
        reply = await handler.postMessage({ cmd, args, token: win.__varkBridgeToken });
      } catch (err) {
        throw rejectionText(err);
      }
      if (typeof reply !== "string") return reply as T;
      try {
        return JSON.parse(reply) as T;
      } catch {
        throw `Error: unreadable reply to ${cmd}`;
      }
    },

    listen(event: string, handler: (payload: unknown) => void): Unlisten {
      let handlers = listeners.get(event);
      if (!handlers) {
        handlers = new Set();
        listeners.set(event, handlers);
      }
      // Wrapped, so the same function registered twice is two subscriptions.
      const entry = (payload: unknown) => handler(payload);
      handlers.add(entry);
      return () => {
        listeners.get(event)?.delete(entry);
      };
    },
  };
}
