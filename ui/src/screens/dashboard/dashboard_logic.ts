// What the dashboard decides from the figures, the company and the invoice list.
import type { MonthlyRevenue } from "../../commands/dashboard";

export interface CompanyProfile {
  name: string | null;
  nif: string | null;
  nis: string | null;
  fiscalRegime: string | null;
}

function empty(text: string | null | undefined): boolean {
  return text === null || text === undefined || text === "";
}

// Documents need at least the name and the NIF; the real regime also needs the NIS.
export function profile_incomplete(company: CompanyProfile | null | undefined): boolean {
  if (!company) return false;
  return empty(company.name) || empty(company.nif) || (company.fiscalRegime === "real" && empty(company.nis));
}

// Issue dates are compared as the texts the core stores, so the newest are the texts sorting last.
export function recent_invoices<T extends { issueDate: string }>(invoices: readonly T[], count = 5): T[] {
  return [...invoices].sort((a, b) => (a.issueDate < b.issueDate ? 1 : a.issueDate > b.issueDate ? -1 : 0)).slice(0, count);
}

export interface RevenueBar {
  month: string;
  height: number;
  revenue: number;
}

// One bar per month in the order received; the height is whole, the tooltip keeps the exact revenue.
export function revenue_bars(months: readonly MonthlyRevenue[], right_to_left: boolean): RevenueBar[] {
  const bars = months.map((entry) => ({ month: entry.month, height: Math.round(entry.revenue), revenue: entry.revenue }));
  return right_to_left ? bars.reverse() : bars;
}

export function demo_offered(stats: { totalInvoices: number; totalClients: number } | null | undefined): boolean {
  return !!stats && stats.totalInvoices === 0 && stats.totalClients === 0;
}
