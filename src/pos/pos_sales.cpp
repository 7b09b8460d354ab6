/*
 * Reads recorded sales back as PosSale records and writes nothing. list_pos_sales checks the
 * permission and the period, then picks one of four queries according to whether a session and a
 * period were given. They all select ORV_POS_SALE_COLUMNS and pass their rows to map_pos_sale_row.
 */
#include "pos/pos_sales.h"

#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {

// Columns are read by position, so a change to ORV_POS_SALE_COLUMNS must be made here too. The
// last one is optional because its subquery gives NULL for a sale without a payment.
Result<PosSale> map_pos_sale_row(const db::Row& r) {
  return PosSale{.id = TRY(r.get<int64_t>(0)),
                 .sale_number = TRY(r.get<std::string>(1)),
                 .session_id = TRY(r.get<int64_t>(2)),
                 .client_id = TRY(r.get<int64_t>(3)),
                 .status = TRY(r.get<std::string>(4)),
                 .subtotal_ht = TRY(r.get<double>(5)),
                 .tax_total = TRY(r.get<double>(6)),
                 .total_ttc = TRY(r.get<double>(7)),
                 .payment_status = TRY(r.get<std::string>(8)),
                 .created_at = TRY(r.get<std::string>(9)),
                 .payment_method = TRY(r.get<std::optional<std::string>>(10))};
}

namespace {

// "YYYY-MM-DD HH:MM:SS", digits where the digits go: the stamps compare as text.
bool is_stamp(std::string_view text) {
  // A 0 stands for any digit; the other characters must match as they are. "2024-01-05 9:00:00" is
  // one character short and is refused.
  constexpr std::string_view shape = "0000-00-00 00:00:00";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '0' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<PosSale>> list_pos_sales(DbState& db, std::optional<int64_t> session_id,
                                            std::optional<std::string> from, std::optional<std::string> to) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "pos.view"));
  // After this test, from being set means that to is set as well.
  if (from.has_value() != to.has_value()) return fail("La période des ventes doit avoir un début et une fin.");
  if (from) {
    // The bounds are compared as text, so a "T" in place of the space would sort after it and
    // shift the range without any error.
    if (!is_stamp(*from) || !is_stamp(*to)) {
      return fail("La période des ventes doit être donnée sous la forme AAAA-MM-JJ HH:MM:SS.");
    }
    // One session's sales from the index of its sales by time, the day's of every session from
    // the index of the stamps: a range of either, never a walk of every sale.
    if (session_id) {
      // A sale stamped exactly at the end belongs to the next span, so adjoining spans neither
      // share nor miss one. INDEXED BY makes SQLite refuse the query if the named index is gone.
      return conn->query_all("SELECT " ORV_POS_SALE_COLUMNS
                             " FROM pos_sales INDEXED BY idx_pos_sales_session WHERE session_id = ?1 AND "
                             "created_at >= ?2 AND created_at < ?3 ORDER BY id DESC",
                             map_pos_sale_row, *session_id, *from, *to);
    }
    return conn->query_all("SELECT " ORV_POS_SALE_COLUMNS
                           " FROM pos_sales INDEXED BY idx_pos_sales_created_at WHERE created_at >= ?1 AND "
                           "created_at < ?2 ORDER BY id DESC",
                           map_pos_sale_row, *from, *to);
  }
  if (session_id) {
    return conn->query_all("SELECT " ORV_POS_SALE_COLUMNS
                           " FROM pos_sales INDEXED BY idx_pos_sales_session WHERE session_id = ?1 ORDER BY id DESC "
                           "LIMIT 200",
                           map_pos_sale_row, *session_id);
  }
  return conn->query_all("SELECT " ORV_POS_SALE_COLUMNS " FROM pos_sales ORDER BY id DESC LIMIT 200",
                         map_pos_sale_row);
}

}  // namespace orv
