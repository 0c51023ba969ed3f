// The page's session counter. Every logout raises it first; an operation
// notes it when it starts and drops its reply when the counter has moved, so
// a late answer never reaches the next session.

export class SessionGeneration {
  #value = 0;

  get current(): number {
    return this.#value;
  }

  raise(): void {
    this.#value += 1;
  }

  isCurrent(noted: number): boolean {
    return noted === this.#value;
  }
}
