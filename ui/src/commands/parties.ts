// Clients and suppliers. Optional texts travel as null, never left out.
import { invoke_command, invoke_rows_command } from "../lib/invoke";

export interface ClientInput {
  companyName: string | null;
  contactName: string;
  address: string | null;
  phone: string | null;
  email: string | null;
  nif: string | null;
  nis: string | null;
  ai: string | null;
  rc: string | null;
  notes: string | null;
}

export interface Client extends ClientInput {
  id: number;
  createdAt: string;
  externalKey: string | null;
  remoteId: string | null;
  remoteSource: string | null;
  // "local" or "web"
  clientScope: string;
  syncLocked: boolean;
  mergedIntoId: number | null;
  archivedAt: string | null;
}

export interface SupplierInput {
  companyName: string;
  contactName: string | null;
  address: string | null;
  phone: string | null;
  email: string | null;
  nif: string | null;
  nis: string | null;
  ai: string | null;
  rc: string | null;
  bankName: string | null;
  bankAccount: string | null;
  paymentTerms: string | null;
  notes: string | null;
}

export interface Supplier extends SupplierInput {
  id: number;
  status: string;
  createdAt: string;
  updatedAt: string;
}

export function list_clients(): Promise<Client[]> {
  return invoke_command<Client[]>("list_clients");
}

// The first clients whose contact, company, NIF or telephone holds the text (case ignored), in the list's order.
export function search_clients(search: string, limit: number): Promise<Client[]> {
  return invoke_command<Client[]>("search_clients", { search, limit });
}

// One client by id, an archived or merged one included.
export function get_client(id: number): Promise<Client> {
  return invoke_command<Client>("get_client", { id });
}

// Answers the new client's id.
export function create_client(input: ClientInput): Promise<number> {
  return invoke_command<number>("create_client", { input });
}

export function update_client(id: number, input: ClientInput): Promise<null> {
  return invoke_command<null>("update_client", { id, input });
}

export function delete_client(id: number): Promise<null> {
  return invoke_command<null>("delete_client", { id });
}

export function list_suppliers(includeInactive: boolean): Promise<Supplier[]> {
  return invoke_command<Supplier[]>("list_suppliers", { includeInactive });
}

// Answers the new supplier's id.
export function create_supplier(input: SupplierInput): Promise<number> {
  return invoke_command<number>("create_supplier", { input });
}

export function update_supplier(id: number, input: SupplierInput): Promise<null> {
  return invoke_command<null>("update_supplier", { id, input });
}

export function set_supplier_status(id: number, status: "active" | "inactive"): Promise<null> {
  return invoke_command<null>("set_supplier_status", { id, status });
}

// The same list, whose rows read so far reach `on_rows` while the rest of the answer arrives.
export function list_clients_as_they_arrive(on_rows: (rows: Client[]) => void): Promise<Client[]> {
  return invoke_rows_command<Client>("list_clients", null, on_rows);
}
