// Company record and currencies. Optional texts travel as null, never left out.
import { invoke_command } from "../lib/invoke";

export interface CompanyInput {
  name: string;
  contactName: string | null;
  address: string | null;
  phone: string | null;
  email: string | null;
  nin: string | null;
  nif: string | null;
  nis: string | null;
  ai: string | null;
  rc: string | null;
  // "ifu" or "real"
  fiscalRegime: string;
  logoPath: string | null;
  bankName: string | null;
  bankRib: string | null;
  bankIban: string | null;
  cnasNumber: string | null;
  currencyCode: string;
}

export interface Company extends CompanyInput {
  id: number;
}

export interface Currency {
  code: string;
  name: string;
  symbol: string;
  isDefault: boolean;
}

export function get_company(): Promise<Company> {
  return invoke_command<Company>("get_company");
}

export function update_company(input: CompanyInput): Promise<null> {
  return invoke_command<null>("update_company", { input });
}

export function list_currencies(): Promise<Currency[]> {
  return invoke_command<Currency[]>("list_currencies");
}

export function create_currency(code: string, name: string, symbol: string): Promise<null> {
  return invoke_command<null>("create_currency", { code, name, symbol });
}
