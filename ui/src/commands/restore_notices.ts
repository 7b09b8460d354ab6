// What the start has to tell the user after a restore (the document numbers it skipped).
import { invoke_command } from "../lib/invoke";

// The texts the last restore left, answered once: the core forgets them as it answers.
export function take_restore_notices(): Promise<string[]> {
  return invoke_command<string[]>("take_restore_notices");
}
