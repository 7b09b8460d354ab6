/*
 * Short reads of single facts that other sales code asks for about the company, a document, a
 * variant or an item. Three of them use the cached statement helpers.
 */
#include "db/cached_sql.h"
#include "db/connection.h"
#include "sales/document_reader.h"

namespace orv {

Result<std::optional<std::string>> company_fiscal_regime(db::Connection& conn) {
  // Read at every save of a document, as are the two look-ups of each line below.
  return db::optional_cached(conn, "SELECT fiscal_regime FROM company WHERE id = 1",
                             [](const db::Row& r) { return r.get<std::string>(0); });
}

Result<std::optional<std::string>> last_cancellation_reason(db::Connection& conn, int64_t document_id) {
  return conn.query_optional(
      kLastCancellationReasonSql, [](const db::Row& r) { return r.get<std::string>(0); }, document_id);
}

// Both ids must match, so a variant belonging to another item comes back empty, like an unknown
// one. The sku may itself be missing.
Result<std::optional<VariantState>> variant_active_and_sku(db::Connection& conn, int64_t variant_id, int64_t item_id) {
  return db::optional_cached(
      conn, "SELECT active, sku FROM item_variants WHERE id = ?1 AND item_id = ?2",
      [](const db::Row& r) -> Result<VariantState> {
        return VariantState{TRY(r.get<int64_t>(0)) != 0, TRY(r.get<std::optional<std::string>>(1))};
      },
      variant_id, item_id);
}

// An unknown item answers false, not an error.
Result<bool> item_has_special_tax(db::Connection& conn, int64_t item_id) {
  return db::one_value_cached<bool>(
      conn, "SELECT EXISTS(SELECT 1 FROM items WHERE id = ?1 AND special_tax_id IS NOT NULL)", item_id);
}

}  // namespace orv
