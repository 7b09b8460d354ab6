/*
 * Copies the server's invoice list into the `marketplace_invoices` table, one upsert per element.
 * The short overload forwards to the long one with a null skip list, so both share one loop. For
 * an element with a usable id, the amounts are checked first and the row is written after, both
 * inside the same `apply_or_skip` step.
 */
#include "marketplace/sync/marketplace_invoices.h"

#include "marketplace/sync/pulled_writes.h"
#include "marketplace/sync/marketplace_orders.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/sync_values.h"

namespace orv {
namespace {

// The conflict clause needs a unique index on `remote_id`. It copies NULLs too: a status missing
// from a later pull clears the one stored before.
constexpr std::string_view kUpsertInvoice =
    "INSERT INTO marketplace_invoices(remote_id, invoice_number, origin, status, currency, remote_order_id, subtotal, "
    "tax, total, payload_json, issued_at, remote_updated_at, last_synced_at, updated_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, datetime('now'), datetime('now')) "
    "ON CONFLICT(remote_id) DO UPDATE SET invoice_number=excluded.invoice_number, origin=excluded.origin, "
    "status=excluded.status, currency=excluded.currency, remote_order_id=excluded.remote_order_id, "
    "subtotal=excluded.subtotal, tax=excluded.tax, total=excluded.total, payload_json=excluded.payload_json, "
    "issued_at=excluded.issued_at, remote_updated_at=excluded.remote_updated_at, last_synced_at=datetime('now'), "
    "updated_at=datetime('now')";

}  // namespace

Result<void> upsert_marketplace_invoice(db::Connection& conn, const Json& invoices) {
  return upsert_marketplace_invoice(conn, invoices, nullptr);
}

Result<void> upsert_marketplace_invoice(db::Connection& conn, const Json& invoices,
                                        std::vector<std::string>* skipped) {
  // A null or an object in place of the list counts as an empty one: success, with nothing
  // written.
  if (!invoices.is_array()) return {};
  using pulled::amount_member;
  using pulled::text_member;
  return write_keeping_each_statement(conn, [&]() -> Result<void> {
    for (const Json& invoice : invoices) {
      auto id = json_to_opt_string(json_member(invoice, "id"));
      if (!id) continue;
      TRY(pulled::apply_or_skip(conn, skipped, fmt::format("desktop_invoices {}", *id), [&]() -> Result<void> {
        // Checked ahead of the upsert, so a refused amount leaves the row of an earlier pull
        // unchanged.
        TRY(pulled::require_finite({amount_member(invoice, "subtotal"), amount_member(invoice, "tax"),
                                    amount_member(invoice, "total")}));
        // A missing number is stored as "" and a missing currency as DZD, while a missing origin,
        // status, order id or date stays NULL.
        TRY(pulled::run_cached(conn, kUpsertInvoice, *id, text_member(invoice, "number").value_or(""),
                               text_member(invoice, "origin"), text_member(invoice, "status"),
                               text_member(invoice, "currency").value_or("DZD"), text_member(invoice, "order_id"),
                               amount_member(invoice, "subtotal"), amount_member(invoice, "tax"),
                               amount_member(invoice, "total"), sorted_json_text(invoice),
                               text_member(invoice, "issued_at"), text_member(invoice, "updated_at")));
        return {};
      }));
    }
    return {};
  });
}

}  // namespace orv
