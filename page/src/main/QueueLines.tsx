import { failedLines, pendingLine } from "../mainView";
import { usePage, usePageState } from "../usePage";

export function QueueLines() {
  const page = usePage();
  const state = usePageState();
  const { model } = page;
  const t = model.translator();
  const pending = pendingLine(state, t);
  return (
    <>
      {pending !== null && (
        <p className="hint">
          {pending}{" "}
          <button type="button" className="link" onClick={() => void model.flushQueue()}>
            {t("queue.retry")}
          </button>
        </p>
      )}
      {failedLines(state, t).map((line) => (
        <div className="failed-row" key={line.clientId}>
          <div className="failed-title">
            {line.title.before}
            <span className="failed-date">{line.title.date}</span>
            {line.title.after}
          </div>
          {line.error !== null && <div className="error">{line.error}</div>}
          <div className="failed-actions">
            <button type="button" className="link" onClick={() => model.retryQueued(line.clientId)}>
              {t("queue.retryOne")}
            </button>
            <button type="button" className="link" onClick={() => model.discardQueued(line.clientId)}>
              {t("queue.discardOne")}
            </button>
          </div>
        </div>
      ))}
    </>
  );
}
