// Test doubles for the native side and the webview's storage.

import type { Bridge, Unlisten } from "../bridge";
import { MemoryStore } from "../storage";
import type { Project } from "../types";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** The native side as the page sees it: each command answered by a handler
 *  (a value, a promise, or a thrown text); unknown commands are rejected the
 *  way the shell rejects them. */
export class FakeBridge implements Bridge {
  readonly calls: Call[] = [];
  readonly #handlers = new Map<string, CommandHandler>();
  readonly #listeners = new Map<string, Set<(payload: unknown) => void>>();

  on(cmd: string, handler: CommandHandler): this {
    this.#handlers.set(cmd, handler);
    return this;
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
    const handler = this.#handlers.get(cmd);
    if (!handler) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(handler(args) as T);
    } catch (err) {
      return Promise.reject(err);
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Unlisten {
    let set = this.#listeners.get(event);
    if (!set) {
      set = new Set();
      this.#listeners.set(event, set);
    }
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return () => set.delete(entry);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.#listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.#listeners.get(event)?.size ?? 0;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

/** Storage that refuses every access, like a webview without storage. */
export class BrokenStore {
  getItem(): string | null {
    throw new Error("SecurityError: storage disabled");
  }
  setItem(): void {
    throw new Error("QuotaExceededError");
  }
  removeItem(): void {
    throw new Error("SecurityError: storage disabled");
  }
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every already settled promise chain run to its end. */
export async function settle(rounds = 30): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

export function project(id: string, name: string, extra: Partial<Project> = {}): Project {
  return { id, company_id: `c-${id}`, name, ...extra };
}

export { MemoryStore };

/** Sequential UUIDs that still look like version 4. */
export function uuidSequence(): () => string {
  let n = 0;
  return () => {
    n += 1;
    return `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
  };
}
