import { describe, expect, it } from "vitest";
import type { Client, Supplier } from "../../commands/parties";
import {
  client_card_title,
  client_form_values,
  client_input_of,
  clients_in_scope,
  supplier_input_of,
  supplier_form_values,
  suppliers_matching,
} from "./parties_logic";

const client = (id: number, scope: string, extra: Partial<Client> = {}) => ({ id, clientScope: scope, contactName: `c${id}`, companyName: null, ...extra }) as Client;

describe("clients", () => {
  it("scope filter keeps the chosen scope's clients in the core's order", () => {
    const list = [client(1, "web"), client(2, "local"), client(3, "web")];
    expect(clients_in_scope(list, "all")).toBe(list);
    expect(clients_in_scope(list, "web").map((c) => c.id)).toEqual([1, 3]);
    expect(clients_in_scope([client(2, "local")], "web")).toEqual([]);
  });

  it("emptied fields go as null, typed text as typed; the card title prefers the company", () => {
    const values = client_form_values(client(1, "local", { companyName: "SARL Atlas", phone: "0550" }));
    values.phone = "";
    values.notes = " ligne\nsuite ";
    const input = client_input_of(values);
    expect(input).toMatchObject({ contactName: "c1", companyName: "SARL Atlas", phone: null, notes: " ligne\nsuite ", nif: null });
    expect(Object.keys(input)).toHaveLength(10);
    expect(client_card_title(client(1, "local"))).toBe("c1");
    expect(client_card_title(client(1, "local", { companyName: "Atlas" }))).toBe("Atlas");
  });
});

describe("suppliers", () => {
  const suppliers = [
    { id: 1, companyName: "PIÈCES NORD", contactName: null, nif: null },
    { id: 2, companyName: "Sud Auto", contactName: "KARIM", nif: "NIF0099" },
  ] as Supplier[];

  it.each([
    ["pièces", [1]],
    ["karim", [2]],
    ["nif0099", [2]],
    ["auto karim", [2]],
    [" auto", [2]],
    ["  auto", []],
    ["", [1, 2]],
  ])("search %j finds %j", (typed, ids) => {
    expect(suppliers_matching(suppliers, typed).map((s) => s.id)).toEqual(ids);
  });

  it("the form sends the company as typed and empties as null", () => {
    const values = supplier_form_values(null);
    values.companyName = " Atlas ";
    values.bankAccount = "RIB 1";
    expect(supplier_input_of(values)).toMatchObject({ companyName: " Atlas ", bankAccount: "RIB 1", contactName: null, notes: null });
  });
});
