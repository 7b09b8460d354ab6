export type Language = "fr" | "ar";

export const LANG_STORAGE_KEY = "orvanta.lang";

function safe_storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Anything but "ar" (an older value, a hand-edited one, nothing at all) means French.
export function read_stored_language(): Language {
  return safe_storage()?.getItem(LANG_STORAGE_KEY) === "ar" ? "ar" : "fr";
}

export function store_language(language: Language): void {
  safe_storage()?.setItem(LANG_STORAGE_KEY, language);
}

export function apply_language_attributes(language: Language, root: HTMLElement = document.documentElement): void {
  root.lang = language;
  root.dir = language === "ar" ? "rtl" : "ltr";
}
