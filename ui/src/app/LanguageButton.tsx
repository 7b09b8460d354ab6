import { useUiStore } from "../state/ui_store";

// The header's switch between the two interface languages; each side names the other language
// in that language, so the button is readable by whoever needs it.
export function LanguageButton() {
  const language = useUiStore((state) => state.language);
  const setLanguage = useUiStore((state) => state.setLanguage);
  const to_arabic = language !== "ar";
  return (
    <button
      type="button"
      className="button button-ghost"
      title={to_arabic ? "التبديل إلى العربية" : "Passer en français"}
      onClick={() => setLanguage(to_arabic ? "ar" : "fr")}
    >
      {to_arabic ? "عربي" : "FR"}
    </button>
  );
}
