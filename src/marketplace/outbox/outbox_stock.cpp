// Stock movement and point-of-sale sale payloads. A sale's stock exit is a movement of its own,
// sent under its own entry; the sale does not carry it.
#include "marketplace/outbox/outbox_columns.h"

namespace orv {
namespace {

using outbox::Column;
using outbox::Kind;

// Six expressions, in the order of kMovementColumns; no remote_id is read for a movement.
constexpr std::string_view kMovementSql =
    "SELECT reference,movement_type,warehouse_id,movement_date,status,notes FROM stock_movements WHERE id=?1";

// The entries are packed two to a row and read across, not down: the third, warehouseId, matches
// the third selected column, warehouse_id.
constexpr Column kMovementColumns[] = {{"reference", Kind::text},      {"movementType", Kind::text},
                                       {"warehouseId", Kind::integer}, {"movementDate", Kind::text},
                                       {"status", Kind::text},         {"notes", Kind::optional_text}};

// The product mapping table holds at most one row per product, so the join repeats no line.
constexpr std::string_view kMovementLinesSql =
    "SELECT sml.item_id,sml.variant_id,sml.sku,sml.quantity,sml.unit_cost,rm.remote_id FROM stock_movement_lines sml "
    "LEFT JOIN remote_mappings rm ON rm.entity_type='item' AND rm.local_id=sml.item_id WHERE sml.movement_id=?1 "
    "ORDER BY sml.id";

// itemId is required here, yet remoteProductId stays optional: the LEFT JOIN keeps a line whose
// item has no mapping, so item 12 without one goes out as itemId 12 with a null remoteProductId.
constexpr Column kMovementLineColumns[] = {{"itemId", Kind::integer},    {"variantId", Kind::optional_integer},
                                           {"sku", Kind::optional_text}, {"quantity", Kind::number},
                                           {"unitCost", Kind::number},   {"remoteProductId", Kind::optional_text}};

constexpr std::string_view kSaleSql =
    "SELECT sale_number,session_id,cashier_user_id,warehouse_id,client_id,status,subtotal_ht,tax_total,total_ttc,"
    "payment_status,stock_applied,created_at FROM pos_sales WHERE id=?1";

// Read across, three to a row: subtotalHt opens the third row as the seventh entry and matches
// subtotal_ht, seventh in kSaleSql. A column inserted in the query shifts the pairing of all that
// follow unless its entry goes in at the same place.
constexpr Column kSaleColumns[] = {
    {"saleNumber", Kind::text},     {"sessionId", Kind::integer}, {"cashierUserId", Kind::integer},
    {"warehouseId", Kind::integer}, {"clientId", Kind::integer},  {"status", Kind::text},
    {"subtotalHt", Kind::number},   {"taxTotal", Kind::number},   {"totalTtc", Kind::number},
    {"paymentStatus", Kind::text},  {"stockApplied", Kind::flag}, {"createdAt", Kind::text}};

// Unlike the movement lines, these are read without the mapping table, so a sale line names its
// product by local item_id and carries no remoteProductId.
constexpr std::string_view kSaleLinesSql =
    "SELECT item_id,variant_id,designation,sku,quantity,unit_price_ht,tax_rate,line_total_ht,line_total_ttc "
    "FROM pos_sale_lines WHERE sale_id=?1 ORDER BY id";

constexpr Column kSaleLineColumns[] = {{"itemId", Kind::integer},     {"variantId", Kind::optional_integer},
                                       {"designation", Kind::text},   {"sku", Kind::optional_text},
                                       {"quantity", Kind::number},    {"unitPriceHt", Kind::number},
                                       {"taxRate", Kind::number},     {"lineTotalHt", Kind::number},
                                       {"lineTotalTtc", Kind::number}};

constexpr std::string_view kPaymentsSql =
    "SELECT payment_method,amount,amount_received,change_amount,reference,notes,status FROM pos_payments "
    "WHERE sale_id=?1 ORDER BY id";

// Shares its name with the supplier payment table in outbox_purchases.cpp but not its layout; the
// unnamed namespaces keep the two apart. amountReceived may be null, while changeAmount may not.
constexpr Column kPaymentColumns[] = {
    {"paymentMethod", Kind::text},  {"amount", Kind::number},           {"amountReceived", Kind::optional_number},
    {"changeAmount", Kind::number}, {"reference", Kind::optional_text}, {"notes", Kind::optional_text},
    {"status", Kind::text}};

}  // namespace

Result<PayloadJson> build_stock_movement_payload(db::Connection& conn, int64_t movement_id) {
  return outbox::object_by_id(conn, kMovementSql, kMovementColumns, movement_id);
}

// The row must have the six columns of kMovementLinesSql in their order, since
// kMovementLineColumns is matched by position.
Result<PayloadJson> stock_movement_line_payload(const db::Row& row) {
  return outbox::object_from_row(row, kMovementLineColumns);
}

Result<PayloadJson> build_pos_sale_payload(db::Connection& conn, int64_t sale_id) {
  return outbox::object_by_id(conn, kSaleSql, kSaleColumns, sale_id);
}

Result<PayloadJson> pos_sale_line_payload(const db::Row& row) { return outbox::object_from_row(row, kSaleLineColumns); }

Result<PayloadJson> pos_payment_payload(const db::Row& row) { return outbox::object_from_row(row, kPaymentColumns); }

namespace outbox {

// The movement comes first and its lines are nested under it; a failure in either step is returned
// in place of a partial movement.
Result<PayloadJson> stock_movement_entry(db::Connection& conn, int64_t id) {
  PayloadJson out = TRY(build_stock_movement_payload(conn, id));
  out["lines"] = TRY(array_by_id(conn, kMovementLinesSql, stock_movement_line_payload, id));
  return out;
}

// Three reads on one sale id: the sale by its primary key, then its lines and its payments by
// sale_id. The first failure ends the build, so a sale is never returned without one of its two
// lists.
Result<PayloadJson> pos_sale_entry(db::Connection& conn, int64_t id) {
  PayloadJson out = TRY(build_pos_sale_payload(conn, id));
  out["lines"] = TRY(array_by_id(conn, kSaleLinesSql, pos_sale_line_payload, id));
  // A sale may have several payments, so they go as a list in the order of their row ids.
  out["payments"] = TRY(array_by_id(conn, kPaymentsSql, pos_payment_payload, id));
  return out;
}

}  // namespace outbox
}  // namespace orv
