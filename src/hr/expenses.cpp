#include "hr/expenses.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "access/permission_gate.h"
#include "accounting/journal_entries.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/text.h"
#include "db/db_state.h"
#include "sales/payments.h"

namespace orv {
namespace {

constexpr std::array<std::string_view, 7> kCategories{"purchase",  "salary", "consultant", "charges",
                                                      "transport", "taxes",  "other"};
constexpr std::array<std::string_view, 3> kStatuses{"draft", "unpaid", "paid"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view value) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

#define ORV_EXPENSE_COLUMNS                                                                             \
  "id, designation, reference, supplier, supplier_id, category, expense_date, due_date, payment_date, " \
  "payment_method, status, amount_ht, tax_rate, tax_amount, amount_ttc, notes, deleted_at, created_at, updated_at"

constexpr std::string_view kListLive =
    "SELECT " ORV_EXPENSE_COLUMNS " FROM expenses WHERE deleted_at IS NULL ORDER BY expense_date DESC, id DESC";
constexpr std::string_view kListTrash =
    "SELECT " ORV_EXPENSE_COLUMNS " FROM expenses WHERE deleted_at IS NOT NULL ORDER BY expense_date DESC, id DESC";
constexpr std::string_view kGetExpense = "SELECT " ORV_EXPENSE_COLUMNS " FROM expenses WHERE id = ?1";

#undef ORV_EXPENSE_COLUMNS

// Regime, input check and amounts: the same first steps for a creation and an update.
Result<ExpenseAmounts> checked_amounts(db::Connection& conn, const ExpenseInput& input) {
  const std::string regime = TRY(load_fiscal_regime(conn));
  TRY(validate_expense_input(input, regime));
  return compute_expense_amounts(input.amount_ht, input.tax_rate, regime);
}

// The figures of an expense whose entry stands (the one later saves keep) are that entry's: its
// amount, rate, date and category (the charge account) cannot change under it, nor can it go back
// to draft while its debt is in the books and may be partly paid. An expense whose entry was
// reversed is free again. Its status follows its payments: a save asks "paid" only of an expense
// that already is, and takes that status from none that its payments settle.
Result<void> check_stored_expense_edit(db::Connection& conn, int64_t id, const ExpenseInput& input,
                                       const ExpenseAmounts& amounts) {
  struct Stored {
    double amount_ht;
    double tax_rate;
    bool posted;
    std::string expense_date, category, status;
    bool has_payment;
  };
  const auto stored =
      TRY_PREFIX("Modification dépense",
                 conn.query_optional(
                     "SELECT amount_ht, tax_rate, EXISTS(SELECT 1 FROM journal_entries WHERE source_type = 'expense' "
                     "AND source_id = expenses.id AND status IN ('draft', 'posted')), expense_date, category, status, "
                     "EXISTS(SELECT 1 FROM payments WHERE document_type = 'expense' AND document_id = expenses.id "
                     "AND status = 'posted') FROM expenses WHERE id = ?1 AND deleted_at IS NULL",
                     [](const db::Row& r) -> Result<Stored> {
                       return Stored{TRY(r.get<double>(0)),      TRY(r.get<double>(1)),      TRY(r.get<int64_t>(2)) != 0,
                                     TRY(r.get<std::string>(3)), TRY(r.get<std::string>(4)), TRY(r.get<std::string>(5)),
                                     TRY(r.get<int64_t>(6)) != 0};
                     },
                     id));
  if (!stored) return {};
  if (input.status == "paid" && stored->status != "paid") return fail(std::string(kPaidThroughPayment));
  if (stored->status == "paid" && input.status != "paid" && stored->has_payment) return fail("Annulez d'abord les paiements de cette dépense.");
  if (!stored->posted) return {};
  constexpr double kSame = 1e-9;
  if (input.status == "draft" || std::fabs(stored->amount_ht - input.amount_ht) > kSame ||
      std::fabs(stored->tax_rate - amounts.tax_rate) > kSame) {
    return fail("Cette dépense est comptabilisée : son montant et son taux ne peuvent plus être modifiés.");
  }
  if (stored->expense_date != input.expense_date || stored->category != input.category) {
    return fail("Cette dépense est comptabilisée : sa date et sa catégorie ne peuvent plus être modifiées.");
  }
  return {};
}

}  // namespace

Result<std::string> load_fiscal_regime(db::Connection& conn) {
  return TRY_PREFIX("Lecture du régime fiscal",
                    conn.query_value<std::string>("SELECT fiscal_regime FROM company WHERE id = 1"));
}

Result<void> validate_expense_input(const ExpenseInput& input, std::string_view regime) {
  if (text::trim(input.designation).empty()) return fail("La désignation est obligatoire.");
  if (!one_of(kCategories, input.category)) return fail("Catégorie de dépense invalide.");
  if (!one_of(kStatuses, input.status)) return fail("État de dépense invalide.");
  if (text::trim(input.expense_date).empty()) return fail("La date de dépense est obligatoire.");
  TRY(check_calendar_date(input.expense_date, "expenseDate"));
  // A bill not yet received is no charge: dated ahead, it would sit in the books of a month to come.
  if (input.expense_date > local_date_today()) {
    return fail("La date de dépense ne peut pas être postérieure à aujourd'hui.");
  }
  if (!within_amount_limit(input.amount_ht) || input.amount_ht < 0) return fail("Le montant HT doit être positif.");
  if (!std::isfinite(input.tax_rate) || input.tax_rate < 0 || input.tax_rate > 100) {
    return fail("Le taux de TVA doit être compris entre 0 et 100 %.");
  }
  if (regime == "ifu" && input.tax_rate != 0) return fail("La TVA doit être à 0 % sous le régime IFU.");
  if (input.status == "paid" && (!input.payment_date || input.payment_date->empty())) {
    return fail("La date de paiement est obligatoire pour une dépense payée.");
  }
  return {};
}

ExpenseAmounts compute_expense_amounts(double amount_ht, double tax_rate, std::string_view regime) {
  const double rate = regime == "ifu" ? 0.0 : tax_rate;
  const CentLine line = cent_line(1, amount_ht, rate);
  return ExpenseAmounts{.amount_ht = line.ht, .tax_rate = rate, .tax_amount = line.tax, .amount_ttc = line.ttc};
}

Result<ExpenseColumns> expense_columns(const db::Row& r) {
  ExpenseColumns c;
  for (size_t i = 0; i < kExpenseColumnNames.size(); ++i) c.at[i] = TRY(r.column_index(kExpenseColumnNames[i]));
  return c;
}

Result<Expense> map_expense_row(const db::Row& r, const ExpenseColumns& c) {
  return Expense{.id = TRY(r.get<int64_t>(c.at[0])),
                 .designation = TRY(r.get<std::string>(c.at[1])),
                 .reference = TRY(r.get<std::optional<std::string>>(c.at[2])),
                 .supplier = TRY(r.get<std::optional<std::string>>(c.at[3])),
                 .supplier_id = TRY(r.get<std::optional<int64_t>>(c.at[4])),
                 .category = TRY(r.get<std::string>(c.at[5])),
                 .expense_date = TRY(r.get<std::string>(c.at[6])),
                 .due_date = TRY(r.get<std::optional<std::string>>(c.at[7])),
                 .payment_date = TRY(r.get<std::optional<std::string>>(c.at[8])),
                 .payment_method = TRY(r.get<std::optional<std::string>>(c.at[9])),
                 .status = TRY(r.get<std::string>(c.at[10])),
                 .amount_ht = TRY(r.get<double>(c.at[11])),
                 .tax_rate = TRY(r.get<double>(c.at[12])),
                 .tax_amount = TRY(r.get<double>(c.at[13])),
                 .amount_ttc = TRY(r.get<double>(c.at[14])),
                 .notes = TRY(r.get<std::optional<std::string>>(c.at[15])),
                 .deleted_at = TRY(r.get<std::optional<std::string>>(c.at[16])),
                 .created_at = TRY(r.get<std::string>(c.at[17])),
                 .updated_at = TRY(r.get<std::string>(c.at[18]))};
}

Result<Expense> map_expense_row(const db::Row& r) { return map_expense_row(r, TRY(expense_columns(r))); }

Result<JsonText> list_expenses(DbState& db, bool include_deleted) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "expenses.view"));
  auto st = TRY_PREFIX("Préparation dépenses", conn->prepare(include_deleted ? kListTrash : kListLive));
  JsonText out;
  // Room for thousands of expenses: only the pages written are taken.
  out.text.reserve(size_t{8} << 20);
  out.text.push_back('[');
  std::optional<ExpenseColumns> columns;  // resolved by name at the first row
  while (TRY_PREFIX("Lecture dépenses", st.step())) {
    if (!columns) {
      columns = TRY_PREFIX("Lecture dépenses", expense_columns(st.row()));
    } else {
      out.text.push_back(',');
    }
    write_json(out.text, TRY_PREFIX("Lecture dépenses", map_expense_row(st.row(), *columns)));
  }
  out.text.push_back(']');
  return out;
}

Result<Expense> get_expense(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "expenses.view"));
  return TRY_PREFIX("Dépense introuvable", conn->query_one(
                                               kGetExpense, [](const db::Row& r) { return map_expense_row(r); }, id));
}

Result<int64_t> create_expense(DbState& db, ExpenseInput input) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "expenses.create"));
  const ExpenseAmounts amounts = TRY(checked_amounts(*conn, input));
  // Paid follows from the payment recorded once the expense is saved.
  if (input.status == "paid") return fail(std::string(kPaidThroughPayment));
  // The HT in cents is what is stored and posted: paid in full, the expense leaves no dust on 401000.
  input.amount_ht = amounts.amount_ht;
  // The row and its entry are one write: an expense whose posting is refused would otherwise
  // stay behind without an id on the screen, and be saved (and sent to the marketplace) twice.
  auto tx = TRY_PREFIX("Transaction", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const int64_t id = TRY_PREFIX(
      "Création dépense",
      conn->insert("INSERT INTO expenses (designation, reference, supplier, supplier_id, category, expense_date, "
                   "due_date, payment_date, payment_method, status, amount_ht, tax_rate, tax_amount, amount_ttc, "
                   "notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                   text::trim(input.designation), input.reference, input.supplier, input.supplier_id, input.category,
                   input.expense_date, input.due_date, input.payment_date, input.payment_method, input.status,
                   input.amount_ht, amounts.tax_rate, amounts.tax_amount, amounts.amount_ttc, input.notes));
  TRY(post_expense_entry(*conn, id, input, amounts.tax_amount, amounts.amount_ttc));
  TRY_PREFIX("Transaction", tx.commit());
  return id;
}

Result<void> update_expense(DbState& db, int64_t id, ExpenseInput input) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "expenses.edit"));
  const ExpenseAmounts amounts = TRY(checked_amounts(*conn, input));
  // The HT in cents is what is stored and posted: paid in full, the expense leaves no dust on 401000.
  input.amount_ht = amounts.amount_ht;
  // As for a creation: a refused posting must not leave the new values saved (and queued for the
  // marketplace) behind an answer that says the save failed.
  auto tx = TRY_PREFIX("Transaction", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY(check_stored_expense_edit(*conn, id, input, amounts));
  const int64_t changed = TRY_PREFIX(
      "Modification dépense",
      conn->run("UPDATE expenses SET designation = ?1, reference = ?2, supplier = ?3, supplier_id = ?4, category = ?5, "
                "expense_date = ?6, due_date = ?7, payment_date = ?8, payment_method = ?9, status = ?10, "
                "amount_ht = ?11, tax_rate = ?12, tax_amount = ?13, amount_ttc = ?14, notes = ?15, "
                "updated_at = datetime('now') WHERE id = ?16 AND deleted_at IS NULL",
                text::trim(input.designation), input.reference, input.supplier, input.supplier_id, input.category,
                input.expense_date, input.due_date, input.payment_date, input.payment_method, input.status,
                input.amount_ht, amounts.tax_rate, amounts.tax_amount, amounts.amount_ttc, input.notes, id));
  if (changed == 0) return fail_fmt("Dépense introuvable : {}", db::kNoRows);
  TRY(post_expense_entry(*conn, id, input, amounts.tax_amount, amounts.amount_ttc));
  TRY_PREFIX("Transaction", tx.commit());
  return {};
}

Result<void> delete_expense(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "expenses.edit"));
  const bool paid = TRY_PREFIX(
      "Mise à la corbeille",
      conn->query_value<int64_t>("SELECT EXISTS (SELECT 1 FROM payments WHERE document_type = 'expense' AND "
                                 "document_id = ?1 AND status = 'posted')",
                                 id)) != 0;
  if (paid) return fail("Annulez d'abord les paiements de cette dépense.");
  // In the trash an expense can no longer be paid nor edited: its charge, its VAT and its debt
  // leave the books with it, by a counter-entry written in the same transaction.
  auto tx = TRY_PREFIX("Transaction", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const int64_t moved = TRY_PREFIX(
      "Mise à la corbeille",
      conn->run("UPDATE expenses SET deleted_at = datetime('now'), updated_at = datetime('now') "
                "WHERE id = ?1 AND deleted_at IS NULL",
                id));
  if (moved == 0) return {};
  const auto entry = TRY_PREFIX(
      "Mise à la corbeille",
      conn->query_optional("SELECT id FROM journal_entries WHERE source_type = 'expense' AND source_id = ?1 AND "
                           "status = 'posted' ORDER BY id DESC LIMIT 1",
                           [](const db::Row& r) { return r.get<int64_t>(0); }, id));
  if (entry) TRY_PREFIX("Mise à la corbeille", reverse_posted_entry(*conn, *entry));
  // A draft entry was never in the books: it goes with the expense rather than waiting for it.
  TRY_PREFIX("Mise à la corbeille",
             conn->run("DELETE FROM journal_entries WHERE source_type = 'expense' AND source_id = ?1 AND "
                       "status = 'draft'",
                       id));
  TRY_PREFIX("Transaction", tx.commit());
  return {};
}

Result<void> restore_expense(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "expenses.edit"));
  auto tx = TRY_PREFIX("Transaction", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const auto trashed = TRY_PREFIX(
      "Restauration dépense",
      conn->query_optional(kGetExpense, [](const db::Row& r) { return map_expense_row(r); }, id));
  if (!trashed || !trashed->deleted_at) return {};
  TRY_PREFIX("Restauration dépense", conn->run("UPDATE expenses SET deleted_at = NULL, updated_at = datetime('now') "
                                               "WHERE id = ?1",
                                               id));
  // Back from the trash, the expense is in the books again as it stands (its entry was reversed
  // when it went there, so it is posted anew).
  const ExpenseInput input{.designation = trashed->designation,
                           .reference = trashed->reference,
                           .supplier = trashed->supplier,
                           .supplier_id = trashed->supplier_id,
                           .category = trashed->category,
                           .expense_date = trashed->expense_date,
                           .due_date = trashed->due_date,
                           .payment_date = trashed->payment_date,
                           .payment_method = trashed->payment_method,
                           .status = trashed->status,
                           .amount_ht = trashed->amount_ht,
                           .tax_rate = trashed->tax_rate,
                           .notes = trashed->notes};
  TRY(post_expense_entry(*conn, id, input, trashed->tax_amount, trashed->amount_ttc));
  TRY_PREFIX("Transaction", tx.commit());
  return {};
}

}  // namespace orv
