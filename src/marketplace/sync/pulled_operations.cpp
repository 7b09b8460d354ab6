#include "marketplace/sync/pulled_operations.h"

#include <initializer_list>
#include <optional>
#include <string>

#include "db/connection.h"
#include "marketplace/sync/cached_sql.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/remote_products.h"
#include "marketplace/sync/server_records.h"

namespace orv {
namespace {

using pulled::text_member;

// The outbox row may be gone (deduplicated, purged) or carry a newer sync_id by the time the
// echo comes back; the ids kept at sending still name it.
constexpr std::string_view kEchoSql =
    "SELECT EXISTS(SELECT 1 FROM sync_sent_ids WHERE sync_id=?1) OR EXISTS(SELECT 1 FROM sync_queue WHERE sync_id=?1)";
constexpr std::string_view kNoItemIdentifier = "Opération produit sans identifiant distant";

// The server identifier of an operation: the operation's `remote_id`, else the payload's
// `remoteId`, else its `remote_id`, each only as a text.
std::optional<std::string> server_identifier(const Json& op, const Json& payload) {
  if (auto s = text_member(op, "remote_id")) return s;
  if (auto s = text_member(payload, "remoteId")) return s;
  return text_member(payload, "remote_id");
}

// The item's identifier text: the server identifier, else the payload's `id` (a text, or an
// integer in decimal), else the operation's `entity_id` text.
std::optional<std::string> item_identifier(const Json& op, const Json& payload,
                                           const std::optional<std::string>& server_id) {
  if (server_id) return server_id;
  if (const Json* id = json_member(payload, "id")) {
    if (id->is_string()) return id->get<std::string>();
    if (auto n = json_i64(*id)) return std::to_string(*n);
  }
  return text_member(op, "entity_id");
}

// The value of the first payload key present, whatever its type (a present null stays null).
Json first_present(const Json& payload, std::initializer_list<std::string_view> keys, Json fallback) {
  for (std::string_view k : keys) {
    if (const Json* v = json_member(payload, k)) return *v;
  }
  return fallback;
}

Json client_record_of(const Json& op, const Json& payload, const std::optional<std::string>& server_id) {
  Json r = Json::object();
  r["entity_type"] = "client";
  r["entity_id"] = server_id.or_else([&] { return text_member(op, "entity_id"); }).value_or("");
  r["payload"] = payload;
  r["deleted"] = false;
  return r;
}

// An item operation in the form of a catalogue product. It carries no marketplace object and an
// empty compatibility list, so applying it clears the item's publication, marketplace data and
// vehicle fields, as a product of the catalogue without them would.
Json product_of(const Json& op, const Json& payload, int64_t id) {
  Json p = Json::object();
  p["id"] = id;
  p["slug"] = first_present(payload, {"reference", "slug"}, nullptr);
  p["name"] = first_present(payload, {"designation", "name"}, "Produit");
  p["description"] = first_present(payload, {"description"}, nullptr);
  p["unit_price"] = first_present(payload, {"unitPriceHt", "unit_price"}, 0);
  p["purchase_price"] = first_present(payload, {"purchaseCost", "purchase_price"}, 0);
  p["unit"] = first_present(payload, {"unit"}, "u");
  p["category_id"] = first_present(payload, {"categoryId", "category_id"}, nullptr);
  p["category_name"] = first_present(payload, {"categoryName", "category_name"}, nullptr);
  p["related_category_ids"] = first_present(payload, {"relatedCategoryIds", "related_category_ids"}, Json::array());
  p["brand_id"] = first_present(payload, {"brandId", "brand_id"}, nullptr);
  p["brand_name"] = first_present(payload, {"brandName", "brand_name"}, nullptr);
  p["part_brand_id"] = first_present(payload, {"partBrandId", "part_brand_id"}, nullptr);
  p["discount"] = first_present(payload, {"discount"}, 0);
  p["discount_type"] = first_present(payload, {"discountType", "discount_type"}, "flat");
  p["weight"] = first_present(payload, {"weight"}, 0);
  p["min_qty"] = first_present(payload, {"minQty", "min_qty"}, 1);
  p["barcode"] = first_present(payload, {"barcode"}, nullptr);
  p["tags"] = first_present(payload, {"tags"}, nullptr);
  p["current_stock"] = first_present(payload, {"currentStock", "current_stock"}, 0);
  p["remote_version"] = first_present(payload, {"remoteVersion", "remote_version"}, nullptr);
  p["updated_at"] = first_present(op, {"updated_at", "client_updated_at"}, nullptr);
  p["vehicle_compatibilities"] = Json::array();
  return p;
}

}  // namespace

Result<PullOperationsReport> apply_pulled_operations(db::Connection& conn, const Json& operations) {
  PullOperationsReport report;
  if (!operations.is_array()) return report;
  report.received = static_cast<int64_t>(operations.size());
  static const Json kEmptyPayload = Json::object();
  Json clients = Json::array();
  Json products = Json::array();

  for (const Json& op : operations) {
    const std::string sync_id = text_member(op, "sync_id").value_or("");
    if (auto server_id = pulled::integer_member(op, "server_id")) report.server_ids.push_back(*server_id);
    if (!sync_id.empty() && TRY(pulled::value_cached<int64_t>(conn, kEchoSql, sync_id)).value_or(0) != 0) {
      ++report.skipped;  // pushed from here: the local row is already what the server holds
      continue;
    }
    const std::string entity_type = text_member(op, "entity_type").value_or("");
    const Json* payload_value = json_member(op, "payload");
    const Json& payload = payload_value != nullptr ? *payload_value : kEmptyPayload;
    const auto server_id = server_identifier(op, payload);
    if (text_member(op, "operation").value_or("upsert") == "delete") {
      ++report.skipped;
      continue;
    }
    if (entity_type == "client") {
      clients.push_back(client_record_of(op, payload, server_id));
    } else if (entity_type == "item") {
      // A text that is no whole number is no identifier either: read as 0 it would make every
      // such operation overwrite one product mapped to "0".
      const auto text = item_identifier(op, payload, server_id);
      const auto id = text ? pulled::parse_decimal_id(*text) : std::nullopt;
      if (!id) {
        report.errors.emplace_back(kNoItemIdentifier);
        continue;
      }
      products.push_back(product_of(op, payload, *id));
    } else {
      ++report.skipped;
    }
  }

  if (!clients.empty()) {
    TRY(apply_server_record(conn, clients));
    report.processed += static_cast<int64_t>(clients.size());
  }
  if (!products.empty()) {
    const SyncReport applied = TRY(apply_remote_products(conn, products));
    report.processed += static_cast<int64_t>(applied.inserted + applied.updated);
    report.skipped += static_cast<int64_t>(applied.skipped);
    report.errors.insert(report.errors.end(), applied.errors.begin(), applied.errors.end());
  }
  return report;
}

}  // namespace orv
