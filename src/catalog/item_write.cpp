// Creation, update and deletion of one product with its seller part name, variants and prices.
#include "catalog/item_write.h"
#include "access/permission_gate.h"
#include "catalog/item_input.h"
#include "catalog/item_prices.h"
#include "catalog/item_variants.h"
#include "catalog/json_columns.h"
#include "catalog/part_names.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {
namespace {

// Written as x > 0 so that NaN, for which every comparison is false, gives 0 just as a negative
// does.
double at_least_zero(double x) { return x > 0 ? x : 0.0; }

// The 38 written columns, bound to ?1 … ?38 in this order by both writes.
#define ORV_ITEM_WRITE_COLUMNS                                                                                    \
  "reference, designation, description, unit_price_ht, unit, tax_rate, special_tax_id, tracking_mode, "           \
  "stock_minimum, stock_maximum, stock_unit, default_location, purchase_cost, category_name, category_id, "       \
  "related_category_ids, brand_name, brand_id, part_brand_id, vehicle_make_id, vehicle_model, vehicle_model_id, " \
  "vehicle_engine_id, fuel_type_id, year_from, year_to, vehicle_fuel, vehicle_engine, vehicle_displacement, "     \
  "weight, min_qty, barcode, tags, discount, discount_type, part_catalog_item_id, seller_part_name_id, "          \
  "marketplace_json"

// Columns not named here, such as created_at, take the table's defaults.
constexpr std::string_view kInsertItemSql =
    "INSERT INTO items (" ORV_ITEM_WRITE_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, ?37, ?38)";

// Spells the columns out instead of using the macro, so a column added there needs its own
// assignment here, and the id's placeholder moves: it is always the one after the last column, now
// ?39.
constexpr std::string_view kUpdateItemSql =
    "UPDATE items SET reference = ?1, designation = ?2, description = ?3, unit_price_ht = ?4, unit = ?5, "
    "tax_rate = ?6, special_tax_id = ?7, tracking_mode = ?8, stock_minimum = ?9, stock_maximum = ?10, "
    "stock_unit = ?11, default_location = ?12, purchase_cost = ?13, category_name = ?14, category_id = ?15, "
    "related_category_ids = ?16, brand_name = ?17, brand_id = ?18, part_brand_id = ?19, vehicle_make_id = ?20, "
    "vehicle_model = ?21, vehicle_model_id = ?22, vehicle_engine_id = ?23, fuel_type_id = ?24, year_from = ?25, "
    "year_to = ?26, vehicle_fuel = ?27, vehicle_engine = ?28, vehicle_displacement = ?29, weight = ?30, "
    "min_qty = ?31, barcode = ?32, tags = ?33, discount = ?34, discount_type = ?35, part_catalog_item_id = ?36, "
    "seller_part_name_id = ?37, marketplace_json = ?38, updated_at = datetime('now') WHERE id = ?39";

// Runs `sql` with the input's 38 column values, then `extra` values (the update's id).
template <class... Extra>
Result<int64_t> write_item_row(db::Connection& conn, std::string_view sql, const ItemInput& in, const Extra&... extra) {
  // These texts are declared before the statement and so outlive it, whether binding copies them
  // or not.
  const std::string related = dump_json(encode(in.related_category_ids));
  const std::string marketplace = dump_sorted_json(in.marketplace);
  const std::string_view designation = text::trim(in.designation);
  const std::string_view unit = text::trim(in.unit);
  auto st = TRY(conn.prepare(sql));
  // The order of the values is the only link to the placeholders: one inserted or moved here
  // shifts all those after it. stock_maximum is bound as it comes, without at_least_zero, because
  // it is optional and having no maximum differs from a maximum of 0.
  TRY(st.bind(in.reference, designation, in.description, at_least_zero(in.unit_price_ht), unit,
              at_least_zero(in.tax_rate), in.special_tax_id, in.tracking_mode, at_least_zero(in.stock_minimum),
              in.stock_maximum, in.stock_unit, in.default_location, at_least_zero(in.purchase_cost), in.category_name,
              in.category_id.id, related, in.brand_name, in.brand_id, in.part_brand_id, in.vehicle_make_id,
              in.vehicle_model, in.vehicle_model_id, in.vehicle_engine_id, in.fuel_type_id, in.year_from, in.year_to,
              in.vehicle_fuel, in.vehicle_engine, in.vehicle_displacement, at_least_zero(in.weight),
              at_least_zero(in.min_qty), in.barcode, in.tags, at_least_zero(in.discount), in.discount_type,
              in.part_catalog_item_id, in.seller_part_name_id, marketplace, extra...));
  // Neither statement returns rows, so a row from the step means that `sql` isn't a plain write.
  if (TRY(st.step())) return fail("Execute returned results - did you mean to call query?");
  // Means something after the insert only. An UPDATE doesn't set it, and update_item ignores it.
  return conn.last_insert_rowid();
}

// The parts that hang from the product row, each answering its own text.
Result<void> write_item_parts(db::Connection& conn, int64_t id, const ItemInput& in) {
  TRY(link_item_part_name(conn, id, in));
  // Needs the row already written: a variant without its own rate takes the tax_rate just stored,
  // not the one from before the save.
  TRY(upsert_item_variants(conn, id, in.marketplace));
  // Also reads the new row: an input with no prices and a unit price of -5 stores 0 in the row,
  // then a default price of 0.
  TRY(save_item_prices(conn, id, in.prices));
  return {};
}

}  // namespace

// A save is one transaction: a failing step after the row (name, variants, prices) would
// otherwise leave a product without its prices, or with every variant inactive, and outbox
// entries already queued for it.
Result<int64_t> create_item(DbState& db, ItemInput input) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "products.create"));
  // Checked before the transaction opens, so a refused input never takes the database's write
  // lock.
  TRY(validate_item_input(input));
  // Immediate mode takes SQLite's write lock at the start, so another writer is met here, before
  // any change, rather than at the first write.
  auto tx = TRY_PREFIX("Création produit", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const int64_t id = TRY_PREFIX("Création produit", write_item_row(*conn, kInsertItemSql, input));
  TRY(write_item_parts(*conn, id, input));
  // The id is answered only after the commit, so a caller never holds the id of a product that was
  // undone.
  TRY_PREFIX("Création produit", tx.commit());
  return id;
}

Result<void> update_item(DbState& db, int64_t id, ItemInput input) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "products.edit"));
  // The stored category (none when the product is not found): left out of the input, it is kept.
  auto stored = TRY(conn->query_optional("SELECT category_id FROM items WHERE id = ?1",
                                         [](const db::Row& r) { return r.get<std::optional<int64_t>>(0); }, id));
  // Separates a key left out from one sent empty: with 7 stored, leaving it out writes 7 again,
  // while sending it without an id clears the category. Without this step the full update would
  // erase the category of any caller that doesn't send it.
  if (stored && !input.category_id.sent) input.category_id = SentCategory{.sent = true, .id = *stored};
  // Comes after the fill, so that the check sees the category that will be written.
  TRY(validate_item_input(input, stored));
  auto tx = TRY_PREFIX("Modification produit", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // The id follows the 38 values and so binds to ?39. No matching row isn't an error at this step.
  TRY_PREFIX("Modification produit", write_item_row(*conn, kUpdateItemSql, input, id));
  TRY(write_item_parts(*conn, id, input));
  TRY_PREFIX("Modification produit", tx.commit());
  return {};
}

// An id that matches no product deletes nothing and still succeeds.
Result<void> delete_item_row(db::Connection& conn, int64_t id) {
  TRY_PREFIX("Suppression produit", conn.run("DELETE FROM items WHERE id = ?1", id));
  return {};
}

Result<void> delete_item(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "products.edit"));
  // No explicit transaction: a single SQLite statement is atomic, along with the foreign key
  // actions it sets off. Deleting asks for the same permission as editing.
  return delete_item_row(*conn, id);
}

}  // namespace orv
