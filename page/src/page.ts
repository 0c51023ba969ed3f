// The page as its screens see it: the one model with its shared state, and
// the operations grouped by concern on top of it.

import { AppSettings, type OpenWindow } from "./appSettings";
import { watchFocusReload } from "./focus";
import { SignIn } from "./login";
import { PageModel, type PageDeps } from "./model";
import { Navigation } from "./navigation";
import { type Plugins, makePlugins } from "./plugins";

export interface PageOptions extends PageDeps {
  /** A new webview window, for a URL the browser could not take. */
  openWindow?: OpenWindow;
}

export class Page {
  readonly model: PageModel;
  readonly plugins: Plugins;
  readonly signIn: SignIn;
  readonly navigation: Navigation;
  readonly settings: AppSettings;

  constructor(options: PageOptions) {
    this.model = new PageModel(options);
    this.plugins = makePlugins(options.bridge);
    this.signIn = new SignIn(this.model);
    this.navigation = new Navigation(this.model);
    this.settings = new AppSettings(this.model, this.plugins, options.openWindow ?? (() => undefined));
  }

  /** The start after the first render: the model's part (sign-in check, tray
   *  push, tray actions), then the focus reload and the settings queries.
   *  Gives back what ends it all. */
  start(): () => void {
    const stopModel = this.model.start();
    const stopFocus = watchFocusReload(this.model, this.plugins);
    this.settings.startQueries();
    return () => {
      stopFocus();
      stopModel();
    };
  }
}
