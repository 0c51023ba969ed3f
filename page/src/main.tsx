import { createRoot } from "react-dom/client";
import "../styles/app.css";
import { PopoverApp } from "./App";
import { createWebkitBridge, type NativeWindow } from "./bridge";
import { interceptLinks } from "./links";
import { Page } from "./page";
import { browserStore } from "./storage";
import { detectPlatform, suppressContextMenu } from "./platform";

document.documentElement.setAttribute("data-platform", detectPlatform(window.location.search, navigator.userAgent));
suppressContextMenu(document);

const page = new Page({
  bridge: createWebkitBridge(window as unknown as NativeWindow),
  storage: browserStore(window),
  languages: () => (navigator.languages?.length ? navigator.languages : [navigator.language]),
  events: window,
  openWindow: (url) => {
    window.open(url, "_blank", "noopener");
  },
});
interceptLinks(document, page.plugins);

const root = document.getElementById("root");
if (root) createRoot(root).render(<PopoverApp page={page} />);
