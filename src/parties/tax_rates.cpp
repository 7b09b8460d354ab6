/*
 * Lists, creates and deletes tax rates, whose quantity tiers live as JSON text in one column of
 * the rate's row. On the way in, create_tax_rate checks the values and turns the tiers into JSON
 * before insert_tax_rate takes the lock and the permission. On the way out, the row mapper turns
 * that text back into tiers.
 */
#include "parties/tax_rates.h"

#include <cmath>

#include "access/permission_gate.h"
#include "core/money.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {
namespace {

Result<TaxRate> map_tax_rate_row(const db::Row& r) {
  // The tiers are the one column whose content cannot fail the row: text that does not decode
  // becomes an empty list.
  return TaxRate{.id = TRY(r.get<int64_t>(0)),
                 .rate = TRY(r.get<double>(1)),
                 .label = TRY(r.get<std::string>(2)),
                 .tax_type = TRY(r.get<std::string>(3)),
                 .brackets = read_tax_brackets(TRY(r.get<std::string>(4))),
                 .is_default = TRY(r.get<int64_t>(5)) != 0};
}

Result<void> validate_quantity_brackets(const std::vector<TaxBracket>& brackets) {
  if (brackets.empty()) return fail("Ajoutez au moins une tranche de quantité.");
  for (const TaxBracket& b : brackets) {
    // Tiers are not compared with one another: overlaps, gaps and any order are the user's call.
    const bool bounded = within_amount_limit(b.min_quantity) && within_amount_limit(b.value) &&
                         (!b.max_quantity || within_amount_limit(*b.max_quantity));
    // Equal bounds are allowed, so a tier from 10 to 10 passes while one from 10 to 5 fails. The
    // upper bound needs no sign check, being at least the lower one. A NaN fails these comparisons
    // and is refused too.
    const bool ok =
        bounded && b.min_quantity >= 0 && b.value >= 0 && (!b.max_quantity || b.min_quantity <= *b.max_quantity);
    if (!ok) return fail("Les tranches de quantité sont invalides.");
  }
  return {};
}

}  // namespace

Result<std::string> write_tax_brackets(const std::vector<TaxBracket>& brackets) {
  // The JSON writer would turn an infinite number (a huge literal like 1e999 parses to one) into
  // null, which no longer reads back as a tier: refuse it instead of storing a broken list.
  for (const TaxBracket& b : brackets) {
    // An open-ended tier has no upper bound to test, so 0.0 stands in for it here only; the
    // encoded tier is unchanged. Tiers of a simple rate reach this loop without any earlier check.
    for (double d : {b.min_quantity, b.max_quantity.value_or(0.0), b.value}) {
      if (!std::isfinite(d)) return fail("un nombre infini ne peut pas être écrit en JSON");
    }
  }
  return dump_json(encode(brackets));
}

std::vector<TaxBracket> read_tax_brackets(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  // Text that is not JSON stops here; valid JSON of another shape stops at the decoding below.
  // Both give an empty list, which callers cannot tell from a rate stored without tiers.
  if (!parsed) return {};
  auto brackets = decode<std::vector<TaxBracket>>(*parsed);
  if (!brackets) return {};
  return std::move(*brackets);
}

Result<std::vector<TaxRate>> list_tax_rates(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "invoices.view"));
  auto st = TRY_PREFIX("Préparation TVA",
                       conn->prepare("SELECT id, rate, label, tax_type, brackets_json, is_default FROM tax_rates "
                                     "ORDER BY rate"));
  TRY_PREFIX("Exécution TVA", st.bind());
  std::vector<TaxRate> out;
  while (TRY_PREFIX("Lecture TVA", st.step())) out.push_back(TRY_PREFIX("Lecture TVA", map_tax_rate_row(st.row())));
  return out;
}

Result<int64_t> create_tax_rate(DbState& db, double rate, std::string label, std::string tax_type,
                                std::vector<TaxBracket> brackets) {
  // Both ends are accepted: 0 and 100 pass, 100.5 does not. The finite test is needed for NaN,
  // which is neither below 0 nor above 100 and would slip through the range alone.
  if (!std::isfinite(rate) || rate < 0 || rate > 100) return fail("Le taux doit être compris entre 0 et 100 %.");
  // This is a view, so label must stay alive and unchanged until the insert is done.
  const std::string_view trimmed_label = text::trim(label);
  if (trimmed_label.empty()) return fail("Le nom de la taxe est obligatoire.");
  if (tax_type != "simple" && tax_type != "quantity") return fail("Type de taxe invalide.");
  // A simple rate keeps whatever tiers it was sent, unchecked: they mean nothing for it.
  if (tax_type == "quantity") TRY(validate_quantity_brackets(brackets));
  const std::string json = TRY_PREFIX("Tranches invalides", write_tax_brackets(brackets));
  return insert_tax_rate(db, rate, trimmed_label, tax_type, json);
}

// Stores what it is given, so the checks are the caller's duty. is_default is written as 0, which
// leaves the new rate open to delete_tax_rate.
Result<int64_t> insert_tax_rate(DbState& db, double rate, std::string_view label, std::string_view tax_type,
                                std::string_view brackets_json) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "settings.edit"));
  return TRY_PREFIX("Création taux",
                    conn->insert("INSERT INTO tax_rates (rate, label, tax_type, brackets_json, is_default) "
                                 "VALUES (?1, ?2, ?3, ?4, 0)",
                                 rate, label, tax_type, brackets_json));
}

Result<void> delete_tax_rate(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "settings.edit"));
  // The flag is read under the same lock as the delete below. A failure of this read is reported
  // as a rate not found, before anything is deleted.
  const int64_t is_default =
      TRY_PREFIX("Taux introuvable", conn->query_value<int64_t>("SELECT is_default FROM tax_rates WHERE id = ?1", id));
  if (is_default != 0) return fail("Les taux système ne peuvent pas être supprimés.");
  TRY_PREFIX("Suppression taux", conn->run("DELETE FROM tax_rates WHERE id = ?1", id));
  return {};
}

}  // namespace orv
