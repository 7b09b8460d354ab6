#include "marketplace/sync/remote_products.h"

#include <optional>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "catalog/item_variants.h"
#include "db/connection.h"
#include "marketplace/outbox/outbox_payload.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/pulled_writes.h"
#include "marketplace/sync/conflict_resolution.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sync/restored_twins.h"

namespace orv {
namespace {

using pulled::integer_member;
using pulled::number_member;
using pulled::text_member;

constexpr std::string_view kNoIdError = "Produit distant sans id";
constexpr std::string_view kNoEngineWarning = "Aucun moteur officiel reçu du référentiel serveur";

// The item's own vehicle columns, from the first compatibility the server lists.
struct VehicleColumns {
  std::optional<int64_t> make_id;
  std::optional<int64_t> model_id;
  std::optional<std::string> model;
  std::optional<int64_t> engine_id;
  std::optional<int64_t> fuel_type_id;
  std::optional<int64_t> year_from;
  std::optional<int64_t> year_to;
  std::optional<std::string> fuel;
  std::optional<std::string> engine;
  std::optional<std::string> displacement;
};

struct RemoteProduct {
  std::string remote_id;
  std::string designation;
  std::string reference;
  std::optional<std::string> description;
  double unit_price = 0;
  double purchase_cost = 0;
  double current_stock = 0;
  std::string unit;
  std::optional<int64_t> category_id;
  std::optional<std::string> category_name;
  std::string related_category_ids;
  bool has_related_categories = false;
  std::optional<int64_t> brand_id;
  std::optional<int64_t> part_brand_id;
  std::optional<std::string> brand_name;
  double discount = 0;
  std::string discount_type;
  double weight = 0;
  double min_qty = 1;
  std::optional<std::string> barcode;
  std::optional<std::string> tags;
  std::optional<int64_t> part_catalog_item_id;
  std::optional<int64_t> seller_part_name_id;
  std::optional<int64_t> remote_version;
  std::optional<std::string> updated_at;
  std::string marketplace_json;
  bool marketplace_has_variants = false;
  bool published = false;
  VehicleColumns vehicle;
  const Json* compatibilities = nullptr;  // the array, when the server sent one
};

// `key` of the object under `outer`, when it is a text ("category": {"name": …}).
std::optional<std::string> nested_name(const Json& product, std::string_view outer) {
  const Json* o = json_member(product, outer);
  return o == nullptr ? std::nullopt : text_member(*o, "name");
}

// A publication flag: a boolean, or an integer that is true when not zero.
std::optional<bool> flag_of(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (auto n = json_i64(*v)) return *n != 0;
  return std::nullopt;
}

bool published_of(const Json& product) {
  const Json* marketplace = json_member(product, "marketplace");
  const Json* publication = marketplace == nullptr ? nullptr : json_member(*marketplace, "publication");
  if (auto f = flag_of(publication == nullptr ? nullptr : json_member(*publication, "published"))) return *f;
  return flag_of(json_member(product, "published")).value_or(false);
}

// A present value (null included) as its compact text with sorted keys; `absent` otherwise.
std::string stored_json(const Json* v, std::string_view absent) {
  return v == nullptr ? std::string(absent) : sorted_json_text(*v);
}

VehicleColumns vehicle_of(const Json* compatibilities) {
  VehicleColumns v;
  if (compatibilities == nullptr || compatibilities->empty()) return v;
  const Json& first = compatibilities->front();
  v.make_id = integer_member(first, "vehicle_make_id");
  v.model_id = integer_member(first, "vehicle_model_id");
  v.model = text_member(first, "vehicle_model");
  v.engine_id = integer_member(first, "vehicle_engine_id");
  v.fuel_type_id = integer_member(first, "fuel_type_id");
  v.year_from = integer_member(first, "year_from");
  v.year_to = integer_member(first, "year_to");
  v.fuel = text_member(first, "fuel");
  v.engine = text_member(first, "engine");
  v.displacement = text_member(first, "displacement");
  return v;
}

// Every value that overwrites a stored one must have its form (a number may come as a decimal
// text); a wrong one fails the product, which is then skipped with its stored values kept.
Result<RemoteProduct> read_product(const Json& product, int64_t id) {
  using pulled::strict_integer;
  using pulled::strict_number;
  using pulled::strict_text;
  RemoteProduct p;
  p.remote_id = std::to_string(id);
  p.designation = TRY(strict_text(product, "name")).value_or("Produit Miravex");
  p.reference = TRY(strict_text(product, "slug")).value_or("");
  p.description = TRY(strict_text(product, "description"));
  p.unit_price = TRY(strict_number(product, "unit_price")).value_or(0);
  p.purchase_cost = TRY(strict_number(product, "purchase_price")).value_or(0);
  p.current_stock = TRY(strict_number(product, "current_stock")).value_or(0);
  p.unit = TRY(strict_text(product, "unit")).value_or("u");
  p.category_id = TRY(strict_integer(product, "category_id"));
  const auto category_name = TRY(strict_text(product, "category_name"));
  p.category_name = nested_name(product, "category").or_else([&] { return category_name; });
  const Json* related = json_member(product, "related_category_ids");
  p.related_category_ids = stored_json(related, "[]");
  p.has_related_categories = related != nullptr && related->is_array() && !related->empty();
  p.brand_id = TRY(strict_integer(product, "brand_id"));
  p.part_brand_id = TRY(strict_integer(product, "part_brand_id"));
  if (!p.part_brand_id) p.part_brand_id = p.brand_id;
  const auto part_brand_name = TRY(strict_text(product, "part_brand_name"));
  p.brand_name = nested_name(product, "part_brand").or_else([&] { return part_brand_name; });
  p.discount = TRY(strict_number(product, "discount")).value_or(0);
  p.discount_type = TRY(strict_text(product, "discount_type")).value_or("flat");
  p.weight = TRY(strict_number(product, "weight")).value_or(0);
  p.min_qty = TRY(strict_number(product, "min_qty")).value_or(1);
  p.barcode = TRY(strict_text(product, "barcode"));
  p.tags = TRY(strict_text(product, "tags"));
  p.part_catalog_item_id = TRY(strict_integer(product, "part_catalog_item_id"));
  p.seller_part_name_id = TRY(strict_integer(product, "seller_part_name_id"));
  p.remote_version = TRY(strict_integer(product, "remote_version"));
  p.updated_at = TRY(strict_text(product, "updated_at"));
  const Json* marketplace = json_member(product, "marketplace");
  p.marketplace_json = stored_json(marketplace, "{}");
  p.marketplace_has_variants = marketplace != nullptr && json_member(*marketplace, "variants") != nullptr;
  p.published = published_of(product);
  if (const Json* c = json_member(product, "vehicle_compatibilities"); c != nullptr && c->is_array())
    p.compatibilities = c;
  p.vehicle = vehicle_of(p.compatibilities);
  return p;
}

constexpr std::string_view kWaitingItemsSql =
    "SELECT DISTINCT local_id FROM sync_queue WHERE entity_type='item' AND status IN ('pending','failed')";
// For a pull, an entry whose echo has been pulled is no change waiting (a restored file's entry that
// the replaced file sent, or a push whose reply was lost): the server took it before what it gives
// now.
constexpr std::string_view kWaitingUnechoedItemsSql =
    "SELECT DISTINCT q.local_id FROM sync_queue q WHERE q.entity_type='item' AND q.status IN ('pending','failed') "
    "AND NOT EXISTS(SELECT 1 FROM sync_sent_ids s WHERE s.sync_id=q.sync_id AND s.echo_pulled=1)";
constexpr std::string_view kConflictItemsSql =
    "SELECT DISTINCT local_id FROM sync_conflicts WHERE entity_type='item' AND status='open'";
constexpr std::string_view kRefreshConflictSql = "UPDATE sync_conflicts SET server_json=?2 WHERE id=?1";
constexpr std::string_view kMappedItemSql =
    "SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id=?1";
constexpr std::string_view kBaselineSql = "SELECT remote_version, remote_updated_at FROM items WHERE id=?1";
constexpr std::string_view kOpenConflictSql =
    "INSERT INTO sync_conflicts(entity_type, local_id, local_json, server_json, status) "
    "SELECT 'item', ?1, ?2, ?3, 'open' WHERE NOT EXISTS "
    "(SELECT 1 FROM sync_conflicts WHERE entity_type='item' AND local_id=?1 AND status='open')";
constexpr std::string_view kUpdateItemSql =
    "UPDATE items SET reference=?1, designation=?2, description=?3, unit_price_ht=?4, unit=?5, purchase_cost=?6, "
    "category_name=?7, category_id=?8, related_category_ids=?9, brand_name=?10, brand_id=?11, part_brand_id=?12, "
    "vehicle_make_id=?13, discount=?14, discount_type=?15, weight=?16, min_qty=?17, barcode=?18, tags=?19, "
    "vehicle_model_id=?20, vehicle_model=?21, vehicle_engine_id=?22, fuel_type_id=?23, year_from=?24, year_to=?25, "
    "vehicle_fuel=?26, vehicle_engine=?27, vehicle_displacement=?28, part_catalog_item_id=?29, "
    "seller_part_name_id=?30, updated_at=datetime('now') WHERE id=?31";
constexpr std::string_view kInsertItemSql =
    "INSERT INTO items(reference, designation, description, unit_price_ht, unit, tax_rate, purchase_cost, "
    "category_name, category_id, related_category_ids, brand_name, brand_id, part_brand_id, vehicle_make_id, "
    "discount, discount_type, weight, min_qty, barcode, tags, vehicle_model_id, vehicle_model, vehicle_engine_id, "
    "fuel_type_id, year_from, year_to, vehicle_fuel, vehicle_engine, vehicle_displacement, part_catalog_item_id, "
    "seller_part_name_id, remote_public_stock) VALUES(?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31)";
constexpr std::string_view kDropStaleMappingSql =
    "DELETE FROM remote_mappings WHERE entity_type='item' AND local_id=?1";
constexpr std::string_view kServerStateSql =
    "UPDATE items SET published=?1, remote_public_stock=?2, remote_version=?3, remote_updated_at=?4, "
    "marketplace_json=?5, last_synced_at=datetime('now') WHERE id=?6";
constexpr std::string_view kDefaultPriceCountSql = "SELECT COUNT(*) FROM item_prices WHERE item_id=?1 AND is_default=1";
constexpr std::string_view kInsertDefaultPriceSql =
    "INSERT INTO item_prices(item_id, label, amount, currency_code, is_default) VALUES(?1, 'par défaut', ?2, 'DZD', 1)";
constexpr std::string_view kUpdateDefaultPriceSql =
    "UPDATE item_prices SET amount=?1, updated_at=datetime('now') WHERE item_id=?2 AND is_default=1";
constexpr std::string_view kClearCompatibilitiesSql = "DELETE FROM item_vehicle_compatibilities WHERE item_id=?1";
constexpr std::string_view kInsertCompatibilitySql =
    "INSERT INTO item_vehicle_compatibilities(item_id, remote_id, vehicle_make_id, vehicle_model_id, "
    "vehicle_engine_id, seller_vehicle_engine_suggestion_id, fuel_type_id, year_from, year_to, notes, "
    "remote_version, remote_updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

// The items whose own changes still wait to be pushed, read once per list: nothing written under
// a list queues anything (the outbox is off), so the set holds for the whole of it.
// For a pull, an item whose conflict is open waits as well: its local side is still to be
// decided by the user, and the server's newer versions only refresh the conflict; an entry whose
// echo has been pulled does not. Nor does a conflict whose local side is a deletion the server has
// taken since (its echo pulled, in the same page as what comes now): what comes is past it.
Result<std::unordered_set<int64_t>> waiting_item_ids(db::Connection& conn, bool open_conflicts_wait) {
  std::unordered_set<int64_t> ids;
  auto st = TRY(conn.prepare(open_conflicts_wait ? kWaitingUnechoedItemsSql : kWaitingItemsSql));
  while (TRY(st.step())) ids.insert(TRY(st.row().get<int64_t>(0)));
  if (open_conflicts_wait) {
    auto c = TRY(conn.prepare(kConflictItemsSql));
    while (TRY(c.step())) {
      const int64_t id = TRY(c.row().get<int64_t>(0));
      if (!TRY(pulled::deletion_taken(conn, "item", id))) ids.insert(id);
    }
  }
  return ids;
}

struct StoredBase {
  std::optional<int64_t> version;
  std::optional<std::string> updated_at;
};

// Nothing when the item's row is gone (deleted here, its deletion still to reach the server).
Result<std::optional<StoredBase>> stored_base(db::Connection& conn, int64_t item_id) {
  auto st = TRY(conn.cached(kBaselineSql));
  TRY(st->bind(item_id));
  if (!TRY(st->step())) return std::optional<StoredBase>{};
  return StoredBase{TRY(st->row().get<std::optional<int64_t>>(0)), TRY(st->row().get<std::optional<std::string>>(1))};
}

// True when the server's copy is the one the item was last synchronised with: both versions and
// both time stamps present and equal (the stamps as texts). A deleted item has no such copy.
Result<bool> server_copy_unchanged(db::Connection& conn, int64_t item_id, const RemoteProduct& p) {
  const auto base = TRY(stored_base(conn, item_id));
  return base && p.remote_version && base->version && *p.remote_version == *base->version && p.updated_at &&
         base->updated_at && *p.updated_at == *base->updated_at;
}

// An open conflict of the item takes the product as its server side unless the one it holds is
// newer; otherwise a conflict is opened with the item's local version.
Result<void> record_item_conflict(db::Connection& conn, int64_t item_id, const Json& product, const RemoteProduct& p) {
  const auto open = TRY(open_item_conflict(conn, item_id));
  if (open) {
    auto recorded = parse_json(open->server_json);
    const auto recorded_version = recorded ? recorded_server_base(*recorded).version : std::nullopt;
    if (!recorded_version || !p.remote_version || *p.remote_version >= *recorded_version)
      TRY(pulled::run_cached(conn, kRefreshConflictSql, open->id, sorted_json_text(product)));
    return {};
  }
  // A product deleted here has its deletion as the local side.
  const std::string local = TRY(stored_base(conn, item_id))
                                ? TRY(build_outbox_payload(conn, "item", item_id, "upsert")).dump()
                                : std::string(R"({"operation":"delete"})");
  TRY(pulled::run_cached(conn, kOpenConflictSql, item_id, local, sorted_json_text(product)));
  return {};
}

// The update and the insert bind the same thirty product values as ?1 to ?30, in the same
// order; ?31 is the item's id for the one, the public stock for the other.
template <class Last>
Result<int64_t> write_item_row(db::Connection& conn, std::string_view sql, const RemoteProduct& p, const Last& last) {
  const VehicleColumns& v = p.vehicle;
  return pulled::run_cached(conn, sql, p.reference, p.designation, p.description, p.unit_price, p.unit, p.purchase_cost,
                            p.category_name, p.category_id, p.related_category_ids, p.brand_name, p.brand_id,
                            p.part_brand_id, v.make_id, p.discount, p.discount_type, p.weight, p.min_qty, p.barcode,
                            p.tags, v.model_id, v.model, v.engine_id, v.fuel_type_id, v.year_from, v.year_to, v.fuel,
                            v.engine, v.displacement, p.part_catalog_item_id, p.seller_part_name_id, last);
}

// Whether a row was there to update: a mapped item may have been deleted here.
Result<bool> update_item_row(db::Connection& conn, int64_t item_id, const RemoteProduct& p) {
  return TRY(write_item_row(conn, kUpdateItemSql, p, item_id)) > 0;
}

Result<int64_t> insert_item_row(db::Connection& conn, const RemoteProduct& p) {
  TRY(write_item_row(conn, kInsertItemSql, p, p.current_stock));
  const int64_t id = conn.last_insert_rowid();
  TRY(query_remote_mapping(conn, "item", id, p.remote_id));
  return id;
}

// Everything after the row itself: server state, variants, default price, compatibilities.
Result<void> write_item_details(db::Connection& conn, int64_t item_id, const RemoteProduct& p,
                                CatalogRelationReport& relations) {
  TRY(pulled::run_cached(conn, kServerStateSql, p.published ? 1 : 0, p.current_stock, p.remote_version, p.updated_at,
                         p.marketplace_json, item_id));
  // Without a `variants` key the variants are left alone, so the stored text is only read back
  // when it can change them.
  if (p.marketplace_has_variants) {
    auto stored = parse_json(p.marketplace_json);
    TRY(upsert_item_variants(conn, item_id, stored ? *stored : Json::object()));
  }

  const int64_t defaults = TRY(pulled::optional_value_cached<int64_t>(conn, kDefaultPriceCountSql, item_id)).value_or(0);
  if (defaults == 0) {
    TRY(pulled::run_cached(conn, kInsertDefaultPriceSql, item_id, p.unit_price));
  } else {
    TRY(pulled::run_cached(conn, kUpdateDefaultPriceSql, p.unit_price, item_id));
  }

  TRY(pulled::run_cached(conn, kClearCompatibilitiesSql, item_id));
  if (p.compatibilities != nullptr) {
    for (const Json& c : *p.compatibilities) {
      ++relations.compatibilities_applied;
      const auto fuel_type = integer_member(c, "fuel_type_id");
      const auto engine = integer_member(c, "vehicle_engine_id");
      if (fuel_type) ++relations.fuel_types_applied;
      if (engine) ++relations.engines_applied;
      const auto remote = integer_member(c, "id");
      TRY(pulled::run_cached(conn, kInsertCompatibilitySql, item_id,
                             remote ? std::optional<std::string>(std::to_string(*remote)) : std::nullopt,
                             integer_member(c, "vehicle_make_id"), integer_member(c, "vehicle_model_id"), engine,
                             integer_member(c, "seller_vehicle_engine_suggestion_id"), fuel_type,
                             integer_member(c, "year_from"), integer_member(c, "year_to"), text_member(c, "notes"),
                             integer_member(c, "remote_version"), text_member(c, "updated_at")));
    }
  }
  ++relations.prices_applied;
  return {};
}

}  // namespace

namespace {

enum class Outcome { kept, conflict, updated, inserted };

Result<Outcome> upsert_one_product(db::Connection& conn, const RemoteProduct& p,
                                   const std::unordered_set<int64_t>& waiting, const Json& product,
                                   CatalogRelationReport& relations, bool from_pull) {
  std::optional<int64_t> item_id = TRY(pulled::optional_value_cached<int64_t>(conn, kMappedItemSql, p.remote_id));
  bool still_waits = item_id && waiting.contains(*item_id);
  if (!item_id && from_pull) {
    // A restored file's waiting product that the server holds under another push of it.
    if (auto twin = TRY(restored_twin_item(conn, p.reference))) {
      still_waits = TRY(settle_restored_twin(conn, "item", *twin));
      TRY(link_new_item(conn, *twin, p.remote_id));
      item_id = twin;
    }
  }
  if (still_waits) {
    // A local change waits: the item keeps it until it is pushed; a newer server version makes
    // it a conflict (for a row deleted here, with its deletion).
    if (!TRY(server_copy_unchanged(conn, *item_id, p))) {
      TRY(record_item_conflict(conn, *item_id, product, p));
      return Outcome::conflict;
    }
    return Outcome::kept;
  }
  if (item_id && from_pull && p.remote_version) {
    // A page delivered again, or late, never takes an item back to an older server version.
    auto base = stored_base(conn, *item_id);
    if (base && *base && (*base)->version && *p.remote_version < *(*base)->version) return Outcome::kept;
  }
  // An entry of the item whose echo has been pulled is not sent again over this later version.
  if (item_id && from_pull) TRY(pulled::run_cached(conn, pulled::kSettleEchoedEntriesSql, "item", *item_id));
  if (item_id && !TRY(update_item_row(conn, *item_id, p))) {
    // The mapped row is gone and nothing of it waits (its deletion was settled otherwise): the
    // identifier is free again, as after an acknowledged deletion, and the product is new. A
    // conflict of the deletion is settled by it.
    TRY(pulled::run_cached(conn, kDropStaleMappingSql, *item_id));
    if (from_pull) TRY(pulled::run_cached(conn, pulled::kCloseConflictAsServerSql, "item", *item_id));
    item_id.reset();
  }
  const Outcome outcome = item_id ? Outcome::updated : Outcome::inserted;
  if (!item_id) item_id = TRY(insert_item_row(conn, p));
  TRY(write_item_details(conn, *item_id, p, relations));
  return outcome;
}

// With `skip_failures`, each product gets a savepoint: one the database refuses (a variant SKU
// another product holds, say) is undone and named in `errors`, and the list goes on.
Result<SyncReport> upsert_products(db::Connection& conn, const Json& products, bool from_pull) {
  const bool skip_failures = from_pull;
  SyncReport report;
  CatalogRelationReport& relations = report.relations.emplace();
  report.warnings.emplace();
  if (!products.is_array()) return report;
  report.received = products.size();
  const std::unordered_set<int64_t> waiting = TRY(waiting_item_ids(conn, from_pull));

  for (const Json& product : products) {
    const auto id = integer_member(product, "id");
    if (!id) {
      ++report.skipped;
      report.errors.emplace_back(kNoIdError);
      continue;
    }
    Result<RemoteProduct> read = read_product(product, *id);
    if (!read && !skip_failures) return fail(read.error());
    if (!read) {
      ++report.skipped;
      report.errors.push_back(fmt::format("Produit {} : {}", *id, read.error()));
      continue;
    }
    const RemoteProduct& p = *read;
    Result<Outcome> outcome = Outcome::kept;
    if (skip_failures) {
      CatalogRelationReport counted = relations;
      auto sp = TRY(db::Savepoint::begin(conn));
      if (auto finite =
              pulled::require_finite({p.unit_price, p.purchase_cost, p.discount, p.weight, p.min_qty, p.current_stock});
          !finite) {
        outcome = fail(finite.error());
      } else {
        outcome = upsert_one_product(conn, p, waiting, product, counted, from_pull);
      }
      if (!outcome) {
        ++report.skipped;
        report.errors.push_back(fmt::format("Produit {} : {}", *id, outcome.error()));
        continue;
      }
      TRY(sp.release());
      relations = counted;
    } else {
      outcome = TRY(upsert_one_product(conn, p, waiting, product, relations, from_pull));
    }
    if (p.category_id) ++relations.primary_categories_applied;
    if (p.has_related_categories) ++relations.related_categories_applied;
    if (p.part_brand_id) ++relations.part_brands_applied;
    switch (*outcome) {
      case Outcome::conflict:
        ++report.conflicts;
        [[fallthrough]];
      case Outcome::kept:
        ++report.skipped;
        break;
      case Outcome::updated:
        ++report.updated;
        break;
      case Outcome::inserted:
        ++report.inserted;
        break;
    }
  }
  return report;
}

}  // namespace

Result<SyncReport> upsert_item_from_remote(db::Connection& conn, const Json& products) {
  return upsert_products(conn, products, false);
}

Result<SyncReport> apply_pulled_products(db::Connection& conn, const Json& products) {
  TRY(set_suppress_outbox(conn, true));
  SyncReport applied = TRY(upsert_products(conn, products, true));
  TRY(set_suppress_outbox(conn, false));
  return applied;
}

Result<SyncReport> apply_remote_products(db::Connection& conn, const Json& products) {
  SyncReport report = TRY(all_or_nothing(conn, [&] { return apply_pulled_products(conn, products); }));
  if (report.relations->engines_applied == 0 && report.received != 0) report.warnings->emplace_back(kNoEngineWarning);
  return report;
}

}  // namespace orv

namespace orv {

void add_products_report(SyncReport& page, const SyncReport& slice) {
  page.received += slice.received;
  page.inserted += slice.inserted;
  page.updated += slice.updated;
  page.skipped += slice.skipped;
  page.conflicts += slice.conflicts;
  page.errors.insert(page.errors.end(), slice.errors.begin(), slice.errors.end());
  if (slice.relations) {
    CatalogRelationReport& r = page.relations ? *page.relations : page.relations.emplace();
    r.primary_categories_applied += slice.relations->primary_categories_applied;
    r.related_categories_applied += slice.relations->related_categories_applied;
    r.part_brands_applied += slice.relations->part_brands_applied;
    r.compatibilities_applied += slice.relations->compatibilities_applied;
    r.fuel_types_applied += slice.relations->fuel_types_applied;
    r.engines_applied += slice.relations->engines_applied;
    r.prices_applied += slice.relations->prices_applied;
  }
  if (!slice.warnings) return;
  std::vector<std::string>& w = page.warnings ? *page.warnings : page.warnings.emplace();
  std::erase(w, std::string(kNoEngineWarning));
  for (const std::string& warning : *slice.warnings)
    if (warning != kNoEngineWarning) w.push_back(warning);
  if (page.relations && page.relations->engines_applied == 0 && page.received != 0)
    w.emplace_back(kNoEngineWarning);
}

}  // namespace orv
