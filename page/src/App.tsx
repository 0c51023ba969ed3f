import { useEffect, useRef, useSyncExternalStore } from "react";
import type { PageModel, PageState } from "./model";
import { formatClock } from "./time";
import { elapsedSeconds } from "./timer";

function Header() {
  return (
    <header className="header">
      <div className="brand">
        <img className="brand-mark light" src="/vark-mark.svg" alt="" />
        <img className="brand-mark dark" src="/vark-mark-dark.svg" alt="" />
        <span className="wordmark">vark</span>
        <span className="wordmark-sub">Timer</span>
      </div>
    </header>
  );
}

function ScreenBody({ model, state }: { model: PageModel; state: PageState }) {
  const t = model.translator();
  if (state.authenticated === null) return <p className="hint">{t("common.loading")}</p>;
  if (state.authenticated === false) return <p className="hint">{t("login.intro")}</p>;
  return <div className="time">{formatClock(elapsedSeconds(state, model.now()))}</div>;
}

/** The page's one top-level view: one panel whose height the window follows. */
export function PopoverApp({ model }: { model: PageModel }) {
  const state = useSyncExternalStore(model.subscribe, model.getSnapshot);
  const panel = useRef<HTMLElement>(null);

  useEffect(() => model.start(), [model]);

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
  const { authenticated, screen } = state;
  useEffect(() => {
    const element = panel.current;
    if (!element) return;
    const report = () => model.reportHeight(Math.ceil(element.getBoundingClientRect().height));
    report();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(report);
    observer.observe(element);
    return () => observer.disconnect();
  }, [model, authenticated, screen]);

  const key = authenticated === null ? "loading" : authenticated ? screen : "signin";
  return (
    <main className="popover" ref={panel} key={key}>
      <Header />
      <div className="body">
        <ScreenBody model={model} state={state} />
      </div>
    </main>
  );
}
