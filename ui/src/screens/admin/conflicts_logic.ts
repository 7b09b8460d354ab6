// How a conflict's two versions are printed: indented JSON with two blanks per level.

// A text holding JSON is printed again indented; one that does not is shown as it is; any other
// value is printed as JSON, and a missing one as an empty object.
export function print_version(value: unknown): string {
  if (typeof value === "string") {
    try {
      return JSON.stringify(JSON.parse(value), null, 2);
    } catch {
      return value;
    }
  }
  if (value === undefined || value === null) return "{}";
  return JSON.stringify(value, null, 2);
}

export function dash_if_missing(value: unknown): string {
  return value === null || value === undefined || value === "" ? "—" : String(value);
}
