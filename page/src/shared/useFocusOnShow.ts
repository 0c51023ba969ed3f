import { type RefObject, useEffect } from "react";

/** Puts the keyboard on a screen's first field when the screen appears: the
 *  control that had it went away with the screen before, and the next Tab
 *  would otherwise start over from the top. */
export function useFocusOnShow(target: RefObject<HTMLElement | null>, when = true): void {
  useEffect(() => {
    if (when) target.current?.focus();
    // Only on the screen's first show, not whenever `when` changes later.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
