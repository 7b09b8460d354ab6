/*
 * Brings a product's variant rows in line with the `variants` array of its marketplace object.
 * Every variant is first made inactive, then each usable element is upserted by SKU and made
 * active again, which leaves the unlisted ones inactive without deleting them. The helpers read
 * members leniently, trying several key spellings and passing over values of the wrong type. An
 * error part way leaves the earlier changes to be undone by the caller's transaction.
 */
#include "catalog/item_variants.h"

#include <limits>
#include <optional>
#include <string>

#include "catalog/json_columns.h"
#include "core/money.h"
#include "core/text.h"
#include "db/connection.h"

namespace orv {
namespace {

// The member's value, the last one when the command reader saw the key twice (as stored text
// reads back); null when absent.
const Json* member(const Json& object, std::string_view key) {
  // Asked first, since the parsed object alone doesn't settle which value counts for a repeated
  // key.
  if (const Json* repeated = repeated_value(object, key)) return repeated;
  if (auto it = object.find(key); it != object.end()) return &*it;
  return nullptr;
}

// Keys are in order of preference, and a value of another type counts as absent: {"designation":
// 5, "name": "Rouge"} gives "Rouge".
std::optional<std::string> first_string(const Json& e, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (const Json* v = member(e, k); v && v->is_string()) return v->get<std::string>();
  }
  return std::nullopt;
}

// A 0 is a number and ends the search, so an explicit zero is kept and the caller's fallback
// applies only when no key holds a number.
std::optional<double> first_number(const Json& e, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (const Json* v = member(e, k); v && v->is_number()) return v->get<double>();
  }
  return std::nullopt;
}

// Ids are kept as text: 42 becomes "42" and a string stays as it is, while 4.5, a boolean or null
// gives none. The unsigned test comes before the integer one, which is also true for unsigned
// values and would read a large one as a signed number.
std::optional<std::string> remote_id_of(const Json& e) {
  const Json* v = member(e, "id");
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return std::to_string(u);
  }
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  return std::nullopt;
}

}  // namespace

Result<void> upsert_item_variants(db::Connection& conn, int64_t item_id, const Json& payload) {
  if (!payload.is_object()) return {};
  const Json* variants = member(payload, "variants");
  if (variants == nullptr || !variants->is_array()) return {};

  // Runs only once the array is known to exist: a payload without `variants` changes nothing,
  // while an empty array leaves every variant inactive.
  TRY(conn.run("UPDATE item_variants SET active=0,updated_at=datetime('now') WHERE item_id=?1", item_id));
  // A variant without a rate of its own is taxed as its product: a 0 there would sell a taxed part
  // tax-free. A missing product reads 0 and then fails on the foreign key at the first upsert.
  const double product_rate =
      TRY(conn.query_optional(
              "SELECT tax_rate FROM items WHERE id=?1", [](const db::Row& r) { return r.get<double>(0); }, item_id))
          .value_or(0.0);
  for (const Json& e : *variants) {
    if (!e.is_object()) continue;
    const Json* sku_value = member(e, "sku");
    if (sku_value == nullptr || !sku_value->is_string()) continue;
    // Trimmed before it serves as the key, so " A1 " and "A1" are one variant; when both are
    // listed, the later element overwrites the earlier.
    const std::string sku(text::trim(sku_value->get_ref<const std::string&>()));
    if (sku.empty()) continue;

    const Json* attributes = member(e, "attributes");
    const std::string attributes_text = attributes ? dump_sorted_json(*attributes) : std::string("{}");
    const std::optional<std::string> designation = first_string(e, {"designation", "name"});
    const double price = first_number(e, {"unitPriceHt", "unit_price_ht", "price"}).value_or(0.0);
    // With a product at 19, an element without a rate gets 19 and one that says 0 stays at 0.
    const double tax_rate = first_number(e, {"taxRate", "tax_rate"}).value_or(product_rate);
    const std::optional<std::string> remote_id = remote_id_of(e);
    TRY(check_amount(price, "unitPriceHt"));
    TRY(check_amount(tax_rate, "taxRate"));

    // The conflict branch updates the row in place, which is what keeps the variant's id for a
    // known SKU.
    auto written = conn.run(
        "INSERT INTO item_variants(item_id,sku,attributes_json,designation,unit_price_ht,tax_rate,active,remote_id,"
        "updated_at) VALUES(?1,?2,?3,?4,?5,?6,1,?7,datetime('now')) ON CONFLICT(item_id,sku) DO UPDATE SET "
        "attributes_json=excluded.attributes_json,designation=excluded.designation,"
        "unit_price_ht=excluded.unit_price_ht,tax_rate=excluded.tax_rate,active=1,remote_id=excluded.remote_id,"
        "updated_at=datetime('now')",
        item_id, sku, attributes_text, designation, price, tax_rate, remote_id);
    if (!written) return fail_fmt("Synchronisation de la variante {} : {}", sku, written.error());
    // Read back by key, because SQLite's last insert rowid isn't set by an upsert that ends in an
    // update.
    const int64_t variant_id =
        TRY(conn.query_value<int64_t>("SELECT id FROM item_variants WHERE item_id=?1 AND sku=?2", item_id, sku));
    // OR IGNORE passes over a stock row that already exists, so a repeated save doesn't reset its
    // quantity or average cost, while a warehouse activated since then gets its row.
    TRY(
        conn.run("INSERT OR IGNORE INTO variant_stock_items(warehouse_id,variant_id,quantity,average_cost) "
                 "SELECT id,?1,0,0 FROM warehouses WHERE status='active'",
                 variant_id));
  }
  return {};
}

}  // namespace orv
