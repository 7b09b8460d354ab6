// Printing and PDF files: the core writes what the page rendered.
import { invoke_command } from "../lib/invoke";

// The bytes travel as a JSON list of numbers 0 to 255: the whole PDF file.
export function save_pdf(path: string, bytes: Uint8Array | readonly number[]): Promise<null> {
  return invoke_command<null>("save_pdf", { path, bytes: Array.from(bytes) });
}

export function print_html(html: string): Promise<null> {
  return invoke_command<null>("print_html", { html });
}
