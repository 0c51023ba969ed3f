// The screens' one road to the page: its operations from the context and its
// state through the one external-store subscription.

import { createContext, useContext, useSyncExternalStore } from "react";
import type { PageState } from "./model";
import type { Page } from "./page";

export const PageContext = createContext<Page | null>(null);

export function usePage(): Page {
  const page = useContext(PageContext);
  if (!page) throw new Error("usePage outside of a PageContext");
  return page;
}

export function usePageState(): PageState {
  const { model } = usePage();
  return useSyncExternalStore(model.subscribe, model.getSnapshot);
}
