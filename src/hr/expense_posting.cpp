#include <fmt/format.h>

#include "accounting/posting.h"
#include "core/money.h"
#include "hr/expenses.h"

namespace orv {
namespace {

// An account that may take lines, by code; a missing, inactive or group account answers the
// database layer's no-rows text alone.
Result<int64_t> postable_account(db::Connection& conn, std::string_view code) {
  return conn.query_value<int64_t>("SELECT id FROM accounts WHERE code=?1 AND is_active=1 AND is_group=0", code);
}

}  // namespace

Result<void> post_expense_entry(db::Connection& conn, int64_t expense_id, const ExpenseInput& input, double tax_amount,
                                double amount_ttc) {
  if (input.status == "draft") return {};
  const int64_t charge = TRY(postable_account(conn, input.category == "taxes" ? "635000" : "600000"));
  const int64_t supplier = TRY(postable_account(conn, "401000"));
  std::vector<JournalLineInput> lines;
  lines.push_back(JournalLineInput{.account_id = charge,
                                   .label = input.designation,
                                   .debit = input.amount_ht,
                                   .credit = 0,
                                   .party_type = std::nullopt,
                                   .party_id = std::nullopt});
  if (tax_amount > kMoneyTolerance) {
    lines.push_back(JournalLineInput{.account_id = TRY(postable_account(conn, "445600")),
                                     .label = "TVA déductible",
                                     .debit = tax_amount,
                                     .credit = 0,
                                     .party_type = std::nullopt,
                                     .party_id = std::nullopt});
  }
  // The debt is what the charge as entered and the rounded VAT come to, so that the entry
  // balances when the net has more than two decimals.
  lines.push_back(JournalLineInput{.account_id = supplier,
                                   .label = "Dette fournisseur",
                                   .debit = 0,
                                   .credit = amount_ttc,
                                   .party_type = "supplier",
                                   .party_id = input.supplier_id});
  TRY(post_source_entry(conn, "AC", input.expense_date, fmt::format("DEP-{}", expense_id), "Dépense fournisseur",
                        "expense", expense_id, balanced_posting_lines(std::move(lines))));
  return {};
}

}  // namespace orv
