#include "pos/pos_sales.h"

#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {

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
                 .created_at = TRY(r.get<std::string>(9))};
}

Result<std::vector<PosSale>> list_pos_sales(DbState& db, std::optional<int64_t> session_id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "pos.view"));
  return conn->query_all("SELECT " ORV_POS_SALE_COLUMNS
                         " FROM pos_sales WHERE (?1 IS NULL OR session_id = ?1) ORDER BY id DESC LIMIT 200",
                         map_pos_sale_row, session_id);
}

}  // namespace orv
