import type { ReactNode } from "react";

/** The header of every screen; each screen brings its own actions. */
export function Header({ children }: { children?: ReactNode }) {
  return (
    <header className="header">
      <div className="brand">
        <img className="brand-mark light" src="/vark-mark.svg" alt="" />
        <img className="brand-mark dark" src="/vark-mark-dark.svg" alt="" />
        <span className="wordmark">vark</span>
        <span className="wordmark-sub">Timer</span>
      </div>
      {children}
    </header>
  );
}
