import type { ReactNode } from "react";

/** Everything of a screen below its header. The window is held to the work
 *  area; when the page is taller than that, this part scrolls and the header
 *  stays. The inner box keeps the content's own height for the report. */
export function PanelScroll({ children }: { children: ReactNode }) {
  return (
    <div className="panel-scroll">
      <div className="panel-content">{children}</div>
    </div>
  );
}
