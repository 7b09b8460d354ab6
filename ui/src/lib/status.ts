// Short-lived feedback shared by the screens.
//   const status = use_status_message();  status.show("Client enregistré.");  status.show(text, "error");
//   <StatusLine status={status} />   (components/StatusLine.tsx)
//   const saved = use_saved_indicator();  saved.mark();  {saved.visible && <span>…</span>}
// Every new message restarts the clock, so a message is always on view for the full time.
import { useCallback, useEffect, useRef, useState } from "react";
import { error_display_text } from "./invoke";

export const STATUS_MESSAGE_MS = 8_000;
export const SAVED_INDICATOR_MS = 2_000;

export type StatusTone = "info" | "success" | "error";

export interface StatusMessage {
  text: string | null;
  tone: StatusTone;
  show(text: string, tone?: StatusTone): void;
  clear(): void;
}

// A value that falls back to null `duration_ms` after each `set`; the timer dies with the screen.
function use_expiring<T>(duration_ms: number): [T | null, (value: T | null) => void] {
  const [value, set_value] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const set = useCallback(
    (next: T | null) => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      set_value(next);
      if (next !== null) {
        timer.current = setTimeout(() => {
          timer.current = null;
          set_value(null);
        }, duration_ms);
      }
    },
    [duration_ms],
  );
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  return [value, set];
}

export function use_status_message(duration_ms = STATUS_MESSAGE_MS): StatusMessage {
  const [message, set_message] = use_expiring<{ text: string; tone: StatusTone }>(duration_ms);
  const show = useCallback((text: string, tone: StatusTone = "info") => set_message({ text, tone }), [set_message]);
  const clear = useCallback(() => set_message(null), [set_message]);
  return { text: message?.text ?? null, tone: message?.tone ?? "info", show, clear };
}

export interface SavedIndicator {
  visible: boolean;
  mark(): void;
}

export function use_saved_indicator(duration_ms = SAVED_INDICATOR_MS): SavedIndicator {
  const [visible, set_visible] = use_expiring<true>(duration_ms);
  const mark = useCallback(() => set_visible(true), [set_visible]);
  return { visible: visible === true, mark };
}

// A page's one message line, shared by its tabs and dialogs: the last refusal or the last success.
export interface Messages {
  error: string | null;
  success: string | null;
  fail(failure: unknown): void;
  succeed(text?: string): void;
  clear_error(): void;
}

export function use_messages(): Messages {
  const [error, set_error] = useState<string | null>(null);
  const [success, set_success] = useState<string | null>(null);
  return {
    error,
    success,
    fail: (failure) => set_error(error_display_text(failure)),
    // A successful write clears the last refusal; a success text stays until the page is loaded again.
    succeed: (text) => {
      set_error(null);
      if (text !== undefined) set_success(text);
    },
    clear_error: () => set_error(null),
  };
}
