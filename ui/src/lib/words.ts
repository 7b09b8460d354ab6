import type { Language } from "./language";

const UNITS = [
  "zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf",
  "dix", "onze", "douze", "treize", "quatorze", "quinze", "seize",
];
const TENS: Record<number, string> = { 2: "vingt", 3: "trente", 4: "quarante", 5: "cinquante", 6: "soixante" };

function below_hundred(n: number): string {
  if (n <= 16) return UNITS[n];
  if (n <= 19) return `dix-${UNITS[n - 10]}`;
  if (n < 70) {
    const unit = n % 10;
    const tens = TENS[Math.floor(n / 10)];
    if (unit === 0) return tens;
    if (unit === 1) return `${tens} et un`;
    return `${tens}-${UNITS[unit]}`;
  }
  if (n < 80) return n === 71 ? "soixante et onze" : `soixante-${below_hundred(n - 60)}`;
  if (n === 80) return "quatre-vingts";
  return `quatre-vingt-${below_hundred(n - 80)}`;
}

// "cents" and "quatre-vingts" end a number with their "s"; before "mille", which is no noun,
// they lose it (deux cent mille, quatre-vingt mille), while before "millions" they keep it.
function below_thousand(n: number, before_mille = false): string {
  if (n < 100) {
    const words = below_hundred(n);
    return before_mille && n === 80 ? "quatre-vingt" : words;
  }
  const hundreds = Math.floor(n / 100);
  const rest = n % 100;
  const head = hundreds === 1 ? "cent" : `${UNITS[hundreds]} cent`;
  if (rest === 0) return hundreds > 1 && !before_mille ? `${head}s` : head;
  return `${head} ${below_thousand(rest, before_mille)}`;
}

function below_million(n: number): string {
  if (n < 1000) return below_thousand(n);
  const thousands = Math.floor(n / 1000);
  const rest = n % 1000;
  const head = thousands === 1 ? "mille" : `${below_thousand(thousands, true)} mille`;
  return rest === 0 ? head : `${head} ${below_thousand(rest)}`;
}

// Above the thousands the scale words are nouns: "un million", "deux millions", and they take
// their plural "s" like any noun. Every group below a scale word is written with the rules above.
const SCALES: ReadonlyArray<[number, string, string]> = [
  [1e12, "billion", "billions"],
  [1e9, "milliard", "milliards"],
  [1e6, "million", "millions"],
];

export function number_in_french_words(n: number): string {
  const whole = Math.max(0, Math.floor(n));
  for (const [size, singular, plural] of SCALES) {
    if (whole >= size) {
      const count = Math.floor(whole / size);
      const rest = whole - count * size;
      const head = count === 1 ? `un ${singular}` : `${number_in_french_words(count)} ${plural}`;
      return rest === 0 ? head : `${head} ${number_in_french_words(rest)}`;
    }
  }
  return below_million(whole);
}

// The sentence under an invoice's totals and on a payslip, in French in both interfaces: the
// Arabic print writes the amount in words with the same French sentence, as the amount in figures
// already stands beside it. The plural currency words are used whatever the number, as on the
// printed forms the shops are used to.
export function amount_in_words(amount: number | null | undefined, _language: Language | string = "fr", currency_code = "DZD"): string {
  const value = typeof amount === "number" && Number.isFinite(amount) ? amount : 0;
  const cents_total = Math.max(0, Math.round(value * 100));
  const units = Math.floor(cents_total / 100);
  const cents = cents_total % 100;
  const units_words = number_in_french_words(units);
  let currency = currency_code === "DZD" ? "dinars algériens" : currency_code;
  // French puts "de" between a round scale word and the noun it counts: "un million de dinars".
  if (currency_code === "DZD" && units >= 1e6 && units % 1e6 === 0) {
    currency = `de ${currency}`;
  }
  return `${units_words} ${currency} et ${number_in_french_words(cents)} centimes`.toUpperCase();
}
