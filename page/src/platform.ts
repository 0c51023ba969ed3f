// Which desktop the page runs on, for the style sheet's platform variant, and
// the webview's own context menu, which only text fields keep.

export type Platform = "windows" | "macos" | "other";

export function detectPlatform(search: string, userAgent: string): Platform {
  const asked = new URLSearchParams(search).get("platform");
  if (asked === "windows" || asked === "macos") return asked;
  if (/Windows|Win32|Win64/.test(userAgent)) return "windows";
  if (/Mac/.test(userAgent)) return "macos";
  return "other";
}

function isTextField(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("input, textarea") !== null;
}

export function suppressContextMenu(doc: Document): () => void {
  const onContextMenu = (event: MouseEvent) => {
    if (!isTextField(event.target)) event.preventDefault();
  };
  doc.addEventListener("contextmenu", onContextMenu);
  return () => doc.removeEventListener("contextmenu", onContextMenu);
}
