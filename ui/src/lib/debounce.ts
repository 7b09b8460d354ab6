import { useEffect, useState } from "react";

// The value once it has held still for `delay` ms: a search asks the core once per pause in the
// typing, not once per keystroke.
export function use_debounced<T>(value: T, delay: number): T {
  const [settled, set_settled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => set_settled(value), delay);
    return () => clearTimeout(timer);
  }, [value, delay]);
  return settled;
}

// A list's query as the core is asked it: a change of its text waits for the typing to pause (the
// list meanwhile shows the query before it), any other change goes at once.
export function use_debounced_search<T extends { search?: string | null }>(query: T, delay: number): T {
  const settled = use_debounced(query, delay);
  return settled.search === query.search ? query : settled;
}
