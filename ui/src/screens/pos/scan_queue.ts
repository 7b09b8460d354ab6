// Codes ended by Enter before the till had the answer for them. A scanner sends the next code a
// few tenths of a second later, often before the core has answered the previous one: each code
// leaves the box at once and waits here. Every code is searched on its own text as soon as it
// arrives, and the answers are handled strictly in the order the codes were scanned, whatever
// order or time they come back in, so the cart receives the articles in the order scanned.
export interface ScanHandlers<T> {
  search: (code: string) => Promise<readonly T[]>;
  // The first entry the search of `code` found.
  found: (code: string, first: T) => void;
  // The search of `code` found nothing.
  none: (code: string) => void;
  failed: (code: string, failure: unknown) => void;
}

export interface ScanQueue {
  push: (code: string) => void;
  // The codes whose answer has not been handled yet, oldest first.
  waiting: () => readonly string[];
  // Drops what is waiting: no answer is handled after this (the till left the screen).
  stop: () => void;
}

export function scan_queue<T>(handlers: ScanHandlers<T>): ScanQueue {
  const waiting: string[] = [];
  let stopped = false;
  let chain: Promise<void> = Promise.resolve();
  return {
    push(code) {
      if (stopped) return;
      waiting.push(code);
      // Settled at once, so that a failure answered before its turn is not left unhandled.
      const answer: Promise<{ found: readonly T[] } | { failure: unknown }> = handlers.search(code).then(
        (found) => ({ found }),
        (failure: unknown) => ({ failure }),
      );
      chain = chain.then(async () => {
        const outcome = await answer;
        if (stopped) return;
        waiting.shift();
        if ("failure" in outcome) handlers.failed(code, outcome.failure);
        else if (outcome.found.length > 0) handlers.found(code, outcome.found[0]);
        else handlers.none(code);
      });
    },
    waiting: () => waiting,
    stop() {
      stopped = true;
      waiting.length = 0;
    },
  };
}
