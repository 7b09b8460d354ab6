/*
 * Reads and rewrites the single company row, the one with id 1. Both entry points take the
 * database lock first and hold the connection until they return; the write then checks a
 * permission on that connection before touching the table. Reading turns the row into a record by
 * column position, and writing binds the input by parameter position, so the SQL texts and the C++
 * lists beside them must change together.
 */
#include "parties/company.h"

#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {
namespace {

// Indexes 0 to 17 follow the SELECT in get_company. Neighbouring optional texts share one type, so
// a swap such as nin (6) with nif (7) would compile and put each value in the other's field.
Result<Company> map_company_row(const db::Row& r) {
  return Company{
      .id = TRY(r.get<int64_t>(0)),
      .name = TRY(r.get<std::string>(1)),
      .contact_name = TRY(r.get<std::optional<std::string>>(2)),
      .address = TRY(r.get<std::optional<std::string>>(3)),
      .phone = TRY(r.get<std::optional<std::string>>(4)),
      .email = TRY(r.get<std::optional<std::string>>(5)),
      .nin = TRY(r.get<std::optional<std::string>>(6)),
      .nif = TRY(r.get<std::optional<std::string>>(7)),
      .nis = TRY(r.get<std::optional<std::string>>(8)),
      .ai = TRY(r.get<std::optional<std::string>>(9)),
      .rc = TRY(r.get<std::optional<std::string>>(10)),
      .fiscal_regime = TRY(r.get<std::string>(11)),
      .logo_path = TRY(r.get<std::optional<std::string>>(12)),
      .bank_name = TRY(r.get<std::optional<std::string>>(13)),
      .bank_rib = TRY(r.get<std::optional<std::string>>(14)),
      .bank_iban = TRY(r.get<std::optional<std::string>>(15)),
      .cnas_number = TRY(r.get<std::optional<std::string>>(16)),
      .currency_code = TRY(r.get<std::string>(17)),
  };
}

}  // namespace

Result<Company> get_company(DbState& db) {
  auto conn = TRY(db.lock());
  return TRY_PREFIX("Lecture entreprise",
                    conn->query_one("SELECT id, name, contact_name, address, phone, email, nin, nif, nis, ai, rc, "
                                    "fiscal_regime, logo_path, bank_name, bank_rib, bank_iban, cnas_number, "
                                    "currency_code FROM company WHERE id = 1",
                                    map_company_row));
}

// The arguments after the SQL fill ?1 to ?17 in order: fiscal_regime is the eleventh, hence ?11.
// The id is written into the statement, since the input carries none.
Result<void> update_company(DbState& db, CompanyInput in) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "settings.edit"));
  // Values go in as typed: the settings screen owns their format, and the table's CHECK is the
  // one rule on the fiscal regime.
  TRY_PREFIX("Modification entreprise",
             conn->run("UPDATE company SET name = ?1, contact_name = ?2, address = ?3, phone = ?4, email = ?5, "
                       "nin = ?6, nif = ?7, nis = ?8, ai = ?9, rc = ?10, fiscal_regime = ?11, logo_path = ?12, "
                       "bank_name = ?13, bank_rib = ?14, bank_iban = ?15, cnas_number = ?16, currency_code = ?17, "
                       "updated_at = datetime('now') WHERE id = 1",
                       in.name, in.contact_name, in.address, in.phone, in.email, in.nin, in.nif, in.nis, in.ai, in.rc,
                       in.fiscal_regime, in.logo_path, in.bank_name, in.bank_rib, in.bank_iban, in.cnas_number,
                       in.currency_code));
  return {};
}

}  // namespace orv
