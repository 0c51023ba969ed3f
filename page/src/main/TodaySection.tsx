import { useMemo } from "react";
import { colourMap, todayRows, todayTotal } from "../mainView";
import { EmptyMark } from "../shared/EmptyMark";
import { usePage, usePageState } from "../usePage";

export function TodaySection() {
  const page = usePage();
  const state = usePageState();
  const t = page.model.translator();
  const colours = useMemo(() => colourMap(state.projectList), [state.projectList]);
  const rows = todayRows(state, colours);
  return (
    <section className="today" aria-label={t("today.head")}>
      <div className="today-head">
        <span className="today-head-label">{t("today.head")}</span>
        <span className="today-total">{todayTotal(state, t)}</span>
      </div>
      {rows.length === 0 ? (
        <div className="today-empty">
          <div className="empty-mark">
            <EmptyMark />
          </div>
          <div className="empty-1">{t("today.emptyTitle")}</div>
          <div className="empty-2">{t("today.emptyBody")}</div>
        </div>
      ) : (
        <ul className="today-list">
          {rows.map((row) => (
            <li className="today-row" key={row.key}>
              <span className="today-dot" style={{ background: row.colour }} />
              <div className="today-main">
                <div className="today-title">{row.title}</div>
                {row.sub !== null && <div className="today-sub">{row.sub}</div>}
              </div>
              <span className="today-dur">{row.duration}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
