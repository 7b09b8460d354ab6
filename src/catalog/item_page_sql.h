// The statements of the paginated product list, built from fixed fragments for one query; every
// caller value is in `params`. Exposed so that tests and benchmarks can run the single-statement
// form the command's two-step read must agree with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/items.h"

namespace orv {

struct ItemPageSql {
  int64_t page = 1;
  int64_t page_size = 25;
  int64_t offset = 0;
  std::string filter;  // never empty: live products only
  // The same set read from the marketplace mappings when the scope asks for them (a join on
  // their primary key instead of a look-up per product): the command's count and ids.
  std::string fast_from;
  std::string fast_filter;
  // The mappings' join (empty outside that scope) of the products reached from their kept stock figure.
  std::string fast_from_for_stock;
  std::string_view sort_expression;
  std::string_view direction;       // "ASC" or "DESC"
  std::vector<std::string> params;  // filter values only, in placeholder order

  std::string count_sql() const;
  std::string fast_count_sql() const;
  // One statement reading the 46 columns of the whole filtered set, sorted, then cut to the page.
  std::string page_sql() const;
  // The page's ids (with the total on each row) in the same order: the sort key is computed for every candidate, the
  // 46 columns only for the rows of the page (page_row_sql, one id at a time). By stock, the ids come
  // from the kept figure's index and the total column is NULL: the count gives it.
  std::string page_ids_sql() const;
  // params followed by the page size and the offset as decimal texts.
  std::vector<std::string> page_params() const;
};

ItemPageSql build_item_page_sql(const ItemPageQuery& q);

// The 46 columns of one product by id (?1), without the live-only condition.
std::string item_row_by_id_sql();

}  // namespace orv
