import type { KeyboardEvent } from "react";
import { manualArea } from "../mainView";
import { usePage, usePageState } from "../usePage";

export function ManualPanel() {
  const page = usePage();
  const state = usePageState();
  const { model } = page;
  const t = model.translator();
  const area = manualArea(state, t);
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (!model.state.booking) void model.logManualHours();
  };
  return (
    <>
      <label className="label" htmlFor="manual-hours">
        {t("manual.hours")}
      </label>
      <div className="hours-wrap">
        {/* A text field, not a number field: the webview reads a number field
            by the system's locale, so "1,5" would be empty outside a Dutch
            one. parseHours takes both separators, the stepper keeps the range. */}
        <input
          id="manual-hours"
          className="input"
          type="text"
          inputMode="decimal"
          autoComplete="off"
          spellCheck={false}
          placeholder={t("manual.hoursPlaceholder")}
          value={state.hoursText}
          onChange={(e) => page.navigation.setHoursText(e.target.value)}
          onKeyDown={onKey}
        />
        <div className="stepper">
          <button type="button" aria-label={t("manual.more")} onClick={() => model.stepHours(0.25)}>
            ▲
          </button>
          <button type="button" aria-label={t("manual.less")} onClick={() => model.stepHours(-0.25)}>
            ▼
          </button>
        </div>
      </div>
      <button
        type="button"
        className="btn-primary"
        disabled={area.submit.disabled}
        onClick={() => void model.logManualHours()}
      >
        {area.submit.text}
      </button>
      {area.preview !== null && <p className="hint">{area.preview}</p>}
    </>
  );
}
