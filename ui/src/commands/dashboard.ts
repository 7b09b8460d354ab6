// The business figures of the first screen after sign-in.
import { invoke_command } from "../lib/invoke";

export interface MonthlyRevenue {
  month: string;
  revenue: number;
}

// The revenue is the current calendar year's (revenueYear), HT, with its TTC beside it.
export interface DashboardStats {
  totalRevenue: number;
  totalRevenueTtc: number;
  revenueYear: number;
  totalInvoices: number;
  pendingInvoices: number;
  totalClients: number;
  monthlyRevenue: MonthlyRevenue[];
}

export function get_dashboard_stats(): Promise<DashboardStats> {
  return invoke_command<DashboardStats>("get_dashboard_stats");
}
