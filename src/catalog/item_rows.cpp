/*
 * Turns product rows into items and writes the whole live catalogue as one JSON array. The select
 * list, the column count and the row mapper form one contract by position, and change together.
 * The list reads every price in a single pass before the products, then attaches them by product
 * id while each row is written straight to the output text. A price error is held until all the
 * product rows are read, and any error discards the text built so far.
 */
#include <unordered_map>

#include "access/permission_gate.h"
#include "catalog/items.h"
#include "catalog/json_columns.h"
#include "db/db_state.h"

namespace orv {

// The aliases i (items) and tr (the left-joined tax rate) must come from the FROM clause put after
// this list. COALESCE covers columns that map_item_row reads into plain fields, where NULL has no
// place. The last column sums stock over active warehouses alone: 5 in an active one and 3 in an
// inactive one give 5, and no stock row gives 0.
const std::string_view kItemSelectList =
    "i.id, i.reference, i.designation, i.description, i.unit_price_ht, i.unit, i.tax_rate, i.special_tax_id, "
    "tr.label, tr.rate, tr.tax_type, tr.brackets_json, i.created_at, COALESCE(i.tracking_mode,'none'), "
    "COALESCE(i.stock_minimum,0), i.stock_maximum, i.stock_unit, i.default_location, COALESCE(i.purchase_cost,0), "
    "i.category_name, i.category_id, i.related_category_ids, i.brand_name, i.brand_id, i.part_brand_id, "
    "i.vehicle_make_id, i.vehicle_model, i.vehicle_model_id, i.vehicle_engine_id, i.fuel_type_id, i.year_from, "
    "i.year_to, i.vehicle_fuel, i.vehicle_engine, i.vehicle_displacement, i.weight, i.min_qty, i.barcode, i.tags, "
    "i.discount, i.discount_type, i.remote_public_stock, i.part_catalog_item_id, i.seller_part_name_id, "
    "i.marketplace_json, (SELECT COALESCE(SUM(si.quantity),0) FROM stock_items si JOIN warehouses sw ON "
    "sw.id=si.warehouse_id WHERE si.item_id=i.id AND sw.status='active')";

namespace {

// Must equal the number of columns in kItemSelectList, the subquery counting as one.
constexpr int kItemColumns = 46;

// Bytes that are not UTF-8 (a file written elsewhere, or restored) are read as they lie and go
// out with U+FFFD in their place, as every other list gives them: one such name must not take
// the whole catalogue with it.
Result<void> read_text(const db::Row& r, int index, std::string& out) { return r.get_into(index, out); }

// Picked by the field's type, so map_item_row calls read_text the same way for required and
// optional texts.
Result<void> read_text(const db::Row& r, int index, std::optional<std::string>& out) { return r.get_into(index, out); }

// Text that doesn't parse, or doesn't decode as a list of integers, gives an empty list instead of
// an error, so this column can't make the row, and with it the whole list, fail.
std::vector<int64_t> read_category_ids(const db::Row& r, int index) {
  auto parsed = parse_json(default_json_array(r, index));
  if (!parsed) return {};
  auto ids = decode<std::vector<int64_t>>(*parsed);
  return ids ? std::move(*ids) : std::vector<int64_t>{};
}

// The LEFT JOIN keeps products without a special tax, their tr columns being NULL. Designations
// that differ only in ASCII case tie, and nothing further orders them.
const std::string_view kListItemsSql_tail =
    " FROM items i LEFT JOIN tax_rates tr ON tr.id = i.special_tax_id"
    " WHERE i.archived_at IS NULL AND i.deleted_at IS NULL ORDER BY i.designation COLLATE NOCASE";

// Every price list in one ordered pass, keyed by product. A price row that cannot be read marks
// its product with the error load_item_prices would give, so the answer stays the same as one
// query per product.
struct PriceLists {
  // A product whose later row failed can have both a partial list here and an entry in errors, so
  // a reader has to look in errors first, as list_items does.
  std::unordered_map<int64_t, std::vector<ItemPrice>> lists;
  std::unordered_map<int64_t, std::string> errors;
};

// Within one product the order is that of load_item_prices, defaults first and then by id, so
// appending row by row builds the same list.
Result<PriceLists> read_all_prices(db::Connection& conn) {
  auto st =
      TRY(conn.prepare("SELECT id, item_id, label, amount, currency_code, is_default FROM item_prices "
                       "ORDER BY item_id, is_default DESC, id"));
  TRY(st.bind());
  PriceLists out;
  while (TRY(st.step())) {
    const db::Row r = st.row();
    // A row whose product can't be read has no product to carry the error, so the whole pass fails
    // and list_items falls back to one query per product.
    const int64_t item_id = TRY(r.get<int64_t>(1));
    // load_item_prices stops at its first bad row; skipping the product's remaining rows keeps
    // that same first error.
    if (out.errors.contains(item_id)) continue;
    auto price = map_item_price_row(r);
    if (!price) {
      // The prefix repeats the one load_item_prices puts on its errors and has to change with it.
      out.errors.emplace(item_id, "Lecture des prix : " + price.error());
      continue;
    }
    out.lists[item_id].push_back(std::move(*price));
  }
  return out;
}

}  // namespace

Result<Item> map_item_row(const db::Row& r) {
  // Catches a statement whose list has drifted from the mapper before any field is read. It checks
  // the number alone: two columns swapped in the list would still pass and land in each other's
  // field.
  if (r.column_count() != kItemColumns) {
    return fail_fmt("Invalid column count {}, expected {}", r.column_count(), kItemColumns);
  }
  Item it;
  it.id = TRY(r.get<int64_t>(0));
  TRY(read_text(r, 1, it.reference));
  TRY(read_text(r, 2, it.designation));
  TRY(read_text(r, 3, it.description));
  it.unit_price_ht = TRY(r.get<double>(4));
  TRY(read_text(r, 5, it.unit));
  it.tax_rate = TRY(r.get<double>(6));
  it.special_tax_id = TRY(r.get<std::optional<int64_t>>(7));
  TRY(read_text(r, 8, it.special_tax_label));
  it.special_tax_rate = TRY(r.get<std::optional<double>>(9));
  TRY(read_text(r, 10, it.special_tax_type));
  it.special_tax_brackets = read_tax_brackets(default_json_array(r, 11));
  TRY(read_text(r, 12, it.created_at));
  TRY(read_text(r, 13, it.tracking_mode));
  it.stock_minimum = TRY(r.get<double>(14));
  it.stock_maximum = TRY(r.get<std::optional<double>>(15));
  TRY(read_text(r, 16, it.stock_unit));
  TRY(read_text(r, 17, it.default_location));
  it.purchase_cost = TRY(r.get<double>(18));
  TRY(read_text(r, 19, it.category_name));
  it.category_id = TRY(r.get<std::optional<int64_t>>(20));
  it.related_category_ids = read_category_ids(r, 21);
  TRY(read_text(r, 22, it.brand_name));
  it.brand_id = TRY(r.get<std::optional<int64_t>>(23));
  it.part_brand_id = TRY(r.get<std::optional<int64_t>>(24));
  it.vehicle_make_id = TRY(r.get<std::optional<int64_t>>(25));
  TRY(read_text(r, 26, it.vehicle_model));
  it.vehicle_model_id = TRY(r.get<std::optional<int64_t>>(27));
  it.vehicle_engine_id = TRY(r.get<std::optional<int64_t>>(28));
  it.fuel_type_id = TRY(r.get<std::optional<int64_t>>(29));
  it.year_from = TRY(r.get<std::optional<int64_t>>(30));
  it.year_to = TRY(r.get<std::optional<int64_t>>(31));
  TRY(read_text(r, 32, it.vehicle_fuel));
  TRY(read_text(r, 33, it.vehicle_engine));
  TRY(read_text(r, 34, it.vehicle_displacement));
  it.weight = TRY(r.get<double>(35));
  it.min_qty = TRY(r.get<double>(36));
  TRY(read_text(r, 37, it.barcode));
  TRY(read_text(r, 38, it.tags));
  it.discount = TRY(r.get<double>(39));
  TRY(read_text(r, 40, it.discount_type));
  it.remote_public_stock = TRY(r.get<std::optional<double>>(41));
  it.part_catalog_item_id = TRY(r.get<std::optional<int64_t>>(42));
  it.seller_part_name_id = TRY(r.get<std::optional<int64_t>>(43));
  // Static, so the fallback object is built on the first call and shared by later ones rather than
  // made anew for each row.
  static const Json kEmptyObject = Json::object();
  it.marketplace = read_sorted_json(default_json_object(r, 44), kEmptyObject);
  it.local_stock = TRY(r.get<double>(45));
  return it;
}

// The connection stays locked from the permission check to the end of the read, so the price pass
// and the product rows go through the same held connection.
Result<JsonText> list_items(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "products.view"));
  const std::string sql = fmt::format("SELECT {}{}", kItemSelectList, kListItemsSql_tail);
  auto st = TRY_PREFIX("Préparation requête", conn->prepare(sql));
  TRY_PREFIX("Exécution requête", st.bind());

  // Should the single pass fail as a whole, each product reads its own list, which then reports
  // the failure in its place.
  auto all_prices = read_all_prices(*conn);
  std::optional<std::string> first_price_error;

  JsonText out;
  out.text.push_back('[');
  bool first = true;
  while (TRY_PREFIX("Lecture lignes", st.step())) {
    Item item = TRY_PREFIX("Lecture lignes", map_item_row(st.row()));
    // Once an error is held no more prices are attached, since the answer will be that error; the
    // loop still goes on, because a product row that fails later has to take precedence.
    if (!first_price_error) {
      if (all_prices) {
        if (auto e = all_prices->errors.find(item.id); e != all_prices->errors.end()) {
          first_price_error = e->second;
        } else if (auto l = all_prices->lists.find(item.id); l != all_prices->lists.end()) {
          // Moved rather than copied, as the map isn't needed after this loop. A product found in
          // neither map has no price rows and keeps its price list as map_item_row left it.
          item.prices = std::move(l->second);
        }
      } else if (auto prices = load_item_prices(*conn, item.id); prices) {
        item.prices = std::move(*prices);
      } else {
        first_price_error = prices.error();
      }
    }
    // The comma goes before every element but the first, so no products gives "[]" and two give
    // "[a,b]".
    if (!first) out.text.push_back(',');
    first = false;
    write_json(out.text, item);
  }
  // Prices are read after every row, so a row that cannot be read is reported before them.
  if (first_price_error) return fail(std::move(*first_price_error));
  out.text.push_back(']');
  return out;
}

}  // namespace orv
