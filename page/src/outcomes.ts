// What a later outcome settles. A list that could not be loaded is loaded
// again as soon as the service answers another call; an error line goes once
// an answer disproves it; the message about one queued booking goes once that
// booking is sent, refused or discarded. Only the bookkeeping lives here: the
// model asks what to do and does it.

export type ListName = "projects" | "today";
/** A call the service answered: one of the lists, or a booking. */
export type AnsweredCall = ListName | "booking";

export class Outcomes {
  readonly #unloaded = new Set<ListName>();
  #errorLine: { text: string; disprovedBy: ListName | "any" } | null = null;
  #entryLine: { clientId: string; text: string } | null = null;

  /** A load of the list begins; it waits for no other answer any more. */
  loading(list: ListName): void {
    this.#unloaded.delete(list);
  }

  loadFailed(list: ListName): void {
    this.#unloaded.add(list);
  }

  /** The error line now shown came from a failed load of the list. A network
   *  failure is disproved by any answer of the service, another failure only
   *  by the list's own next load. */
  errorShown(text: string, list: ListName, networkFailure: boolean): void {
    this.#errorLine = { text, disprovedBy: networkFailure ? "any" : list };
  }

  /** The message now shown is about this queued booking. */
  entryQueued(clientId: string, text: string): void {
    this.#entryLine = { clientId, text };
  }

  /** The service answered a call: the lists to load again, and whether the
   *  error line on screen (`errorText`) is disproved. */
  answered(call: AnsweredCall, errorText: string | null): { reload: ListName[]; clearError: boolean } {
    const line = this.#errorLine;
    const disproved = line !== null && (line.disprovedBy === "any" || line.disprovedBy === call);
    if (disproved) this.#errorLine = null;
    return {
      reload: [...this.#unloaded].filter((list) => list !== call),
      clearError: disproved && errorText === line.text,
    };
  }

  /** The booking was sent, refused or discarded: whether the message on
   *  screen (`successText`) was about it. */
  entrySettled(clientId: string, successText: string | null): boolean {
    const line = this.#entryLine;
    if (line === null || line.clientId !== clientId) return false;
    this.#entryLine = null;
    return successText === line.text;
  }

  /** A new session owes nothing to the last one. */
  reset(): void {
    this.#unloaded.clear();
    this.#errorLine = null;
    this.#entryLine = null;
  }
}
