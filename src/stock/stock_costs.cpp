/*
 * Looks up the average cost held by one stock row, in the variants' table or the items' table.
 */
#include "stock/stock_costs.h"

#include "db/cached_sql.h"

namespace orv {

Result<double> stock_row_cost(db::Connection& conn, int64_t warehouse_id, int64_t item_id,
                              std::optional<int64_t> variant_id) {
  // With a variant, the item's id plays no part, and the item's own row is not tried when the
  // variant has none.
  auto cost = variant_id ? db::optional_value_cached<double>(conn,
                                                    "SELECT average_cost FROM variant_stock_items"
                                                    " WHERE warehouse_id = ?1 AND variant_id = ?2",
                                                    warehouse_id, *variant_id)
                         : db::optional_value_cached<double>(conn,
                                                    "SELECT average_cost FROM stock_items"
                                                    " WHERE warehouse_id = ?1 AND item_id = ?2",
                                                    warehouse_id, item_id);
  // A failed read stays an error, so it cannot pass for a cost of 0.
  if (!cost) return fail_fmt("Lecture du coût moyen : {}", cost.error());
  return cost->value_or(0.0);
}

}  // namespace orv
