// The users screen's one message line, shared by its tabs: the last refusal or the last success.
import { useState } from "react";
import { error_display_text } from "../../lib/invoke";

export interface Messages {
  error: string | null;
  success: string | null;
  fail(failure: unknown): void;
  succeed(text: string): void;
  clear_error(): void;
}

export function use_messages(): Messages {
  const [error, set_error] = useState<string | null>(null);
  const [success, set_success] = useState<string | null>(null);
  return {
    error,
    success,
    fail: (failure) => set_error(error_display_text(failure)),
    succeed: (text) => {
      set_error(null);
      set_success(text);
    },
    clear_error: () => set_error(null),
  };
}
