// The counter sale: a cart sold to a client within the cashier's open session and paid on the
// spot; a sale without a client goes on the shop's invisible counter client. One call, one transaction: the sale with
// its lines and payment, an already validated stock exit from the session's warehouse with guarded decrements, for cash
// the session's 'sale' cash movement, a posted entry of the sales journal written directly, and the sale queued for the
// marketplace. An error always means that nothing was written: the sale is read back before the
// commit, so a cashier who retries after an error never sells twice.
//
// The amounts follow the documents' rule (cent_line, CentTotals): the same cart costs the same at
// the till and on an invoice.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "pos/pos_sales.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

struct PricedPosLine {
  double quantity = 0;
  double unit_price_ht = 0;
  double tax_rate = 0;  // percent
};

struct PosLineFigures {
  double total_ht = 0;
  double vat = 0;
  double total_ttc = 0;
};

struct PosSaleFigures {
  std::vector<PosLineFigures> lines;
  double subtotal_ht = 0;
  double tax_total = 0;
  double total_ttc = 0;
};

PosSaleFigures compute_pos_sale_figures(std::span<const PricedPosLine> lines);

// The sale made now.
Result<PosSale> complete_pos_sale(DbState& db, CompletePosSaleInput input);
// The sale made at `now`: its number, its stock exit and its entry carry the shop's local date of
// that one instant (a sale at 00:30 in Algiers belongs to that day, not to the previous day in UTC).
Result<PosSale> complete_pos_sale_at(DbState& db, CompletePosSaleInput input, std::time_t now);

}  // namespace orv
