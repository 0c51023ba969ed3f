import { createRoot } from "react-dom/client";
import "../styles/app.css";
import { PopoverApp } from "./App";
import { createWebkitBridge, type NativeWindow } from "./bridge";
import { PageModel } from "./model";
import { browserStore } from "./storage";
import { detectPlatform, suppressContextMenu } from "./platform";

document.documentElement.setAttribute("data-platform", detectPlatform(window.location.search, navigator.userAgent));
suppressContextMenu(document);

const model = new PageModel({
  bridge: createWebkitBridge(window as unknown as NativeWindow),
  storage: browserStore(window),
  languages: () => (navigator.languages?.length ? navigator.languages : [navigator.language]),
  events: window,
});

const root = document.getElementById("root");
if (root) createRoot(root).render(<PopoverApp model={model} />);
