// Payments received for invoices and paid for expenses. Recording one writes, in one transaction,
// a posted entry of the cash journal "CA" (a 53 account) or of the bank journal "BQ" (a 51
// account), the payment row and the new status of what it pays. A payment is dated from its
// document's date to today, in cents, in its document's currency; cash goes to a 53 account, a
// transfer, a cheque or a card to a 51 account. A payment is never edited: it is cancelled, its
// entry kept and a counter-entry dated the day of the cancellation written, and recorded again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

// "Paid" follows from payments alone: a status or a save that asks for it is refused with this.
inline constexpr std::string_view kPaidThroughPayment = "Enregistrez un paiement pour marquer ce document payé.";

struct DbState;
namespace db {
class Connection;
}

struct PaymentInput {
  std::string document_type;
  int64_t document_id = 0;
  std::string payment_date;
  double amount = 0;
  std::string currency_code;
  int64_t treasury_account_id = 0;
  std::string payment_method;
  std::optional<std::string> reference;
  std::optional<std::string> notes;

  static constexpr std::string_view record_name = "PaymentInput";
  static constexpr auto fields() {
    return std::tuple{field("documentType", &PaymentInput::document_type),
                      field("documentId", &PaymentInput::document_id),
                      field("paymentDate", &PaymentInput::payment_date),
                      field("amount", &PaymentInput::amount),
                      field("currencyCode", &PaymentInput::currency_code),
                      field("treasuryAccountId", &PaymentInput::treasury_account_id),
                      field("paymentMethod", &PaymentInput::payment_method),
                      field("reference", &PaymentInput::reference),
                      field("notes", &PaymentInput::notes)};
  }
};

struct Payment {
  int64_t id = 0;
  std::string document_type;
  int64_t document_id = 0;
  std::string payment_date;
  double amount = 0;
  std::string currency_code;
  int64_t treasury_account_id = 0;
  std::string payment_method;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  std::string status;

  static constexpr std::string_view record_name = "Payment";
  static constexpr auto fields() {
    return std::tuple{field("id", &Payment::id),
                      field("documentType", &Payment::document_type),
                      field("documentId", &Payment::document_id),
                      field("paymentDate", &Payment::payment_date),
                      field("amount", &Payment::amount),
                      field("currencyCode", &Payment::currency_code),
                      field("treasuryAccountId", &Payment::treasury_account_id),
                      field("paymentMethod", &Payment::payment_method),
                      field("reference", &Payment::reference),
                      field("notes", &Payment::notes),
                      field("status", &Payment::status)};
  }
};

// Payments not cancelled, latest payment date first, as the JSON text of a list of Payment; each
// filter applies only when given.
Result<JsonText> list_payments(DbState& db, std::optional<std::string> document_type,
                               std::optional<int64_t> document_id);
Result<int64_t> create_payment(DbState& db, PaymentInput input);
Result<void> delete_payment(DbState& db, int64_t id);
// Always refused: a recorded payment is cancelled and entered again, so its history stays.
Result<void> update_payment(DbState& db, int64_t id, PaymentInput input);

// Lookups: a value, not found (nullopt), or the database error unchanged.
Result<double> posted_payments_total(db::Connection& conn, std::string_view document_type, int64_t document_id);
Result<std::optional<double>> document_total_ttc(db::Connection& conn, int64_t document_id);
// Expenses in the trash included.
Result<std::optional<double>> expense_amount_ttc(db::Connection& conn, int64_t expense_id);

}  // namespace orv
