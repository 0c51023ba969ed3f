import type { ReactNode } from "react";

import { BrandMark } from "./BrandMark";

/** The header of every screen; each screen brings its own actions. */
export function Header({ children }: { children?: ReactNode }) {
  return (
    <header className="header">
      <div className="brand">
        <BrandMark scheme="light" />
        <BrandMark scheme="dark" />
        <span className="wordmark">vark</span>
        <span className="wordmark-sub">Timer</span>
      </div>
      {children}
    </header>
  );
}
