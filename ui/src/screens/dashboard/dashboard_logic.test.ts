import { describe, expect, it } from "vitest";
import { demo_offered, profile_incomplete, recent_invoices, revenue_bars } from "./dashboard_logic";

describe("profile warning", () => {
  it.each([
    [{ name: "Garage", nif: "N1", nis: null, fiscalRegime: "ifu" }, false],
    [{ name: "Garage", nif: "N1", nis: null, fiscalRegime: "real" }, true],
    [{ name: "Garage", nif: "N1", nis: "", fiscalRegime: "real" }, true],
    [{ name: "Garage", nif: "N1", nis: "S1", fiscalRegime: "real" }, false],
    [{ name: "", nif: "N1", nis: "S1", fiscalRegime: "ifu" }, true],
    [{ name: "Garage", nif: null, nis: "S1", fiscalRegime: "ifu" }, true],
  ])("%o → %s", (company, expected) => {
    expect(profile_incomplete(company)).toBe(expected);
  });
  it("says nothing before the company is read", () => {
    expect(profile_incomplete(undefined)).toBe(false);
  });
});

describe("recent invoices", () => {
  it("keeps the five whose dates sort last, newest first", () => {
    const rows = ["2024-02-10", "2024-11-03", "2024-03-15", "2023-12-31", "2024-05-01", "2024-01-09", "2024-11-02"].map(
      (issueDate, id) => ({ id, issueDate }),
    );
    expect(recent_invoices(rows).map((row) => row.issueDate)).toEqual(["2024-11-03", "2024-11-02", "2024-05-01", "2024-03-15", "2024-02-10"]);
  });
});

describe("revenue bars", () => {
  const months = [
    { month: "2026-11", revenue: 1234.56 },
    { month: "2026-12", revenue: 99.4 },
  ];
  it("rounds the height, keeps the revenue and the order", () => {
    expect(revenue_bars(months, false)).toEqual([
      { month: "2026-11", height: 1235, revenue: 1234.56 },
      { month: "2026-12", height: 99, revenue: 99.4 },
    ]);
  });
  it("puts the first month on the right in Arabic", () => {
    expect(revenue_bars(months, true).map((bar) => bar.month)).toEqual(["2026-12", "2026-11"]);
  });
});

describe("demo card", () => {
  it.each([
    [{ totalInvoices: 0, totalClients: 0 }, true],
    [{ totalInvoices: 0, totalClients: 1 }, false],
    [{ totalInvoices: 2, totalClients: 0 }, false],
    [null, false],
  ])("%o → %s", (stats, expected) => expect(demo_offered(stats)).toBe(expected));
});
