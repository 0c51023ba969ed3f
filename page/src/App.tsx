import { useEffect, useRef } from "react";
import { MainScreen } from "./main/MainScreen";
import type { Page } from "./page";
import { SettingsScreen } from "./settings/SettingsScreen";
import { LoadingScreen } from "./signin/LoadingScreen";
import { SignInScreen } from "./signin/SignInScreen";
import { PageContext, usePageState } from "./usePage";
import type { PageState } from "./model";

function screenOf(state: PageState): "loading" | "signin" | "main" | "settings" {
  if (state.authenticated === null) return "loading";
  if (state.authenticated === false) return "signin";
  return state.screen === "settings" ? "settings" : "main";
}

function Panel({ page }: { page: Page }) {
  const { model } = page;
  const state = usePageState();
  const panel = useRef<HTMLElement>(null);

  useEffect(() => page.start(), [page]);

  useEffect(() => {
    document.documentElement.lang = state.language;
  }, [state.language]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") model.handleEscape();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [model]);

  // The watch starts over with each screen, since the panel element changes.
  // The height asked for is the whole page's: while the window is held lower
  // the panel is too and its content scrolls, but the content keeps its own
  // height, so the part that does not fit is added back.
  const { authenticated, screen } = state;
  useEffect(() => {
    const element = panel.current;
    if (!element) return;
    const scroll = element.querySelector(".panel-scroll");
    const content = element.querySelector(".panel-content");
    const heightOf = (el: Element | null) => (el ? el.getBoundingClientRect().height : 0);
    const report = () => {
      const height = Math.ceil(heightOf(element) + Math.max(0, heightOf(content) - heightOf(scroll)));
      // Taller than the work area less the window's margin at both ends (12
      // device pixels each), the window stays lower and the page scrolls.
      const { availHeight } = window.screen;
      const room = availHeight - 24 / (window.devicePixelRatio || 1);
      const held = availHeight > 0 && height > room;
      if (held !== element.hasAttribute("data-held")) element.toggleAttribute("data-held", held);
      model.reportHeight(height);
    };
    report();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(report);
    observer.observe(element);
    if (content) observer.observe(content);
    return () => observer.disconnect();
  }, [model, authenticated, screen]);

  const key = screenOf(state);
  return (
    <main className="popover" ref={panel} key={key}>
      {key === "loading" && <LoadingScreen />}
      {key === "signin" && <SignInScreen />}
      {key === "main" && <MainScreen />}
      {key === "settings" && <SettingsScreen />}
    </main>
  );
}

/** The page's one top-level view: one panel whose height the window follows. */
export function PopoverApp({ page }: { page: Page }) {
  return (
    <PageContext.Provider value={page}>
      <Panel page={page} />
    </PageContext.Provider>
  );
}
