// Client and supplier payloads: the party's identity and contact fields as stored.
#include "marketplace/outbox/outbox_columns.h"

namespace orv {
namespace {

using outbox::Column;
using outbox::Kind;

// Archived and merged clients are not found: their upserts fail like a vanished client's.
constexpr std::string_view kClientSql =
    "SELECT company_name,contact_name,address,phone,email,nif,nis,ai,rc,notes,external_key,remote_id,remote_source "
    "FROM clients WHERE id=?1 AND archived_at IS NULL AND merged_into_id IS NULL";

constexpr Column kClientColumns[] = {
    {"companyName", Kind::optional_text}, {"contactName", Kind::text},          {"address", Kind::optional_text},
    {"phone", Kind::optional_text},       {"email", Kind::optional_text},       {"nif", Kind::optional_text},
    {"nis", Kind::optional_text},         {"ai", Kind::optional_text},          {"rc", Kind::optional_text},
    {"notes", Kind::optional_text},       {"externalKey", Kind::optional_text}, {"remoteId", Kind::optional_text},
    {"remoteSource", Kind::optional_text}};

// Suppliers are sent whatever their status.
constexpr std::string_view kSupplierSql =
    "SELECT company_name,contact_name,address,phone,email,nif,nis,ai,rc,bank_name,bank_account,payment_terms,notes,"
    "status FROM suppliers WHERE id=?1";

constexpr Column kSupplierColumns[] = {{"companyName", Kind::text},          {"contactName", Kind::optional_text},
                                       {"address", Kind::optional_text},     {"phone", Kind::optional_text},
                                       {"email", Kind::optional_text},       {"nif", Kind::optional_text},
                                       {"nis", Kind::optional_text},         {"ai", Kind::optional_text},
                                       {"rc", Kind::optional_text},          {"bankName", Kind::optional_text},
                                       {"bankAccount", Kind::optional_text}, {"paymentTerms", Kind::optional_text},
                                       {"notes", Kind::optional_text},       {"status", Kind::text}};

}  // namespace

Result<PayloadJson> build_client_payload(const db::Row& row) {
  PayloadJson out = TRY(outbox::object_from_row(row, kClientColumns));
  // A client that never came from elsewhere was made here; an empty source is kept as stored.
  if (out["remoteSource"].is_null()) out["remoteSource"] = "desktop";
  return out;
}

Result<PayloadJson> build_supplier_payload(const db::Row& row) {
  return outbox::object_from_row(row, kSupplierColumns);
}

namespace outbox {

Result<PayloadJson> client_entry(db::Connection& conn, int64_t id) {
  return conn.query_one(kClientSql, build_client_payload, id);
}

Result<PayloadJson> supplier_entry(db::Connection& conn, int64_t id) {
  return conn.query_one(kSupplierSql, build_supplier_payload, id);
}

}  // namespace outbox
}  // namespace orv
