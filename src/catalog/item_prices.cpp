/*
 * Reads and writes a product's price rows. Loading and saving share one notion of order: rows are
 * inserted in list order, so their ids give back that order within the default and the other
 * prices. A save deletes the old rows before inserting, so price ids don't survive it, and it
 * needs the product row written first, because an empty list takes its amount from there.
 */
#include "catalog/item_prices.h"

#include "catalog/item_input.h"
#include "core/text.h"
#include "db/connection.h"

namespace orv {

// Columns are read by position, so each SELECT that feeds this must keep the order id, item_id,
// label, amount, currency_code, is_default.
Result<ItemPrice> map_item_price_row(const db::Row& r) {
  return ItemPrice{.id = TRY(r.get<int64_t>(0)),
                   .item_id = TRY(r.get<int64_t>(1)),
                   .label = TRY(r.get<std::string>(2)),
                   .amount = TRY(r.get<double>(3)),
                   .currency_code = TRY(r.get<std::string>(4)),
                   .is_default = TRY(r.get<int64_t>(5)) != 0};
}

Result<std::vector<ItemPrice>> load_item_prices(db::Connection& conn, int64_t item_id) {
  // Read for each product of a page: the statement is kept, not parsed again for every product.
  auto st = TRY_PREFIX("Lecture des prix",
                       conn.cached("SELECT id, item_id, label, amount, currency_code, is_default FROM item_prices "
                                   "WHERE item_id = ?1 ORDER BY is_default DESC, id"));
  TRY_PREFIX("Lecture des prix", st->bind(item_id));
  std::vector<ItemPrice> prices;
  while (TRY_PREFIX("Lecture des prix", st->step())) {
    prices.push_back(TRY_PREFIX("Lecture des prix", map_item_price_row(st->row())));
  }
  return prices;
}

Result<void> save_item_prices(db::Connection& conn, int64_t item_id, const std::vector<ItemPriceInput>& prices) {
  TRY_PREFIX("Réinitialisation des prix", conn.run("DELETE FROM item_prices WHERE item_id = ?1", item_id));
  bool first = true;
  for (const ItemPriceInput& p : prices) {
    const std::string_view label = text::trim(p.label);
    // An empty code stays empty: the column's default 'DZD' is for rows written without one.
    const std::string currency = text::to_upper(text::trim(p.currency_code));
    // The first price is default whatever its flag, and later ones keep theirs: flags false,
    // false, true are stored as 1, 0, 1, and load_item_prices then gives the first, the third and
    // the second.
    const bool is_default = first || p.is_default;
    first = false;
    TRY_PREFIX("Enregistrement des prix",
               conn.run("INSERT INTO item_prices (item_id, label, amount, currency_code, is_default) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)",
                        item_id, label.empty() ? std::string_view("par défaut") : label, p.amount > 0 ? p.amount : 0.0,
                        currency, is_default ? int64_t{1} : int64_t{0}));
  }
  // The delete above has already run, so without this branch an empty list would leave the product
  // with no price.
  if (prices.empty()) {
    const double unit_price =
        TRY_PREFIX("Lecture du prix par défaut",
                   conn.query_value<double>("SELECT unit_price_ht FROM items WHERE id = ?1", item_id));
    TRY_PREFIX("Création du prix par défaut",
               conn.run("INSERT INTO item_prices (item_id, label, amount, currency_code, is_default) "
                        "VALUES (?1, 'par défaut', ?2, 'DZD', 1)",
                        item_id, unit_price));
  }
  return {};
}

}  // namespace orv
