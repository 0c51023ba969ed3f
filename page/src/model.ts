// The page's state and the operations on it, free of React and of the native
// side: the bridge, the storage, the clock, the timers and the random UUID
// come in as dependencies, so every rule can be driven from a test.
//
// State changes are gathered per synchronous step (batch) and then committed
// at once; the reactions to a committed change (the timer's tick, the midnight
// rollover, the stored timer record, the queue triggers and the tray push)
// run at commit time, like effects after a render.

import { type ApiClient, hideWindow, listenTrayActions, makeApiClient, pushTrayState, setPopoverHeight } from "./api";
import type { Bridge, Unlisten } from "./bridge";
import { type AppEnvironment, ENVIRONMENTS, allowedBaseUrls } from "./env";
import { errorMessage, errorText, isNetworkError, isSessionError } from "./errors";
import { type Lang, type Translator, browserLang, makeTranslator, normalizeLang, trayLabels } from "./i18n";
import {
  type QueuedEntry,
  clearFailure,
  enqueue,
  failedEntries,
  isRefused,
  loadQueue,
  markFailed,
  pendingCount,
  removeQueued,
} from "./queue";
import { type AnsweredCall, Outcomes } from "./outcomes";
import type { UpdateHandle } from "./plugins";
import { SessionGeneration } from "./session";
import {
  type KeyValueStore,
  clearLang,
  clearUserId,
  loadLang,
  loadRecents,
  loadUserId,
  pushRecent,
  saveLang,
  saveUserId,
} from "./storage";
import { formatHours, formatTimeOfDay, leadingNumber, parseHours, roundTimerHours, roundToQuarter, todayIso } from "./time";
import {
  clearRunningTimer,
  holdsTime,
  isStale,
  loadRunningTimer,
  rolledOver,
  runningInfo,
  saveRunningTimer,
} from "./timer";
import type { LoginOutcome, Project, TimeEntry, TimeEntryInput, TrayActionPayload, TrayProject } from "./types";

export const QUEUE_INTERVAL_MS = 20_000;
export const TICK_MS = 1_000;

export interface PageState {
  authenticated: boolean | null;
  language: Lang;
  baseUrl: string;
  email: string;
  password: string;
  twoFactor: boolean;
  code: string;
  rememberDevice: boolean;
  signInBusy: boolean;
  screen: "main" | "settings";
  projectList: Project[];
  selectedProjectId: string;
  description: string;
  recents: TrayProject[];
  menuOpen: boolean;
  mode: "timer" | "manual";
  startedAt: number | null;
  accumulatedMs: number;
  dayIso: string;
  tick: number;
  hoursText: string;
  todayEntries: TimeEntry[];
  booking: boolean;
  /** The booking under way is a stop-and-book (the timer area shows it). */
  stopBooking: boolean;
  successText: string | null;
  errorText: string | null;
  queuePending: number;
  queueFailed: QueuedEntry[];
  appVersion: string;
  autostartEnabled: boolean;
  updateCheckText: string | null;
  heldUpdate: UpdateHandle | null;
  installState: "idle" | "installing" | "installed";
  installErrorText: string | null;
}

type IntervalId = ReturnType<typeof setInterval>;

export interface PageDeps {
  bridge: Bridge;
  storage: KeyValueStore;
  now?: () => number;
  randomUUID?: () => string;
  /** The webview's preferred languages, most wanted first. */
  languages?: () => readonly string[];
  /** Where the webview's "online" event arrives. */
  events?: Pick<EventTarget, "addEventListener" | "removeEventListener">;
  environments?: readonly AppEnvironment[];
}

type Listener = () => void;

export class PageModel {
  readonly api: ApiClient;
  readonly session = new SessionGeneration();

  readonly #bridge: Bridge;
  readonly #store: KeyValueStore;
  readonly #now: () => number;
  readonly #randomUUID: () => string;
  readonly #languages: () => readonly string[];
  readonly #events: PageDeps["events"];
  readonly #environments: readonly AppEnvironment[];

  #state: PageState;
  #committed: PageState;
  #depth = 0;
  #listeners = new Set<Listener>();
  #translator: { lang: Lang; t: Translator } | null = null;

  #started = false;
  #flushing = false;
  readonly #outcomes = new Outcomes();
  #tickTimer: IntervalId | null = null;
  #queueTimer: IntervalId | null = null;
  #unlistenTray: Unlisten | null = null;
  readonly #onOnline = () => void this.flushQueue();

  constructor(deps: PageDeps) {
    this.#bridge = deps.bridge;
    this.#store = deps.storage;
    this.#now = deps.now ?? (() => Date.now());
    this.#randomUUID = deps.randomUUID ?? (() => crypto.randomUUID());
    this.#languages = deps.languages ?? (() => []);
    this.#events = deps.events;
    this.#environments = deps.environments ?? ENVIRONMENTS;
    this.api = makeApiClient(this.#bridge);
    const production = this.#environments[0];
    this.#state = {
      authenticated: null,
      language: loadLang(this.#store) ?? this.browserLanguage(),
      baseUrl: production ? production.apiUrl : "",
      email: "",
      password: "",
      twoFactor: false,
      code: "",
      rememberDevice: false,
      signInBusy: false,
      screen: "main",
      projectList: [],
      selectedProjectId: "",
      description: "",
      recents: loadRecents(this.#store),
      menuOpen: false,
      mode: "timer",
      startedAt: null,
      accumulatedMs: 0,
      dayIso: todayIso(this.#now()),
      tick: 0,
      hoursText: "",
      todayEntries: [],
      booking: false,
      stopBooking: false,
      successText: null,
      errorText: null,
      queuePending: pendingCount(this.#store),
      queueFailed: failedEntries(this.#store),
      appVersion: "",
      autostartEnabled: false,
      updateCheckText: null,
      heldUpdate: null,
      installState: "idle",
      installErrorText: null,
    };
    this.#committed = this.#state;
  }

  // ---- store plumbing -------------------------------------------------------

  /** The committed state, stable between commits (for useSyncExternalStore). */
  readonly getSnapshot = (): PageState => this.#committed;

  readonly subscribe = (listener: Listener): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  /** The latest state, including changes of the step in progress. */
  get state(): PageState {
    return this.#state;
  }

  now(): number {
    return this.#now();
  }

  translator(): Translator {
    const lang = this.#state.language;
    if (this.#translator?.lang !== lang) this.#translator = { lang, t: makeTranslator(lang) };
    return this.#translator.t;
  }

  browserLanguage(): Lang {
    return browserLang(this.#languages());
  }

  update(patch: Partial<PageState> | ((state: PageState) => Partial<PageState>)): void {
    this.batch(() => {
      const changes = typeof patch === "function" ? patch(this.#state) : patch;
      this.#state = { ...this.#state, ...changes };
    });
  }

  batch<T>(step: () => T): T {
    this.#depth += 1;
    try {
      return step();
    } finally {
      this.#depth -= 1;
      if (this.#depth === 0) this.#commit();
    }
  }

  #commit(): void {
    if (this.#state === this.#committed) return;
    this.#depth += 1;
    try {
      // Reactions may change the state again; go on until it settles.
      for (let round = 0; this.#state !== this.#committed && round < 50; round += 1) {
        const prev = this.#committed;
        this.#rollOverIfDue(prev);
        const next = this.#state;
        this.#committed = next;
        this.#react(prev, next);
      }
    } finally {
      this.#depth -= 1;
    }
    for (const listener of [...this.#listeners]) listener();
  }

  #rollOverIfDue(prev: PageState): void {
    const s = this.#state;
    if (s.startedAt === prev.startedAt && s.dayIso === prev.dayIso && s.tick === prev.tick) return;
    const rolled = rolledOver(s, this.#now());
    if (rolled) this.#state = { ...s, ...rolled };
  }

  #react(prev: PageState, next: PageState): void {
    if (prev.startedAt !== next.startedAt) this.#restartTick(next.startedAt);
    this.#keepTimerRecord(prev, next);
    if (prev.authenticated !== next.authenticated) this.#onSignedInChange(next.authenticated === true);
    if (this.#started && trayInputsChanged(prev, next)) this.pushTray();
  }

  #restartTick(startedAt: number | null): void {
    if (this.#tickTimer !== null) clearInterval(this.#tickTimer);
    this.#tickTimer = null;
    if (startedAt !== null) {
      this.#tickTimer = setInterval(() => this.update((s) => ({ tick: s.tick + 1 })), TICK_MS);
    }
  }

  #keepTimerRecord(prev: PageState, next: PageState): void {
    if (next.authenticated !== true) return;
    const changed =
      prev.authenticated !== next.authenticated ||
      prev.startedAt !== next.startedAt ||
      prev.accumulatedMs !== next.accumulatedMs ||
      prev.selectedProjectId !== next.selectedProjectId ||
      prev.description !== next.description ||
      prev.dayIso !== next.dayIso;
    if (!changed) return;
    if (!holdsTime(next)) {
      clearRunningTimer(this.#store);
      return;
    }
    saveRunningTimer(this.#store, {
      projectId: next.selectedProjectId,
      startedAt: next.startedAt,
      accumulatedMs: next.accumulatedMs,
      description: next.description,
      dayIso: next.dayIso,
      userId: loadUserId(this.#store),
    });
  }

  #onSignedInChange(signedIn: boolean): void {
    this.#stopQueueTriggers();
    if (!signedIn) return;
    this.#queueTimer = setInterval(() => {
      if (pendingCount(this.#store) > 0) void this.flushQueue();
    }, QUEUE_INTERVAL_MS);
    this.#events?.addEventListener("online", this.#onOnline);
    void this.flushQueue();
  }

  #stopQueueTriggers(): void {
    if (this.#queueTimer !== null) clearInterval(this.#queueTimer);
    this.#queueTimer = null;
    this.#events?.removeEventListener("online", this.#onOnline);
  }

  // ---- life of the view -------------------------------------------------------

  /** What follows the first render; gives back what ends it all. */
  start(): () => void {
    if (this.#started) return () => this.dispose();
    this.#started = true;
    void this.checkSignIn();
    this.pushTray();
    this.#unlistenTray = listenTrayActions(this.#bridge, (payload) => this.handleTrayAction(payload));
    return () => this.dispose();
  }

  dispose(): void {
    this.#started = false;
    this.#unlistenTray?.();
    this.#unlistenTray = null;
    if (this.#tickTimer !== null) clearInterval(this.#tickTimer);
    this.#tickTimer = null;
    this.#stopQueueTriggers();
  }

  pushTray(): void {
    const s = this.#state;
    pushTrayState(
      this.#bridge,
      s.authenticated === true ? s.recents : [],
      runningInfo(s.authenticated, s, s.selectedProjectId, s.projectList, this.#now()),
      trayLabels(this.translator()),
    );
  }

  reportHeight(height: number): void {
    setPopoverHeight(this.#bridge, height);
  }

  handleEscape(): void {
    if (this.#state.menuOpen) this.update({ menuOpen: false });
    else hideWindow(this.#bridge);
  }

  // ---- sign-in state and language ----------------------------------------------

  async checkSignIn(): Promise<void> {
    let signedIn: boolean;
    try {
      signedIn = (await this.api.isAuthenticated(allowedBaseUrls(this.#environments))) === true;
    } catch {
      return;
    }
    this.batch(() => {
      this.update({ authenticated: signedIn });
      if (signedIn) {
        this.restoreTimer();
      } else {
        clearLang(this.#store);
        this.setLanguage(this.browserLanguage());
      }
    });
    if (signedIn) {
      void this.loadProjects();
      void this.loadTodayEntries();
    }
  }

  completeLogin(outcome: LoginOutcome): void {
    this.batch(() => {
      // A new session starts without the last one's messages.
      this.#outcomes.reset();
      this.update({ password: "", code: "", twoFactor: false, successText: null, errorText: null });
      saveUserId(this.#store, outcome.user_id);
      this.update({ authenticated: true });
      this.applyPreferredLang(outcome.preferred_lang);
      this.restoreTimer();
    });
    void this.loadProjects();
    void this.loadTodayEntries();
  }

  async logout(): Promise<void> {
    this.session.raise();
    try {
      await this.api.logout();
    } catch {
      return;
    }
    this.#outcomes.reset();
    this.batch(() => {
      this.update({
        authenticated: false,
        projectList: [],
        todayEntries: [],
        email: "",
        password: "",
        code: "",
        twoFactor: false,
        menuOpen: false,
      });
      this.resetTimer();
      this.update({ description: "" });
      clearUserId(this.#store);
      clearLang(this.#store);
      this.setLanguage(this.browserLanguage());
    });
  }

  /** A new language takes no message of the old one along. */
  setLanguage(language: Lang): void {
    if (this.#state.language === language) return;
    this.update({ language, successText: null, errorText: null, updateCheckText: null, installErrorText: null });
  }

  applyPreferredLang(preferred: string | null | undefined): void {
    if (typeof preferred !== "string" || preferred === "") return;
    const language = normalizeLang(preferred);
    saveLang(this.#store, language);
    this.setLanguage(language);
  }

  showError(error: unknown): void {
    const text = errorText(error);
    this.update({ errorText: errorMessage(text, this.translator()) });
    if (isSessionError(text)) void this.logout();
  }

  // ---- lists ---------------------------------------------------------------------

  async loadProjects(): Promise<void> {
    const generation = this.session.current;
    this.#outcomes.loading("projects");
    let list: Project[];
    try {
      list = await this.api.listProjects();
    } catch (error) {
      if (!this.session.isCurrent(generation)) return;
      this.#outcomes.loadFailed("projects");
      this.showError(error);
      const shown = this.#state.errorText;
      if (shown !== null) this.#outcomes.errorShown(shown, "projects", isNetworkError(errorText(error)));
      return;
    }
    if (!this.session.isCurrent(generation) || !Array.isArray(list)) return;
    this.update((s) => ({
      projectList: list,
      selectedProjectId: s.selectedProjectId !== "" ? s.selectedProjectId : (list[0]?.id ?? ""),
      // An open list that has become empty is no list: Escape hides again.
      menuOpen: s.menuOpen && list.length > 0,
    }));
    this.#serviceAnswered("projects");
  }

  async loadTodayEntries(): Promise<void> {
    const generation = this.session.current;
    this.#outcomes.loading("today");
    let entries: TimeEntry[];
    try {
      entries = await this.api.listEntriesForDate(todayIso(this.#now()));
    } catch {
      if (this.session.isCurrent(generation)) this.#outcomes.loadFailed("today");
      return;
    }
    if (!this.session.isCurrent(generation) || !Array.isArray(entries)) return;
    const userId = loadUserId(this.#store);
    this.update({
      todayEntries: userId ? entries.filter((e) => !e.user_id || e.user_id === userId) : entries,
    });
    this.#serviceAnswered("today");
  }

  /** The service answered a call: a list that could not be loaded before is
   *  loaded now, and an error line the answer disproves goes. */
  #serviceAnswered(call: AnsweredCall): void {
    const { reload, clearError } = this.#outcomes.answered(call, this.#state.errorText);
    if (clearError) this.update({ errorText: null });
    for (const list of reload) void (list === "projects" ? this.loadProjects() : this.loadTodayEntries());
  }

  /** A queued booking was sent, refused or discarded: a message about it no
   *  longer holds. */
  #entrySettled(clientId: string): void {
    if (this.#outcomes.entrySettled(clientId, this.#state.successText)) this.update({ successText: null });
  }

  selectedProject(): Project | null {
    const s = this.#state;
    return s.projectList.find((p) => p.id === s.selectedProjectId) ?? null;
  }

  // ---- the timer -------------------------------------------------------------------

  startTimer(project: Project): void {
    this.update({
      selectedProjectId: project.id,
      recents: pushRecent(this.#store, { id: project.id, name: project.name }),
      accumulatedMs: 0,
      dayIso: todayIso(this.#now()),
      startedAt: this.#now(),
      mode: "timer",
      successText: null,
      errorText: null,
    });
  }

  startOrResume(): void {
    const s = this.#state;
    if (s.startedAt !== null) return;
    if (s.accumulatedMs > 0) {
      this.update({ startedAt: this.#now() });
      return;
    }
    const project = this.selectedProject();
    if (project) this.startTimer(project);
    else this.update({ errorText: this.translator()("error.chooseProject") });
  }

  /** Redraws a running clock at once: a popover shown again would otherwise
   *  keep the second it was hidden at until the next tick. */
  refreshClock(): void {
    if (this.#state.startedAt !== null) this.update((s) => ({ tick: s.tick + 1 }));
  }

  resetTimer(): void {
    this.update({ startedAt: null, accumulatedMs: 0, dayIso: todayIso(this.#now()) });
  }

  restoreTimer(): void {
    const record = loadRunningTimer(this.#store, this.#now());
    if (!record) return;
    const userId = loadUserId(this.#store);
    if (record.userId && userId && record.userId !== userId) {
      clearRunningTimer(this.#store);
      return;
    }
    this.update({
      selectedProjectId: record.projectId,
      accumulatedMs: record.accumulatedMs,
      startedAt: record.startedAt,
      description: record.description,
      dayIso: record.dayIso,
    });
  }

  handleTrayAction(payload: TrayActionPayload): void {
    const s = this.#state;
    const now = this.#now();
    switch (payload.action) {
      case "stop":
        if (!s.booking) void this.stopAndLog();
        return;
      case "resume":
        if (s.startedAt === null && s.accumulatedMs > 0 && !isStale(s, now)) this.update({ startedAt: now });
        return;
      case "start": {
        if (!payload.project_id || holdsTime(s)) return;
        const project = s.projectList.find((p) => p.id === payload.project_id);
        if (project) this.startTimer(project);
        return;
      }
      default:
        return;
    }
  }

  // ---- booking -----------------------------------------------------------------------

  #entryDescription(project: Project): string | null {
    const typed = this.#state.description.trim();
    if (typed !== "") return typed;
    const fallback = project.default_description?.trim();
    return fallback ? fallback : null;
  }

  async stopAndLog(): Promise<void> {
    if (this.#state.booking) return;
    // A run whose day ended while no tick came (a sleeping machine) stops at
    // midnight first, so the next day's time is never booked on this one.
    const rolled = rolledOver(this.#state, this.#now());
    if (rolled) this.update(rolled);
    const begin = this.#state;
    const now = this.#now();
    const wasRunning = begin.startedAt !== null;
    const total = begin.accumulatedMs + (begin.startedAt !== null ? now - begin.startedAt : 0);
    this.update({ startedAt: null, accumulatedMs: total });

    const project = this.selectedProject();
    const t = this.translator();
    if (!project) {
      this.update({ errorText: t("error.chooseProject") });
      return;
    }
    if (total < 1000) {
      this.resetTimer();
      return;
    }
    const hours = roundTimerHours(Math.floor(total / 1000));
    if (hours > 24) {
      this.update({
        errorText: t("error.tooManyHours", { hours: formatHours(hours, this.#state.language) }),
        hoursText: String(hours),
        mode: "manual",
      });
      return;
    }
    // Times only describe one uninterrupted run; a resumed timer has none.
    let times: { start_time: string; end_time: string } | null = null;
    if (begin.accumulatedMs === 0 && begin.startedAt !== null && wasRunning) {
      const start = formatTimeOfDay(begin.startedAt);
      const end = formatTimeOfDay(now);
      if (start < end) times = { start_time: start, end_time: end };
    }
    const input: TimeEntryInput = {
      company_id: project.company_id,
      project_id: project.id,
      date: begin.dayIso,
      hours,
      ...(times ?? {}),
      description: this.#entryDescription(project),
      billable: true,
      client_uuid: this.#randomUUID(),
    };

    this.update({ booking: true, stopBooking: true, errorText: null, successText: null });
    const generation = this.session.current;
    try {
      const booked = await this.bookEntry(input, project.name);
      if (booked) {
        this.batch(() => {
          this.update({
            recents: pushRecent(this.#store, { id: project.id, name: project.name }),
            accumulatedMs: 0,
            dayIso: todayIso(this.#now()),
            description: "",
          });
          // Signed out meanwhile: nothing rewrites the record, so it goes now.
          if (!this.session.isCurrent(generation)) clearRunningTimer(this.#store);
        });
      }
      await this.loadTodayEntries();
    } finally {
      this.update({ booking: false, stopBooking: false });
    }
  }

  async logManualHours(): Promise<void> {
    if (this.#state.booking) return;
    const t = this.translator();
    const project = this.selectedProject();
    if (!project) {
      this.update({ errorText: t("error.chooseProject") });
      return;
    }
    const hours = parseHours(this.#state.hoursText);
    if (hours === null) {
      this.update({ errorText: t("error.invalidHours") });
      return;
    }
    const input: TimeEntryInput = {
      company_id: project.company_id,
      project_id: project.id,
      date: todayIso(this.#now()),
      hours,
      description: this.#entryDescription(project),
      billable: true,
      client_uuid: this.#randomUUID(),
    };
    this.update({ booking: true, errorText: null, successText: null });
    try {
      if (await this.bookEntry(input, project.name)) {
        this.update({
          recents: pushRecent(this.#store, { id: project.id, name: project.name }),
          hoursText: "",
          description: "",
        });
      }
      await this.loadTodayEntries();
    } finally {
      this.update({ booking: false });
    }
  }

  stepHours(delta: number): void {
    const value = leadingNumber(this.#state.hoursText) ?? 0;
    const next = Math.min(24, Math.max(0.25, roundToQuarter(value + delta)));
    this.update({ hoursText: String(next) });
  }

  /** Sends one booking; true when it was booked or kept for later. */
  async bookEntry(input: TimeEntryInput, projectName: string): Promise<boolean> {
    const generation = this.session.current;
    try {
      await this.api.createTimeEntry(input);
    } catch (error) {
      if (!this.session.isCurrent(generation)) return false;
      const text = errorText(error);
      if (isNetworkError(text)) {
        const queued = enqueue(this.#store, input, this.#now(), this.#randomUUID);
        const message = this.translator()("msg.queued", { hours: formatHours(input.hours, this.#state.language) });
        this.batch(() => {
          this.refreshQueueState();
          this.update({ successText: message });
        });
        this.#outcomes.entryQueued(queued.clientId, message);
        return true;
      }
      this.showError(error);
      return false;
    }
    if (this.session.isCurrent(generation)) {
      this.update({
        successText: this.translator()("msg.logged", {
          hours: formatHours(input.hours, this.#state.language),
          project: projectName,
        }),
      });
      this.#serviceAnswered("booking");
      void this.flushQueue();
    }
    return true;
  }

  // ---- the offline queue -------------------------------------------------------------

  refreshQueueState(): void {
    this.update({ queuePending: pendingCount(this.#store), queueFailed: failedEntries(this.#store) });
  }

  /** One round over the queue as it stood when the round began. */
  async flushQueue(): Promise<void> {
    if (this.#flushing) return;
    this.#flushing = true;
    const generation = this.session.current;
    try {
      for (const entry of loadQueue(this.#store)) {
        if (isRefused(entry)) continue;
        try {
          await this.api.createTimeEntry(entry.input);
        } catch (error) {
          if (!this.session.isCurrent(generation)) break;
          const text = errorText(error);
          if (isNetworkError(text)) break;
          if (isSessionError(text)) {
            this.showError(error);
            break;
          }
          markFailed(this.#store, entry.clientId, text, this.#now());
          this.#entrySettled(entry.clientId);
          continue;
        }
        removeQueued(this.#store, entry.clientId);
        if (!this.session.isCurrent(generation)) break;
        this.#entrySettled(entry.clientId);
        this.#serviceAnswered("booking");
      }
    } finally {
      this.#flushing = false;
      this.refreshQueueState();
      void this.loadTodayEntries();
    }
  }

  retryQueued(clientId: string): void {
    clearFailure(this.#store, clientId);
    this.refreshQueueState();
    void this.flushQueue();
  }

  discardQueued(clientId: string): void {
    removeQueued(this.#store, clientId);
    this.#entrySettled(clientId);
    this.refreshQueueState();
  }
}

function trayInputsChanged(prev: PageState, next: PageState): boolean {
  return (
    prev.authenticated !== next.authenticated ||
    prev.startedAt !== next.startedAt ||
    prev.accumulatedMs !== next.accumulatedMs ||
    prev.dayIso !== next.dayIso ||
    prev.selectedProjectId !== next.selectedProjectId ||
    prev.recents !== next.recents ||
    prev.projectList !== next.projectList ||
    prev.language !== next.language
  );
}

