// Client and supplier records.
#include "db/connection.h"
#include "marketplace/sync/pulled_writes.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/remote_customers.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sync/server_record_frame.h"

namespace orv::pulled {
namespace {

constexpr std::string_view kArchiveClientSql = "UPDATE clients SET archived_at=datetime('now') WHERE id=?1";
constexpr std::string_view kDeleteSupplierSql = "DELETE FROM suppliers WHERE id=?1";
constexpr std::string_view kUpsertSupplierSql =
    "INSERT INTO suppliers(id, company_name, contact_name, address, phone, email, nif, nis, ai, rc, bank_name, "
    "bank_account, payment_terms, notes, status) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15) ON CONFLICT(id) DO UPDATE SET company_name=excluded.company_name, contact_name=excluded.contact_name, "
    "address=excluded.address, phone=excluded.phone, email=excluded.email, nif=excluded.nif, nis=excluded.nis, "
    "ai=excluded.ai, rc=excluded.rc, bank_name=excluded.bank_name, bank_account=excluded.bank_account, "
    "payment_terms=excluded.payment_terms, notes=excluded.notes, status=excluded.status, updated_at=datetime('now')";

// The value under the first of `keys` that is present, whatever it holds; null without any.
Json first_present(const Json& payload, std::initializer_list<std::string_view> keys, Json fallback) {
  for (std::string_view k : keys) {
    if (const Json* v = json_member(payload, k)) return *v;
  }
  return fallback;
}

// The one customer the merge receives for a client record.
Json customer_of(const ServerRecord& r) {
  const Json& p = r.payload;
  Json c = Json::object();
  c["remote_id"] =
      text_member(r.record, "remote_id").or_else([&] { return text_member(p, "remoteId"); }).value_or(r.identifier);
  c["remote_source"] =
      text_member(p, "remoteSource").or_else([&] { return text_member(p, "remote_source"); }).value_or("marketplace");
  c["external_key"] = first_present(p, {"externalKey", "external_key"}, nullptr);
  c["name"] = first_present(p, {"contactName", "companyName"}, "Client");
  for (std::string_view key : {"companyName", "contactName", "email", "phone", "nif", "rc", "address"}) {
    c[std::string(key)] = first_present(p, {key}, nullptr);
  }
  return c;
}

}  // namespace

Result<void> apply_client_record(db::Connection& conn, const ServerRecord& r) {
  if (r.deleted) {
    // An ordinary update of the client: its triggers queue it like a local change.
    TRY(run_cached(conn, kArchiveClientSql, r.local_id));
    return {};
  }
  // A value of another form would put a default name or nothing over the stored one.
  if (!r.payload.is_object()) return fail("le contenu du client n'est pas un objet JSON");
  TRY(require_texts(r.payload, {"companyName", "contactName", "email", "phone", "nif", "rc", "address", "externalKey",
                                "external_key", "remoteId", "remoteSource", "remote_source"}));
  Json one = Json::array();
  one.push_back(customer_of(r));
  // The merge writes a client only when none of its own changes waits, and ends by deleting the
  // waiting entries of the client it wrote, so whatever the triggers would queue meanwhile is gone
  // again. With the outbox off they do not scan the whole queue at each of the merge's writes.
  TRY(set_suppress_outbox(conn, true));
  Result<void> merged = merge_remote_customer(conn, one);
  Result<void> restored = set_suppress_outbox(conn, false);
  if (!merged) return merged;
  return restored;
}

Result<void> apply_supplier_record(db::Connection& conn, const ServerRecord& r) {
  if (r.deleted) {
    TRY(run_cached(conn, kDeleteSupplierSql, r.local_id));
  } else {
    const Json& p = r.payload;
    TRY(run_cached(conn, kUpsertSupplierSql, r.local_id, text_member(p, "companyName").value_or("Fournisseur"),
                   text_member(p, "contactName"), text_member(p, "address"), text_member(p, "phone"),
                   text_member(p, "email"), text_member(p, "nif"), text_member(p, "nis"), text_member(p, "ai"),
                   text_member(p, "rc"), text_member(p, "bankName"), text_member(p, "bankAccount"),
                   text_member(p, "paymentTerms"), text_member(p, "notes"),
                   text_member(p, "status").value_or("active")));
  }
  return close_server_record(conn, "supplier", r);
}

}  // namespace orv::pulled
