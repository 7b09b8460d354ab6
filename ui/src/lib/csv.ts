// Every CSV the screens export goes through here.

// A spreadsheet runs a cell beginning with one of these as a formula; texts typed by users or
// received from the marketplace (a supplier's name) must never do that. A plain number keeps its
// sign: "-12.50" is an amount, not a formula.
const FORMULA_START = /^[=+\-@\t\r]/;
const PLAIN_NUMBER = /^-?\d+(\.\d+)?$/;

// The field quoted, inner quotes doubled, with a leading apostrophe when it would read as a formula.
export function csv_field(text: string): string {
  const safe = FORMULA_START.test(text) && !PLAIN_NUMBER.test(text) ? `'${text}` : text;
  return `"${safe.replaceAll('"', '""')}"`;
}

export function csv_line(fields: readonly string[]): string {
  return fields.map(csv_field).join(",");
}
