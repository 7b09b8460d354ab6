// The marketplace and catalogue wrappers send exactly the argument keys the core decodes.
import { beforeEach, describe, expect, it, vi } from "vitest";

const transport_invoke = vi.fn();
vi.mock("../lib/transport", () => ({ transport_invoke: (...args: unknown[]) => transport_invoke(...args) }));

const m = await import("./marketplace");
const catalog = await import("./catalog");

const registration = {
  name: "Ali", lastName: null, email: "a@x.dz", phone: "0550", password: "p", passwordConfirmation: "p",
  shopName: "S", address: "Alger",
};

beforeEach(() => {
  transport_invoke.mockReset();
  transport_invoke.mockResolvedValue(null);
});

describe("marketplace wrappers", () => {
  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    ["connect_miravex_seller", () => m.connect_miravex_seller("a@x.dz", "p", null), { email: "a@x.dz", password: "p", deviceName: null }],
    ["get_miravex_session", () => m.get_miravex_session(), {}],
    ["disconnect_miravex_seller", () => m.disconnect_miravex_seller(), {}],
    [
      "connect_miravex_subaccount",
      () => m.connect_miravex_subaccount("a@x.dz", "caisse", "p", "PC"),
      { email: "a@x.dz", username: "caisse", password: "p", deviceName: "PC" },
    ],
    ["list_miravex_subaccounts", () => m.list_miravex_subaccounts(), {}],
    [
      "create_miravex_subaccount",
      () => m.create_miravex_subaccount("u", "U", "p", "vente"),
      { username: "u", displayName: "U", password: "p", roleCode: "vente" },
    ],
    [
      "update_miravex_subaccount",
      () => m.update_miravex_subaccount(4, "U", null, "vente", "active"),
      { id: 4, displayName: "U", password: null, roleCode: "vente", status: "active" },
    ],
    ["revoke_miravex_subaccount_sessions", () => m.revoke_miravex_subaccount_sessions(4), { id: 4 }],
    ["list_miravex_subaccount_audit", () => m.list_miravex_subaccount_audit(null), { subaccountId: null }],
    ["register_miravex_seller", () => m.register_miravex_seller(registration), registration],
    [
      "verify_miravex_seller_registration",
      () => m.verify_miravex_seller_registration("a@x.dz", "123456"),
      { email: "a@x.dz", verificationCode: "123456" },
    ],
    ["resend_miravex_seller_registration_code", () => m.resend_miravex_seller_registration_code("a@x.dz"), { email: "a@x.dz" }],
    ["sync_catalog_referential", () => catalog.sync_catalog_referential(null), { lang: null }],
    ["get_sync_status", () => m.get_sync_status(), {}],
    ["list_sync_queue", () => m.list_sync_queue(), {}],
    ["list_sync_conflicts", () => m.list_sync_conflicts(), {}],
    ["resolve_sync_conflict", () => m.resolve_sync_conflict(3, "merged"), { id: 3, resolution: "merged" }],
    ["get_catalog_options", () => catalog.get_catalog_options("ar"), { lang: "ar" }],
    ["get_catalog_summary", () => catalog.get_catalog_summary("fr"), { lang: "fr" }],
    [
      "get_vehicle_catalog_options",
      () => catalog.get_vehicle_catalog_options({ vehicleMakeId: 5, vehicleModelId: null, lang: null }),
      { query: { vehicleMakeId: 5, vehicleModelId: null, lang: null } },
    ],
    [
      "get_category_catalog_options",
      () => catalog.get_category_catalog_options({ categoryIds: [3, 4], lang: "en" }),
      { query: { categoryIds: [3, 4], lang: "en" } },
    ],
    ["get_available_warranties", () => catalog.get_available_warranties(null), { lang: null }],
  ])("%s sends its own keys", async (command, call, args) => {
    await call();
    expect(transport_invoke).toHaveBeenCalledTimes(1);
    const [name, sent] = transport_invoke.mock.calls[0];
    expect(name).toBe(command);
    expect(JSON.parse(JSON.stringify(sent))).toEqual(args);
  });
});
