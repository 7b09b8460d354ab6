/*
 * Walks a list of server records in order, reads each into a ServerRecord and hands it to the
 * applier its type names in a fixed table. The appliers in turn call the helpers defined here:
 * purchasing ones resolve their references before they write, and all but the client applier end
 * with the closing step. A record that cannot be read, or whose type has no applier, is passed
 * over before anything is written for it.
 */
#include "marketplace/sync/server_records.h"

#include "db/connection.h"
#include "marketplace/sync/pulled_writes.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sync/server_record_frame.h"

namespace orv {
namespace pulled {

namespace {

constexpr std::string_view kDropWaitingSql =
    "DELETE FROM sync_queue WHERE entity_type=?1 AND local_id=?2 AND status IN ('pending','failed')";
constexpr std::string_view kSupplierMappingSql =
    "SELECT local_id FROM remote_mappings WHERE entity_type='supplier' AND remote_id=?1";

using Applier = Result<void> (*)(db::Connection&, const ServerRecord&);

struct Family {
  std::string_view entity_type;
  Applier apply;
};

constexpr Family kFamilies[] = {
    {"client", apply_client_record},
    {"supplier", apply_supplier_record},
    {"purchase_order", apply_purchase_order_record},
    {"purchase_receipt", apply_purchase_receipt_record},
    {"supplier_invoice", apply_supplier_invoice_record},
    {"supplier_payment", apply_supplier_payment_record},
};

Applier applier_of(std::string_view entity_type) {
  for (const Family& f : kFamilies) {
    if (f.entity_type == entity_type) return f.apply;
  }
  return nullptr;
}

}  // namespace

// Has to follow the applier's last write: the triggers queue entries on every write, and one
// queued after this delete would stay waiting to be pushed back.
Result<void> close_server_record(db::Connection& conn, std::string_view entity_type, const ServerRecord& r) {
  TRY(run_cached(conn, kDropWaitingSql, entity_type, r.local_id));
  TRY(query_remote_mapping(conn, entity_type, r.local_id, r.identifier));
  return {};
}

Result<std::optional<int64_t>> resolve_reference(db::Connection& conn, std::string_view lookup_sql,
                                                 std::string_view text) {
  // A lookup hit wins over the number in the text: with "12" mapped to 7 the answer is 7, without
  // a mapping it is 12. A hit below 1 gives nothing, as the text is then not tried.
  std::optional<int64_t> id = TRY(optional_value_cached<int64_t>(conn, lookup_sql, text));
  if (!id) id = parse_decimal_id(text);
  if (id && *id < 1) id.reset();
  return id;
}

Result<std::optional<int64_t>> resolve_supplier(db::Connection& conn, const Json& payload) {
  return resolve_reference(conn, kSupplierMappingSql, text_member(payload, "supplierId").value_or(""));
}

}  // namespace pulled

Result<void> apply_server_record(db::Connection& conn, const Json& records) {
  return apply_server_record(conn, records, nullptr, "records");
}

Result<void> apply_server_record(db::Connection& conn, const Json& records, std::vector<std::string>* skipped,
                                 std::string_view key) {
  if (!records.is_array()) return {};
  // ServerRecord keeps its payload by reference, so the empty object must outlive each pass of the
  // loop.
  static const Json kEmptyPayload = Json::object();
  return write_keeping_each_statement(conn, [&]() -> Result<void> {
    for (const Json& record : records) {
      auto type = pulled::text_member(record, "entity_type");
      auto identifier = pulled::text_member(record, "entity_id");
      if (!type || !identifier) continue;
      const auto local_id = pulled::parse_decimal_id(*identifier);
      if (!local_id || *local_id < 1) continue;
      const auto apply = pulled::applier_of(*type);
      if (apply == nullptr) continue;
      const Json* payload = json_member(record, "payload");
      // An entity_id of "+7" gives local_id 7 while the identifier stays "+7". The text is moved
      // out here, so the label below has to read r.identifier.
      const pulled::ServerRecord r{record, *local_id, std::move(*identifier), payload ? *payload : kEmptyPayload,
                                   pulled::true_member(record, "deleted")};
      TRY(pulled::apply_or_skip(conn, skipped, fmt::format("{} {} {}", key, *type, r.identifier),
                                [&]() -> Result<void> {
                                  // Checked inside the guarded step, ahead of the applier, so that
                                  // an unfit number counts as this record's failure before it has
                                  // written anything.
                                  TRY(pulled::require_finite_numbers(r.payload));
                                  return apply(conn, r);
                                }));
    }
    return {};
  });
}

}  // namespace orv
