import { create } from "zustand";
import { i18next } from "../i18n";
import { apply_language_attributes, read_stored_language, store_language, type Language } from "../lib/language";

export type Theme = "light" | "dark";

export const THEME_STORAGE_KEY = "orvanta.theme";

export function read_stored_theme(): Theme {
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY) === "dark" ? "dark" : "light";
  } catch {
    return "light";
  }
}

export function apply_theme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("dark", theme === "dark");
  root.style.colorScheme = theme;
}

export interface UiStore {
  language: Language;
  theme: Theme;
  // Open at every start; deliberately not stored.
  sidebarOpen: boolean;
  setLanguage(language: Language): void;
  setTheme(theme: Theme): void;
  toggleSidebar(): void;
}

export const useUiStore = create<UiStore>((set) => ({
  language: read_stored_language(),
  theme: read_stored_theme(),
  sidebarOpen: true,
  setLanguage(language) {
    store_language(language);
    apply_language_attributes(language);
    void i18next.changeLanguage(language);
    set({ language });
  },
  setTheme(theme) {
    try {
      window.localStorage.setItem(THEME_STORAGE_KEY, theme);
    } catch {
      // The theme then lasts until the page is reloaded.
    }
    apply_theme(theme);
    set({ theme });
  },
  toggleSidebar() {
    set((state) => ({ sidebarOpen: !state.sidebarOpen }));
  },
}));
