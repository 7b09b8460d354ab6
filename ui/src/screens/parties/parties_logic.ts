// Clients and suppliers: scope and search filters, form records, apart from drawing.
import type { Client, ClientInput, Supplier, SupplierInput } from "../../commands/parties";

export type ClientScopeFilter = "all" | "web" | "local";

export function clients_in_scope(clients: Client[], scope: ClientScopeFilter): Client[] {
  return scope === "all" ? clients : clients.filter((client) => client.clientScope === scope);
}

export function is_web_client(client: Pick<Client, "clientScope">): boolean {
  return client.clientScope === "web";
}

export const CLIENT_TEXT_KEYS = ["companyName", "address", "phone", "email", "nif", "nis", "ai", "rc", "notes"] as const;

export type ClientFormValues = Record<"contactName" | (typeof CLIENT_TEXT_KEYS)[number], string>;

export function client_form_values(client: Client | null): ClientFormValues {
  const values = { contactName: client?.contactName ?? "" } as ClientFormValues;
  for (const key of CLIENT_TEXT_KEYS) values[key] = client?.[key] ?? "";
  return values;
}

// An emptied field is sent as null; what is typed goes as typed.
function empty_to_null(text: string): string | null {
  return text === "" ? null : text;
}

export function client_input_of(values: ClientFormValues): ClientInput {
  const input = { contactName: values.contactName } as ClientInput;
  for (const key of CLIENT_TEXT_KEYS) input[key] = empty_to_null(values[key]);
  return input;
}

export function client_card_title(client: Pick<Client, "companyName" | "contactName">): string {
  return client.companyName ? client.companyName : client.contactName;
}

export const SUPPLIER_TEXT_KEYS = [
  "contactName",
  "phone",
  "email",
  "address",
  "nif",
  "nis",
  "ai",
  "rc",
  "bankName",
  "bankAccount",
  "paymentTerms",
  "notes",
] as const;

export type SupplierFormValues = Record<"companyName" | (typeof SUPPLIER_TEXT_KEYS)[number], string>;

export function supplier_form_values(supplier: Supplier | null): SupplierFormValues {
  const values = { companyName: supplier?.companyName ?? "" } as SupplierFormValues;
  for (const key of SUPPLIER_TEXT_KEYS) values[key] = supplier?.[key] ?? "";
  return values;
}

export function supplier_input_of(values: SupplierFormValues): SupplierInput {
  const input = { companyName: values.companyName } as SupplierInput;
  for (const key of SUPPLIER_TEXT_KEYS) input[key] = empty_to_null(values[key]);
  return input;
}

// Company, contact and NIF joined by spaces (missing parts empty); the typed text is not trimmed.
export function suppliers_matching(suppliers: Supplier[], typed: string): Supplier[] {
  const needle = typed.toLowerCase();
  return suppliers.filter((supplier) =>
    `${supplier.companyName ?? ""} ${supplier.contactName ?? ""} ${supplier.nif ?? ""}`.toLowerCase().includes(needle),
  );
}
