// Only the answer to a pane's latest listing request may change that pane.
export class ListingCounter {
  private current = 0;

  get value(): number {
    return this.current;
  }

  raise(): number {
    this.current += 1;
    return this.current;
  }

  holds(ticket: number): boolean {
    return ticket === this.current;
  }
}

// Raises the counter, awaits the listing and applies it only when no later request was made.
// A failure goes to the caller; nothing is applied then.
export async function listInto<T>(
  counter: ListingCounter,
  list: () => Promise<T>,
  apply: (answer: T) => void,
): Promise<boolean> {
  const ticket = counter.raise();
  const answer = await list();
  if (!counter.holds(ticket)) return false;
  apply(answer);
  return true;
}
