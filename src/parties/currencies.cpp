/*
 * Reads and writes the currency table. A write passes through two functions: create_currency
 * normalises and checks its texts without touching the database, then upsert_currency takes the
 * lock, asks for the permission and stores the row. The lock comes before the permission because
 * the gate works on the locked connection.
 */
#include "parties/currencies.h"

#include "access/permission_gate.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {
namespace {

Result<Currency> map_currency_row(const db::Row& r) {
  // Columns are read by position, so this order must follow the SELECT in list_currencies.
  return Currency{.code = TRY(r.get<std::string>(0)),
                  .name = TRY(r.get<std::string>(1)),
                  .symbol = TRY(r.get<std::string>(2)),
                  .is_default = TRY(r.get<int64_t>(3)) != 0};
}

}  // namespace

Result<std::vector<Currency>> list_currencies(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "invoices.view"));
  auto st = TRY_PREFIX("Préparation devises",
                       conn->prepare("SELECT code,name,symbol,is_default FROM currencies ORDER BY is_default DESC, name"));
  std::vector<Currency> out;
  while (TRY_PREFIX("Lecture devises", st.step())) {
    out.push_back(TRY_PREFIX("Lecture devises", map_currency_row(st.row())));
  }
  return out;
}

Result<void> create_currency(DbState& db, std::string code, std::string name, std::string symbol) {
  // Lengths are in UTF-8 bytes, after case mapping: "ßa" becomes "SSA", three bytes.
  const std::string normalised = text::to_upper(text::trim(code));
  // The size is taken after trimming: " eur " counts as 3 and passes, "eu " counts as 2 and is
  // refused.
  if (normalised.size() < 3 || normalised.size() > 5 || text::is_blank(name) || text::is_blank(symbol)) {
    return fail("Code, nom et symbole de devise obligatoires.");
  }
  return upsert_currency(db, normalised, name, symbol);
}

Result<void> upsert_currency(DbState& db, std::string_view code, std::string_view name, std::string_view symbol) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "settings.edit"));
  // A new row gets is_default 0, so adding a currency cannot create a second default.
  TRY_PREFIX("Création devise",
             conn->run("INSERT INTO currencies(code,name,symbol,is_default) VALUES (?1,?2,?3,0) "
                       "ON CONFLICT(code) DO UPDATE SET name=excluded.name,symbol=excluded.symbol",
                       code, text::trim(name), text::trim(symbol)));
  return {};
}

}  // namespace orv
