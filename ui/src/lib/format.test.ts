// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apply_currency, CURRENCY_CHANGED_EVENT, format_date, format_date_time, format_money, today_iso } from "./format";

const NNBSP = "\u202f"; // fr-DZ groups thousands with a narrow no-break space

beforeEach(() => localStorage.clear());

describe("format_money", () => {
  it.each([
    // amount, language, code, symbol, expected
    [1234.5, "fr", undefined, undefined, `1${NNBSP}234,50 DA`],
    [1234.5, "ar", undefined, undefined, "1.234,50 دج"],
    [null, "fr", undefined, undefined, "0,00 DA"],
    [undefined, "fr", undefined, undefined, "0,00 DA"],
    [Number.NaN, "fr", undefined, undefined, "0,00 DA"],
    [-0.001, "fr", undefined, undefined, "0,00 DA"],
    [-12.345, "fr", undefined, undefined, "-12,35 DA"],
    [0.005, "fr", undefined, undefined, "0,01 DA"],
    [10, "fr", "CHF", undefined, "10,00 DA"],
    [10, "fr", "CHF", "CHF", "10,00 CHF"],
    [10, "ar", "CHF", undefined, "10,00 دج"],
    [10, "fr", "EUR", undefined, "10,00 €"],
    [10, "ar", "USD", undefined, "10,00 $"],
    [10, "fr", "GBP", undefined, "10,00 £"],
    [10, "fr", "DZD", undefined, "10,00 DA"],
    [10, "ar", "DZD", undefined, "10,00 دج"],
    [10, "fr", "", "", "10,00 DA"],
  ])("%s in %s with code %s and symbol %s gives %s", (amount, language, code, symbol, expected) => {
    expect(format_money(amount as number, language, code, symbol)).toBe(expected);
  });

  it("shows the applied company currency when no code is passed, in both languages", () => {
    apply_currency("EUR");
    expect(format_money(5, "fr")).toBe("5,00 €");
    expect(format_money(5, "ar")).toBe("5,00 €");
    apply_currency("DZD", "DA");
    expect(format_money(5, "ar")).toBe("5,00 DA");
    // A document that passes DZD itself still gets the language's dinar sign.
    expect(format_money(5, "ar", "DZD")).toBe("5,00 دج");
    expect(format_money(5, "fr", "DZD")).toBe("5,00 DA");
  });

  it("falls back to the stored code's sign when the stored symbol is missing", () => {
    localStorage.setItem("orvanta.currency", "USD");
    expect(format_money(1, "fr")).toBe("1,00 $");
    localStorage.setItem("orvanta.currency", "TND");
    expect(format_money(1, "ar")).toBe("1,00 دج");
  });
});

describe("apply_currency", () => {
  it.each([
    ["DZD", undefined, "DA"],
    ["EUR", undefined, "€"],
    ["USD", undefined, "$"],
    ["GBP", undefined, "£"],
    ["CHF", undefined, "CHF"],
    ["CHF", "Fr.", "Fr."],
    ["EUR", "", "€"],
  ])("%s with symbol %s stores %s and announces the change", (code, symbol, stored) => {
    const listener = vi.fn();
    window.addEventListener(CURRENCY_CHANGED_EVENT, listener);
    apply_currency(code, symbol);
    window.removeEventListener(CURRENCY_CHANGED_EVENT, listener);
    expect(localStorage.getItem("orvanta.currency")).toBe(code);
    expect(localStorage.getItem("orvanta.currency-symbol")).toBe(stored);
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe("format_date", () => {
  const original_tz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = original_tz;
  });

  it.each([
    ["", "fr", "—"],
    [null, "fr", "—"],
    [undefined, "ar", "—"],
    ["pas une date", "fr", "pas une date"],
    ["12", "fr", "12"],
    ["2024-02-30", "fr", "2024-02-30"],
    ["2024-13-01", "fr", "2024-13-01"],
    ["2024-03-05", "fr", "05/03/2024"],
    ["2024-03-05", "ar", "05\u200f/03\u200f/2024"],
    ["1999-12-31", "fr", "31/12/1999"],
  ])("%s in %s gives %s", (text, language, expected) => {
    expect(format_date(text as string, language)).toBe(expected);
  });

  // A calendar date must not slide to the previous day west of Greenwich (or the next one east).
  it.each(["America/Sao_Paulo", "Pacific/Honolulu", "Africa/Algiers", "Pacific/Kiritimati"])(
    "a date-only text stays the same calendar day in %s",
    (zone) => {
      process.env.TZ = zone;
      expect(format_date("2024-03-05")).toBe("05/03/2024");
      expect(format_date("2024-01-01")).toBe("01/01/2024");
    },
  );

  it("reads the core's time stamps as dates", () => {
    process.env.TZ = "Africa/Algiers";
    expect(format_date("2024-03-05 10:20:00")).toBe("05/03/2024");
    expect(format_date("2024-03-05T23:30:00Z")).toBe("06/03/2024");
  });
});

describe("today_iso", () => {
  const original_tz = process.env.TZ;
  afterEach(() => {
    vi.useRealTimers();
    process.env.TZ = original_tz;
  });

  it("is the shop's local calendar date, not the UTC one", () => {
    process.env.TZ = "Africa/Algiers";
    vi.useFakeTimers();
    // 00:30 in Algiers on the 1st of March, and on New Year's day, is still the day before in UTC.
    vi.setSystemTime(new Date("2024-02-29T23:30:00Z"));
    expect(today_iso()).toBe("2024-03-01");
    vi.setSystemTime(new Date("2025-12-31T23:59:00Z"));
    expect(today_iso()).toBe("2026-01-01");
    vi.setSystemTime(new Date("2024-03-01T22:59:00Z"));
    expect(today_iso()).toBe("2024-03-01");
  });
});

describe("format_date_time", () => {
  const original_tz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = original_tz;
  });

  // The core stamps in UTC without saying so: a ticket of 00:30 in Algiers is shown on its own day.
  it.each([
    ["2025-12-31 23:30:00", "01/01/2026 00:30"],
    ["2024-03-05 10:20:00", "05/03/2024 11:20"],
    ["2024-03-05T23:30:00Z", "06/03/2024 00:30"],
    ["2024-03-05", "05/03/2024"],
    ["", "—"],
    ["plus tard", "plus tard"],
  ])("%s reads %s in Algiers", (text, expected) => {
    process.env.TZ = "Africa/Algiers";
    expect(format_date_time(text).replace(/\u202f|,/g, "").replace(/\s+/g, " ")).toBe(expected);
  });
});
