import { timerArea } from "../mainView";
import { usePage, usePageState } from "../usePage";

export function TimerPanel() {
  const page = usePage();
  const state = usePageState();
  const { model } = page;
  const area = timerArea(state, model.now(), model.translator());
  const c = area.controls;
  return (
    <>
      <div className={area.running ? "timer running" : "timer"}>
        {area.running && (
          <div className="recrow">
            <span className="rec" aria-hidden="true" />
            <span className="reclabel">{model.translator()("timer.running")}</span>
          </div>
        )}
        <div className="time">{area.clock}</div>
      </div>
      {c.kind === "stale" && (
        <>
          <div className="stale">
            <div className="stale-title">{c.title}</div>
            <div className="stale-body">{c.body}</div>
          </div>
          <div className="btn-row">
            <button type="button" className="btn-primary" disabled={c.book.disabled} onClick={() => void model.stopAndLog()}>
              {c.book.text}
            </button>
            <button type="button" className="btn-reset" disabled={c.discard.disabled} onClick={() => model.resetTimer()}>
              {c.discard.text}
            </button>
          </div>
        </>
      )}
      {c.kind === "running" && (
        <div className="btn-row">
          <button type="button" className="btn-primary" disabled={c.stop.disabled} onClick={() => void model.stopAndLog()}>
            <span className="glyph-stop" aria-hidden="true" />
            {c.stop.text}
          </button>
          <button type="button" className="btn-reset" disabled={c.reset.disabled} onClick={() => model.resetTimer()}>
            {c.reset.text}
          </button>
        </div>
      )}
      {c.kind === "start" && (
        <button type="button" className="btn-primary" disabled={c.start.disabled} onClick={() => model.startOrResume()}>
          <span className="glyph-play" aria-hidden="true">
            ▶
          </span>
          {c.start.text}
        </button>
      )}
      {area.preview !== null && <p className="hint">{area.preview}</p>}
    </>
  );
}
