// The service commands, the window and tray commands, and the tray-action
// event, each as one typed call over the bridge.

import type { Bridge, Unlisten } from "./bridge";
import { appUrlFor } from "./env";
import type {
  LoginOutcome,
  Project,
  RunningInfo,
  TimeEntry,
  TimeEntryInput,
  TrayActionPayload,
  TrayLabels,
  TrayProject,
} from "./types";

export interface ApiClient {
  isAuthenticated(allowedBaseUrls: readonly string[]): Promise<boolean>;
  login(baseUrl: string, email: string, password: string): Promise<LoginOutcome>;
  verifyTwoFactor(code: string, rememberDevice: boolean): Promise<LoginOutcome>;
  logout(): Promise<null>;
  listProjects(): Promise<Project[]>;
  createTimeEntry(input: TimeEntryInput): Promise<TimeEntry>;
  listEntriesForDate(date: string): Promise<TimeEntry[]>;
}

export function makeApiClient(bridge: Bridge): ApiClient {
  return {
    isAuthenticated: (allowedBaseUrls) =>
      bridge.invoke<boolean>("vark_is_authenticated", { allowedBaseUrls: [...allowedBaseUrls] }),
    login: (baseUrl, email, password) =>
      bridge.invoke<LoginOutcome>("vark_login", { baseUrl, appUrl: appUrlFor(baseUrl), email, password }),
    verifyTwoFactor: (code, rememberDevice) =>
      bridge.invoke<LoginOutcome>("vark_verify_2fa", { code, rememberDevice }),
    logout: () => bridge.invoke<null>("vark_logout", {}),
    listProjects: () => bridge.invoke<Project[]>("vark_list_projects", {}),
    createTimeEntry: (input) => bridge.invoke<TimeEntry>("vark_create_time_entry", { input }),
    listEntriesForDate: (date) => bridge.invoke<TimeEntry[]>("vark_list_entries_for_date", { date }),
  };
}

// The window and tray commands carry whole values; a lost one is made good
// by the next, so failures are dropped.

export function pushTrayState(
  bridge: Bridge,
  projects: readonly TrayProject[],
  running: RunningInfo | null,
  labels: TrayLabels,
): void {
  bridge.invoke("update_tray", { projects, running, labels }).catch(() => undefined);
}

export function setPopoverHeight(bridge: Bridge, height: number): void {
  bridge.invoke("set_popover_height", { height }).catch(() => undefined);
}

export function hideWindow(bridge: Bridge): void {
  bridge.invoke("hide_window", {}).catch(() => undefined);
}

function asTrayAction(payload: unknown): TrayActionPayload | null {
  if (!payload || typeof payload !== "object") return null;
  const { action, project_id: projectId } = payload as Record<string, unknown>;
  if (typeof action !== "string") return null;
  return { action, project_id: typeof projectId === "string" ? projectId : null };
}

export function listenTrayActions(bridge: Bridge, handler: (payload: TrayActionPayload) => void): Unlisten {
  return bridge.listen("tray-action", (payload) => {
    const action = asTrayAction(payload);
    if (action) handler(action);
  });
}
