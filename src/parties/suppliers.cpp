/*
 * Reads and writes supplier records. The reads share one column list and one row mapper. Each
 * write is split in two: the outer function checks its input without the database, then hands over
 * to an inner one that takes the lock, asks for the permission and runs the SQL. Bad input is
 * therefore reported before a missing permission is.
 */
#include "parties/suppliers.h"

#include "access/permission_gate.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {
namespace {

// A macro and not a constant, so that the list joins the neighbouring SQL literals at compile
// time. map_supplier_row reads these 17 columns by position, 0 to 16: a column added or moved here
// must be added or moved there too.
#define ORV_SUPPLIER_COLUMNS \
  "id,company_name,contact_name,address,phone,email,nif,nis,ai,rc,bank_name,bank_account,payment_terms,notes,status,created_at,updated_at"

Result<Supplier> map_supplier_row(const db::Row& r) {
  // The first column that cannot be read ends the mapping with its error; no half-filled supplier
  // is returned.
  return Supplier{
      .id = TRY(r.get<int64_t>(0)),
      .company_name = TRY(r.get<std::string>(1)),
      .contact_name = TRY(r.get<std::optional<std::string>>(2)),
      .address = TRY(r.get<std::optional<std::string>>(3)),
      .phone = TRY(r.get<std::optional<std::string>>(4)),
      .email = TRY(r.get<std::optional<std::string>>(5)),
      .nif = TRY(r.get<std::optional<std::string>>(6)),
      .nis = TRY(r.get<std::optional<std::string>>(7)),
      .ai = TRY(r.get<std::optional<std::string>>(8)),
      .rc = TRY(r.get<std::optional<std::string>>(9)),
      .bank_name = TRY(r.get<std::optional<std::string>>(10)),
      .bank_account = TRY(r.get<std::optional<std::string>>(11)),
      .payment_terms = TRY(r.get<std::optional<std::string>>(12)),
      .notes = TRY(r.get<std::optional<std::string>>(13)),
      .status = TRY(r.get<std::string>(14)),
      .created_at = TRY(r.get<std::string>(15)),
      .updated_at = TRY(r.get<std::string>(16)),
  };
}

// A name made only of spaces is refused as well, because the writes trim it and would store an
// empty name.
Result<void> check_company_name(const SupplierInput& in) {
  if (text::is_blank(in.company_name)) return fail("La raison sociale du fournisseur est obligatoire.");
  return {};
}

}  // namespace

Result<std::vector<Supplier>> list_suppliers(DbState& db, bool include_inactive) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "suppliers.view"));
  // Both choices are string literals, so the view stays valid after this statement. NOCASE sorts
  // "abc" next to "ABC" instead of after "Z".
  const std::string_view sql =
      include_inactive ? "SELECT " ORV_SUPPLIER_COLUMNS " FROM suppliers ORDER BY company_name COLLATE NOCASE"
                       : "SELECT " ORV_SUPPLIER_COLUMNS
                         " FROM suppliers WHERE status='active' ORDER BY company_name COLLATE NOCASE";
  return TRY_PREFIX("Lecture fournisseurs", conn->query_all(sql, map_supplier_row));
}

Result<Supplier> get_supplier(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "suppliers.view"));
  return TRY_PREFIX("Fournisseur introuvable",
                    conn->query_one("SELECT " ORV_SUPPLIER_COLUMNS " FROM suppliers WHERE id=?1", map_supplier_row, id));
}

Result<int64_t> create_supplier(DbState& db, SupplierInput input) {
  // Only the company name is checked; the other twelve fields go to the insert as they came.
  TRY(check_company_name(input));
  return insert_supplier(db, input);
}

Result<void> update_supplier(DbState& db, int64_t id, SupplierInput input) {
  TRY(check_company_name(input));
  return update_supplier_row(db, id, input);
}

Result<void> set_supplier_status(DbState& db, int64_t id, std::string status) {
  // The comparison is exact because list_suppliers filters on 'active' in the same spelling: a
  // stored "Active" would drop out of the default list.
  if (status != "active" && status != "inactive") return fail("Statut fournisseur invalide.");
  return update_supplier_status(db, id, status);
}

Result<int64_t> insert_supplier(DbState& db, const SupplierInput& in) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "suppliers.create"));
  // Status and both timestamps are not named here, so the table fills them in. The thirteen values
  // are bound by position and must keep the order of the column list.
  return TRY_PREFIX("Création fournisseur",
                    conn->insert("INSERT INTO suppliers(company_name,contact_name,address,phone,email,nif,nis,ai,rc,"
                                 "bank_name,bank_account,payment_terms,notes) "
                                 "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
                                 text::trim(in.company_name), in.contact_name, in.address, in.phone, in.email, in.nif,
                                 in.nis, in.ai, in.rc, in.bank_name, in.bank_account, in.payment_terms, in.notes));
}

Result<void> update_supplier_row(DbState& db, int64_t id, const SupplierInput& in) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "suppliers.edit"));
  // The id comes last, as ?14, after the thirteen input fields. updated_at is set by the statement
  // itself, in UTC, as datetime('now') gives it.
  TRY_PREFIX("Modification fournisseur",
             conn->run("UPDATE suppliers SET company_name=?1,contact_name=?2,address=?3,phone=?4,email=?5,nif=?6,"
                       "nis=?7,ai=?8,rc=?9,bank_name=?10,bank_account=?11,payment_terms=?12,notes=?13,"
                       "updated_at=datetime('now') WHERE id=?14",
                       text::trim(in.company_name), in.contact_name, in.address, in.phone, in.email, in.nif, in.nis,
                       in.ai, in.rc, in.bank_name, in.bank_account, in.payment_terms, in.notes, id));
  return {};
}

Result<void> update_supplier_status(DbState& db, int64_t id, std::string_view status) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "suppliers.edit"));
  // Touches the status and the timestamp alone, so making a supplier inactive and active again
  // keeps its other details.
  TRY_PREFIX("Statut fournisseur",
             conn->run("UPDATE suppliers SET status=?1,updated_at=datetime('now') WHERE id=?2", status, id));
  return {};
}

}  // namespace orv
