// Counter sales as the till sends and reads them: the cart and payment records the sale command
// takes, the sale record it answers, and the list of the latest sales. A sale record carries
// neither the cashier, the warehouse nor its lines and payment: the till shows totals only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;
namespace db {
class Row;
}

// One cart line. With a variant, the variant's SKU, price and rate are charged instead of the
// cart's.
struct PosSaleLineInput {
  int64_t item_id = 0;
  std::optional<int64_t> variant_id;
  std::optional<std::string> sku;
  double quantity = 0;
  double unit_price_ht = 0;
  double tax_rate = 0;  // percent

  static constexpr std::string_view record_name = "PosSaleLineInput";
  static constexpr auto fields() {
    return std::tuple{field("itemId", &PosSaleLineInput::item_id),
                      field("variantId", &PosSaleLineInput::variant_id),
                      field("sku", &PosSaleLineInput::sku),
                      field("quantity", &PosSaleLineInput::quantity),
                      field("unitPriceHt", &PosSaleLineInput::unit_price_ht),
                      field("taxRate", &PosSaleLineInput::tax_rate)};
  }
};

struct PosPaymentInput {
  std::string payment_method;  // "cash", "card", "bank_transfer" or "cheque"
  // Absent: the total was handed over exactly.
  std::optional<double> amount_received;
  std::optional<std::string> reference;
  std::optional<std::string> notes;

  static constexpr std::string_view record_name = "PosPaymentInput";
  static constexpr auto fields() {
    return std::tuple{field("paymentMethod", &PosPaymentInput::payment_method),
                      field("amountReceived", &PosPaymentInput::amount_received),
                      field("reference", &PosPaymentInput::reference), field("notes", &PosPaymentInput::notes)};
  }
};

struct CompletePosSaleInput {
  int64_t session_id = 0;
  int64_t cashier_user_id = 0;
  std::optional<int64_t> client_id;  // none: the shop's counter client
  std::vector<PosSaleLineInput> lines;
  PosPaymentInput payment;

  static constexpr std::string_view record_name = "CompletePosSaleInput";
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &CompletePosSaleInput::session_id),
                      field("cashierUserId", &CompletePosSaleInput::cashier_user_id),
                      field("clientId", &CompletePosSaleInput::client_id), field("lines", &CompletePosSaleInput::lines),
                      field("payment", &CompletePosSaleInput::payment)};
  }
};

struct PosSale {
  int64_t id = 0;
  std::string sale_number;
  int64_t session_id = 0;
  int64_t client_id = 0;
  std::string status;
  double subtotal_ht = 0;
  double tax_total = 0;
  double total_ttc = 0;
  std::string payment_status;
  std::string created_at;
  // The method of the sale's payment; none for a sale recorded without one.
  std::optional<std::string> payment_method;

  static constexpr std::string_view record_name = "PosSale";
  static constexpr auto fields() {
    return std::tuple{field("id", &PosSale::id),
                      field("saleNumber", &PosSale::sale_number),
                      field("sessionId", &PosSale::session_id),
                      field("clientId", &PosSale::client_id),
                      field("status", &PosSale::status),
                      field("subtotalHt", &PosSale::subtotal_ht),
                      field("taxTotal", &PosSale::tax_total),
                      field("totalTtc", &PosSale::total_ttc),
                      field("paymentStatus", &PosSale::payment_status),
                      field("createdAt", &PosSale::created_at),
                      field("paymentMethod", &PosSale::payment_method)};
  }
};

// The columns map_pos_sale_row reads, in its order.
#define ORV_POS_SALE_COLUMNS                                                                                  \
  "id, sale_number, session_id, client_id, status, subtotal_ht, tax_total, total_ttc, payment_status, created_at, " \
  "(SELECT payment_method FROM pos_payments p WHERE p.sale_id = pos_sales.id ORDER BY p.id LIMIT 1)"

Result<PosSale> map_pos_sale_row(const db::Row& r);

// The sales of one session or of all, newest first: the 200 latest, or, given a span of time
// (`from` included, `to` excluded, both UTC "YYYY-MM-DD HH:MM:SS" as the sales are stamped), every
// sale of that span (a till's day, whose totals must count them all).
Result<std::vector<PosSale>> list_pos_sales(DbState& db, std::optional<int64_t> session_id,
                                            std::optional<std::string> from = std::nullopt,
                                            std::optional<std::string> to = std::nullopt);

}  // namespace orv
