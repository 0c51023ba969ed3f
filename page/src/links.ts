// Links that would open a new window, or that the user asks to open apart
// (Ctrl or Shift held), go to the default browser through the shell instead
// of replacing the popover's page or opening a bare webview window.

import type { Plugins } from "./plugins";

const OPENABLE = /^(https?|mailto|tel):/i;

function linkOf(target: EventTarget | null): HTMLAnchorElement | null {
  if (!(target instanceof Element)) return null;
  const link = target.closest("a[href]");
  return link instanceof HTMLAnchorElement ? link : null;
}

/** Whether a click on a link belongs to the browser rather than the page. */
export function opensOutside(
  event: Pick<MouseEvent, "button" | "altKey" | "metaKey" | "ctrlKey" | "shiftKey">,
  target: string,
): boolean {
  const newWindow = event.button === 0 && !event.altKey && !event.metaKey && target === "_blank";
  return newWindow || event.ctrlKey || event.shiftKey;
}

export function interceptLinks(doc: Document, plugins: Pick<Plugins, "openUrl">): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented) return;
    const link = linkOf(event.target);
    if (!link) return;
    const url = link.href;
    if (!OPENABLE.test(url) || !opensOutside(event, link.target)) return;
    event.preventDefault();
    plugins.openUrl(url).catch(() => undefined);
  };
  doc.addEventListener("click", onClick);
  return () => doc.removeEventListener("click", onClick);
}
