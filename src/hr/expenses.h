// Expenses: the shop's costs outside the sales documents, with their VAT, a trash and one entry
// in the purchases journal.
//
// Every command takes the lock and passes its permission before anything else. A save whose
// status is not "draft" posts the expense (post_expense_entry) once: an expense that has its entry
// keeps it unchanged through later saves, and one whose entry was reversed is posted anew, with
// the values of that save. While its entry stands, a save may change anything but its amount and
// rate, and may not set it back to draft. A save and its posting are one transaction, so a refused posting
// leaves no new expense behind and an updated one, its entry and the outbox as they were. Its
// entry follows it to the trash: moving it there writes the entry's counter-entry, restoring it
// posts it anew; the entry cannot be reversed by hand.
//
// The table's triggers queue every insert and update (trash and restore included) for the
// marketplace; nothing here switches them off.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "db/connection.h"

namespace orv {

struct DbState;

struct ExpenseInput {
  std::string designation;  // stored trimmed; every other text as received
  std::optional<std::string> reference;
  std::optional<std::string> supplier;
  std::optional<int64_t> supplier_id;  // not looked up
  std::string category;
  std::string expense_date;
  std::optional<std::string> due_date;
  std::optional<std::string> payment_date;
  std::optional<std::string> payment_method;
  std::string status;
  double amount_ht = 0;
  double tax_rate = 0;
  std::optional<std::string> notes;

  static constexpr std::string_view record_name = "ExpenseInput";
  static constexpr auto fields() {
    return std::tuple{field("designation", &ExpenseInput::designation),
                      field("reference", &ExpenseInput::reference),
                      field("supplier", &ExpenseInput::supplier),
                      field("supplierId", &ExpenseInput::supplier_id),
                      field("category", &ExpenseInput::category),
                      field("expenseDate", &ExpenseInput::expense_date),
                      field("dueDate", &ExpenseInput::due_date),
                      field("paymentDate", &ExpenseInput::payment_date),
                      field("paymentMethod", &ExpenseInput::payment_method),
                      field("status", &ExpenseInput::status),
                      field("amountHt", &ExpenseInput::amount_ht),
                      field("taxRate", &ExpenseInput::tax_rate),
                      field("notes", &ExpenseInput::notes)};
  }
};

struct Expense {
  int64_t id = 0;
  std::string designation;
  std::optional<std::string> reference;
  std::optional<std::string> supplier;
  std::optional<int64_t> supplier_id;
  std::string category;
  std::string expense_date;
  std::optional<std::string> due_date;
  std::optional<std::string> payment_date;
  std::optional<std::string> payment_method;
  std::string status;
  double amount_ht = 0;
  double tax_rate = 0;
  double tax_amount = 0;
  double amount_ttc = 0;
  std::optional<std::string> notes;
  std::optional<std::string> deleted_at;
  std::string created_at;
  std::string updated_at;

  static constexpr std::string_view record_name = "Expense";
  static constexpr auto fields() {
    return std::tuple{field("id", &Expense::id),
                      field("designation", &Expense::designation),
                      field("reference", &Expense::reference),
                      field("supplier", &Expense::supplier),
                      field("supplierId", &Expense::supplier_id),
                      field("category", &Expense::category),
                      field("expenseDate", &Expense::expense_date),
                      field("dueDate", &Expense::due_date),
                      field("paymentDate", &Expense::payment_date),
                      field("paymentMethod", &Expense::payment_method),
                      field("status", &Expense::status),
                      field("amountHt", &Expense::amount_ht),
                      field("taxRate", &Expense::tax_rate),
                      field("taxAmount", &Expense::tax_amount),
                      field("amountTtc", &Expense::amount_ttc),
                      field("notes", &Expense::notes),
                      field("deletedAt", &Expense::deleted_at),
                      field("createdAt", &Expense::created_at),
                      field("updatedAt", &Expense::updated_at)};
  }
};

// What a save stores: the rate used (0 under "ifu") and the amounts brought to cents.
struct ExpenseAmounts {
  double amount_ht = 0;
  double tax_rate = 0;
  double tax_amount = 0;
  double amount_ttc = 0;
};

// The company's fiscal regime ("Lecture du régime fiscal : {}" when it cannot be read).
Result<std::string> load_fiscal_regime(db::Connection& conn);
// The first failing rule's text: designation, category, status, date, amount HT, rate, the
// "ifu" rule, then a paid expense's payment date.
Result<void> validate_expense_input(const ExpenseInput& input, std::string_view regime);
// One line of the documents' rule (cent_line): HT in cents, tax in cents from it, TTC their sum.
ExpenseAmounts compute_expense_amounts(double amount_ht, double tax_rate, std::string_view regime);
// The columns by name, strictly typed. A list resolves the names once (expense_columns)
// and reads every row by the positions found.
inline constexpr std::array<std::string_view, 19> kExpenseColumnNames{
    "id",         "designation",  "reference",      "supplier",   "supplier_id", "category", "expense_date",
    "due_date",   "payment_date", "payment_method", "status",     "amount_ht",   "tax_rate", "tax_amount",
    "amount_ttc", "notes",        "deleted_at",     "created_at", "updated_at"};
struct ExpenseColumns {
  std::array<int, 19> at{};
};
Result<ExpenseColumns> expense_columns(const db::Row& row);
Result<Expense> map_expense_row(const db::Row& row, const ExpenseColumns& columns);
Result<Expense> map_expense_row(const db::Row& row);

// The entry of a save that is not a draft: charge (635000 for "taxes", else 600000) and
// deductible VAT (445600, when there is any) against the supplier's debt (401000), in the
// journal "AC" as source ("expense", id). The accounts are looked up at every such save, even
// when the entry exists and is reused unchanged.
Result<void> post_expense_entry(db::Connection& conn, int64_t expense_id, const ExpenseInput& input, double tax_amount,
                                double amount_ttc);

// ---- commands

// includeDeleted true: the trash alone; false: the live expenses alone. Latest date first (as
// text), then highest id.
Result<JsonText> list_expenses(DbState& db, bool include_deleted);
// Live or in the trash.
Result<Expense> get_expense(DbState& db, int64_t id);
Result<int64_t> create_expense(DbState& db, ExpenseInput input);
// A live expense only: an unknown or trashed id answers "Dépense introuvable : Query returned
// no rows" and changes nothing.
Result<void> update_expense(DbState& db, int64_t id, ExpenseInput input);
// Both answer null whether a row changed or not, and leave the entry and the payments alone. A
// live expense whose entry stands (draft or posted), or one under posted payments, is not put in
// the trash: its entry is reversed, or its payments cancelled, first.
Result<void> delete_expense(DbState& db, int64_t id);
Result<void> restore_expense(DbState& db, int64_t id);

}  // namespace orv
