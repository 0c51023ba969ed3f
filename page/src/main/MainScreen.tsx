import { useRef } from "react";
import { descriptionPlaceholder, pickerDisabled } from "../mainView";
import { DESCRIPTION_MAX } from "../navigation";
import { Header } from "../shared/Header";
import { PanelScroll } from "../shared/PanelScroll";
import { UpdateBanner } from "../shared/UpdateBanner";
import { useFocusOnShow } from "../shared/useFocusOnShow";
import { usePage, usePageState } from "../usePage";
import { ManualPanel } from "./ManualPanel";
import { ProjectPicker } from "./ProjectPicker";
import { QueueLines } from "./QueueLines";
import { TimerPanel } from "./TimerPanel";
import { TodaySection } from "./TodaySection";

function ModeSwitch() {
  const page = usePage();
  const { mode } = usePageState();
  const t = page.model.translator();
  const button = (value: "timer" | "manual", key: "mode.timer" | "mode.manual") => (
    <button
      type="button"
      className={mode === value ? "seg-btn active" : "seg-btn"}
      aria-pressed={mode === value}
      onClick={() => page.navigation.setMode(value)}
    >
      {t(key)}
    </button>
  );
  return (
    <div className="segmented">
      {button("timer", "mode.timer")}
      {button("manual", "mode.manual")}
    </div>
  );
}

export function MainScreen() {
  const page = usePage();
  const state = usePageState();
  const t = page.model.translator();
  const description = useRef<HTMLInputElement>(null);
  // The picker takes the keyboard when the screen appears; while the timer
  // runs it is disabled, and the description is next.
  useFocusOnShow(description, pickerDisabled(state));
  return (
    <>
      <Header>
        <div className="header-actions">
          <button
            type="button"
            className="iconbtn"
            aria-label={t("settings.open")}
            onClick={() => page.navigation.openSettings()}
          >
            ⚙
          </button>
          <button type="button" className="logout" onClick={() => void page.model.logout()}>
            {t("main.logout")}
          </button>
        </div>
      </Header>
      <PanelScroll>
        <ModeSwitch />
        <div className="body">
          <span className="label" id="project-label">
            {t("project.label")}
          </span>
          <ProjectPicker focusOnShow />
          {state.mode === "manual" && (
            <label className="label" htmlFor="description">
              {t("description.label")}
            </label>
          )}
          <input
            ref={description}
            id="description"
            className="input"
            type="text"
            maxLength={DESCRIPTION_MAX}
            aria-label={state.mode === "manual" ? undefined : t("description.label")}
            placeholder={descriptionPlaceholder(state, t)}
            value={state.description}
            onChange={(e) => page.navigation.setDescription(e.target.value)}
          />
          {state.mode === "timer" ? <TimerPanel /> : <ManualPanel />}
          {state.successText !== null && <p className="success">{state.successText}</p>}
          {state.errorText !== null && <p className="error">{state.errorText}</p>}
          <QueueLines />
          <UpdateBanner />
        </div>
        <TodaySection />
      </PanelScroll>
    </>
  );
}
