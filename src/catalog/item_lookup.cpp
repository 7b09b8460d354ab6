#include "catalog/item_lookup.h"

#include "access/permission_gate.h"
#include "catalog/item_page_sql.h"
#include "core/text.h"
#include "db/db_state.h"
#include "schema/search_indexes.h"

namespace orv {
namespace {

// ?1 the folded search or NULL, ?2 the category or NULL, ?3 the limit. The order is list_items'
// with the id as the last word between equal names, so that the first matches are always the same.
#define ORV_ITEM_CHOICES_SELECT                                                                                   \
  "SELECT i.id, i.reference, i.designation, i.category_id, i.category_name, COALESCE(i.tracking_mode,'none'), " \
  "COALESCE(i.purchase_cost,0), i.unit_price_ht, i.unit FROM items i "
#define ORV_ITEM_CHOICES_FILTER                                                                                   \
  "i.archived_at IS NULL AND i.deleted_at IS NULL AND (?2 IS NULL OR i.category_id = ?2) "                        \
  "AND (?1 IS NULL OR holds_folded(?1, i.designation, i.reference)) "                                             \
  "ORDER BY i.designation COLLATE NOCASE, i.id LIMIT ?3"
// Without a text, or with one too short for the trigram index, the names are walked in order and
// the walk stops at the limit: the index holds what the filter and the test read.
constexpr std::string_view kItemChoicesSql =
    ORV_ITEM_CHOICES_SELECT "INDEXED BY idx_items_search_order WHERE " ORV_ITEM_CHOICES_FILTER;

// The columns a text is looked for in.
constexpr std::string_view kSearchedColumns = "designation reference";

// The same rows for a text of three characters or more, or of two: the trigram index names the
// candidates (?4) and the same test keeps the matches. A few candidates are read and sorted; many, the names
// are walked in order up to the limit.
const std::string& listed_item_choices_sql() {
  static const std::string sql = fmt::format("{}WHERE i.id IN ({}) AND {}", ORV_ITEM_CHOICES_SELECT,
                                             db::listed_candidates_sql(4), ORV_ITEM_CHOICES_FILTER);
  return sql;
}
const std::string& walked_item_choices_sql() {
  static const std::string sql =
      fmt::format("{}INDEXED BY idx_items_search_order WHERE i.id IN ({}) AND {}", ORV_ITEM_CHOICES_SELECT,
                  db::item_candidates_sql(4), ORV_ITEM_CHOICES_FILTER);
  return sql;
}
#undef ORV_ITEM_CHOICES_FILTER
#undef ORV_ITEM_CHOICES_SELECT

Result<ItemChoice> map_item_choice(const db::Row& r) {
  ItemChoice c;
  c.id = TRY(r.get<int64_t>(0));
  TRY(r.get_into(1, c.reference));
  TRY(r.get_into(2, c.designation));
  c.category_id = TRY(r.get<std::optional<int64_t>>(3));
  TRY(r.get_into(4, c.category_name));
  TRY(r.get_into(5, c.tracking_mode));
  c.purchase_cost = TRY(r.get<double>(6));
  c.unit_price_ht = TRY(r.get<double>(7));
  TRY(r.get_into(8, c.unit));
  return c;
}

}  // namespace

Result<Item> get_item(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "products.view"));
  auto st = TRY_PREFIX("Lecture produit", conn->prepare(item_row_by_id_sql()));
  TRY_PREFIX("Lecture produit", st.bind(id));
  if (!TRY_PREFIX("Lecture produit", st.step())) return fail("Produit introuvable.");
  Item item = TRY_PREFIX("Lecture produit", map_item_row(st.row()));
  item.prices = TRY(load_item_prices(*conn, item.id));
  return item;
}

Result<std::vector<ItemChoice>> search_items(DbState& db, std::optional<std::string> search,
                                             std::optional<int64_t> category_id, std::optional<int64_t> limit) {
  int64_t wanted = kItemChoiceDefaultLimit;
  if (limit) wanted = std::clamp<int64_t>(*limit, 1, kItemChoiceMaxLimit);
  std::optional<std::string> folded;
  if (search) {
    const std::string_view term = text::trim(*search);
    if (!term.empty()) folded = text::fold_case(term);
  }
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "products.view"));
  if (auto match = folded ? db::trigram_query(*folded, kSearchedColumns) : std::nullopt) {
    static const std::string candidates = db::item_candidates_sql(1);
    auto few = TRY_PREFIX("Recherche produits", db::few_candidates(*conn, candidates, *match));
    if (few) return conn->query_all(listed_item_choices_sql(), map_item_choice, folded, category_id, wanted, *few);
    return conn->query_all(walked_item_choices_sql(), map_item_choice, folded, category_id, wanted, *match);
  }
  if (auto pair = folded ? TRY_PREFIX("Recherche produits", db::item_pair_queries(*conn, *folded, kSearchedColumns))
                         : std::nullopt) {
    static const std::string candidates = db::item_pair_candidates_sql(1);
    auto few = TRY_PREFIX("Recherche produits", db::few_candidates(*conn, candidates, pair->begins, pair->ends));
    if (few) return conn->query_all(listed_item_choices_sql(), map_item_choice, folded, category_id, wanted, *few);
  }
  return conn->query_all(kItemChoicesSql, map_item_choice, folded, category_id, wanted);
}

}  // namespace orv
