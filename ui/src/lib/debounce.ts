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
