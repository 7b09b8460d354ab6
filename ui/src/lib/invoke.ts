import { transport_invoke, transport_invoke_rows, type CommandArgs } from "./transport";

// Every screen reaches the core through this one function, by way of the typed wrappers of
// src/commands/. The core answers in French; its failure texts are shown unchanged.
export function invoke_command<T = unknown>(command: string, args?: CommandArgs | null): Promise<T> {
  return transport_invoke(command, args ?? {}) as Promise<T>;
}

// A command answering a long list, whose rows read so far reach `on_rows` while the rest arrives.
export function invoke_rows_command<T>(command: string, args: CommandArgs | null, on_rows: (rows: T[]) => void): Promise<T[]> {
  return transport_invoke_rows(command, args ?? {}, on_rows as (rows: unknown[]) => void) as Promise<T[]>;
}

export const REFERENCE_READ_TIMEOUT_MS = 15_000;
export const REFERENCE_READ_TIMEOUT_TEXT = "Le chargement des données de référence a dépassé le délai autorisé.";

// The catalogue reference reads may wait on a large local copy; the form must not hang on them.
// The command keeps running in the core: its late answer is simply dropped.
export function invoke_reference_read<T = unknown>(command: string, args?: CommandArgs | null): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    const timer = setTimeout(() => {
      settled = true;
      reject(new Error(REFERENCE_READ_TIMEOUT_TEXT));
    }, REFERENCE_READ_TIMEOUT_MS);
    invoke_command<T>(command, args).then(
      (value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        resolve(value);
      },
      (failure: unknown) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        reject(failure);
      },
    );
  });
}

// Failures raised in the page are Error objects whose text starts with "Error:"; the core's arrive
// as bare texts. Screens show both the same way.
export function error_display_text(failure: unknown): string {
  return String(failure).replace(/^Error:\s*/, "");
}
