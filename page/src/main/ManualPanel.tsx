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
        <input
          id="manual-hours"
          className="input"
          type="number"
          inputMode="decimal"
          step="any"
          min="0.01"
          max="24"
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
