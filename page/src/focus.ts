// Reloading the lists, and redrawing a running clock, whenever the popover
// gains focus: the shell focuses it at every opening, so what the user sees is
// fresh each time. Subscribed only while signed in.

import type { Unlisten } from "./bridge";
import type { PageModel } from "./model";
import type { Plugins } from "./plugins";

export function watchFocusReload(model: PageModel, plugins: Plugins): Unlisten {
  let signedIn: boolean | null = null;
  let unlistenFocus: Unlisten | null = null;

  const stopListening = () => {
    unlistenFocus?.();
    unlistenFocus = null;
  };
  const follow = () => {
    const now = model.getSnapshot().authenticated === true;
    if (now === signedIn) return;
    signedIn = now;
    stopListening();
    if (!now) return;
    try {
      unlistenFocus = plugins.listenWindowFocus((focused) => {
        if (!focused) return;
        model.refreshClock();
        void model.loadProjects();
        void model.loadTodayEntries();
      });
    } catch {
      unlistenFocus = null;
    }
  };

  const unsubscribe = model.subscribe(follow);
  follow();
  return () => {
    unsubscribe();
    stopListening();
  };
}
