import type { Language } from "./language";

export const CURRENCY_STORAGE_KEY = "orvanta.currency";
export const CURRENCY_SYMBOL_STORAGE_KEY = "orvanta.currency-symbol";
export const CURRENCY_CHANGED_EVENT = "orvanta:currency-changed";

function locale_of(language: Language | string): string {
  return language === "ar" ? "ar-DZ" : "fr-DZ";
}

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function non_empty(text: string | null | undefined): text is string {
  return typeof text === "string" && text !== "";
}

function finite_or_zero(amount: number | null | undefined): number {
  return typeof amount === "number" && Number.isFinite(amount) ? amount : 0;
}

// Every code the shop may use that is not one of these three is written with the dinar's sign.
function symbol_of_code(code: string, language: Language | string): string {
  switch (code) {
    case "EUR":
      return "€";
    case "USD":
      return "$";
    case "GBP":
      return "£";
    default:
      return language === "ar" ? "دج" : "DA";
  }
}

const money_formats = new Map<string, Intl.NumberFormat>();

function money_format(locale: string): Intl.NumberFormat {
  let format = money_formats.get(locale);
  if (!format) {
    // signDisplay "negative": a tiny negative amount rounds to zero and must not read "-0,00".
    format = new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2, signDisplay: "negative" });
    money_formats.set(locale, format);
  }
  return format;
}

// Without a code the company's currency as the layout last applied it is shown; a document passes
// its own code and symbol.
export function format_money(
  amount: number | null | undefined,
  language: Language | string = "fr",
  currency_code?: string | null,
  symbol?: string | null,
): string {
  const number = money_format(locale_of(language)).format(finite_or_zero(amount));
  const code_given = non_empty(currency_code);
  const code = code_given ? currency_code : (stored(CURRENCY_STORAGE_KEY) || "DZD");
  let shown: string;
  if (non_empty(symbol)) {
    shown = symbol;
  } else if (code_given) {
    shown = symbol_of_code(code, language);
  } else {
    shown = stored(CURRENCY_SYMBOL_STORAGE_KEY) || symbol_of_code(code, language);
  }
  return `${number} ${shown}`;
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
// The core writes calendar dates and datetime('now') stamps; the browser's own date reader is far more
// lenient ("12" would become a day of 2001), so only texts of those shapes count as dates.
const DATE_TIME = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$/;

// A calendar date (YYYY-MM-DD) is that day wherever the computer is; reading it as an instant would
// show the day before west of Greenwich.
function read_date(text: string): { instant: Date; time_zone?: string } | null {
  const day = DATE_ONLY.exec(text);
  if (day) {
    const [year, month, date] = [Number(day[1]), Number(day[2]), Number(day[3])];
    const instant = new Date(Date.UTC(year, month - 1, date));
    if (instant.getUTCFullYear() !== year || instant.getUTCMonth() !== month - 1 || instant.getUTCDate() !== date) {
      return null;
    }
    return { instant, time_zone: "UTC" };
  }
  if (!DATE_TIME.test(text)) return null;
  const instant = new Date(with_zone(text));
  return Number.isNaN(instant.getTime()) ? null : { instant };
}

// The core's datetime('now') stamps carry no zone and are UTC; the browser would read them as local.
function with_zone(text: string): string {
  const iso = text.replace(" ", "T");
  return /(Z|[+-]\d{2}:?\d{2})$/.test(iso) ? iso : `${iso}Z`;
}

export function format_date(text: string | null | undefined, language: Language | string = "fr"): string {
  if (!non_empty(text)) return "—";
  const date = read_date(text);
  if (!date) return text;
  return new Intl.DateTimeFormat(locale_of(language), {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    timeZone: date.time_zone,
  }).format(date.instant);
}

// A stamp as the shop's local date and time ("05/03/2024 00:30"); a calendar date alone as its day.
export function format_date_time(text: string | null | undefined, language: Language | string = "fr"): string {
  if (!non_empty(text)) return "—";
  const date = read_date(text);
  if (!date) return text;
  if (date.time_zone) return format_date(text, language);
  return new Intl.DateTimeFormat(locale_of(language), {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  }).format(date.instant);
}

function two_digits(n: number): string {
  return String(n).padStart(2, "0");
}

// The shop's calendar date on this computer: new records default to it.
export function today_iso(now: Date = new Date()): string {
  return `${now.getFullYear()}-${two_digits(now.getMonth() + 1)}-${two_digits(now.getDate())}`;
}

const KNOWN_SYMBOLS: Record<string, string> = { DZD: "DA", EUR: "€", USD: "$", GBP: "£" };

export function apply_currency(code: string, symbol?: string | null): void {
  const shown = non_empty(symbol) ? symbol : (KNOWN_SYMBOLS[code] ?? code);
  try {
    window.localStorage.setItem(CURRENCY_STORAGE_KEY, code);
    window.localStorage.setItem(CURRENCY_SYMBOL_STORAGE_KEY, shown);
  } catch {
    // Without storage the next drawing falls back to the code's own symbol.
  }
  window.dispatchEvent(new Event(CURRENCY_CHANGED_EVENT));
}
