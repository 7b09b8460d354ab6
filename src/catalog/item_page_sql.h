// The statements of the paginated product list, built from fixed fragments for one query; every
// caller value is in `params`. Exposed so that tests and benchmarks can run the single-statement
// form the command's two-step read must agree with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/items.h"
#include "core/result.h"
#include "db/connection.h"

namespace orv {

struct ItemPageSql {
  int64_t page = 1;
  int64_t page_size = 25;
  int64_t offset = 0;
  std::string filter;  // never empty: live products only
  // The same set read from each product's kept figures (item_stock_totals, alias st): the scope
  // as a condition on the kept `page_scope`, live products included; then the conditions on the
  // product's own columns that were asked (empty when none was).
  std::string_view scope_condition;
  std::string item_filter;
  // Filters by identifier were asked: an index of the products gives their few candidates.
  bool by_identifier = false;
  bool by_stock = false;
  // The marketplace scope reads each candidate's marketplace object.
  bool reads_marketplace_object = false;
  std::string_view sort_expression;
  std::string_view direction;       // "ASC" or "DESC"
  std::vector<std::string> params;  // filter values only, in placeholder order
  std::string search_term;          // the text searched, trimmed; empty when none was

  // The count and the one statement (the 46 columns of the whole filtered set, sorted, then cut to
  // the page) as the list is defined: the reference the command's reads must agree with.
  std::string count_sql() const;
  std::string page_sql() const;
  // The command's count: over the kept figures alone when nothing but the scope was asked.
  std::string kept_count_sql() const;
  // The page's ids in the same order. By stock, from the kept figure's index in the asked
  // direction: without other filters a walk of that index alone, no product row read.
  std::string page_ids_sql() const;
  // Whether a product in reach of the marketplace scope has a marketplace object that is not
  // JSON: the command then reads with count_sql and reference_ids_sql, which fail on it.
  static std::string unreadable_sql();
  // The page's ids under the filter and sort as the list defines them.
  std::string reference_ids_sql() const;
  // params followed by the page size and the offset as decimal texts.
  std::vector<std::string> page_params() const;
  // The conditions of item_filter as a search's candidates are tested: a text without LIKE's
  // wildcards by holds_text over the eight columns (the same test as their LIKEs), and their values.
  std::string candidate_filter;
  // The same conditions over the copies of those columns kept beside each product's figures (st).
  std::string kept_candidate_filter;
  std::vector<std::string> candidate_params;
  // For the sorts by stock, name or reference: the ids of a search's candidates
  // (search_candidates' array, the first parameter, then candidate_params) that pass the filter,
  // unsorted, each with its sort key (item_id, key), read from the kept rows alone; their number
  // is the count, the page picked by sorts_before (SQLite's sort of every candidate cost about a
  // third of the read). Empty for the other sorts.
  std::string candidate_keys_sql() const;
  // For the other sorts: the same ids in the page's order. Either way the same rows in the same
  // order as the statements above.
  std::string candidate_ids_sql() const;
  // The key is compared under NOCASE (name, reference) rather than BINARY (stock).
  bool nocase_key() const { return !by_stock; }
};

// A sort key as SQLite holds it (storage class, value; a text's or a blob's bytes) and the row it
// sorts.
struct PageSortKey {
  int storage_class = 0;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
  int64_t id = 0;
};
PageSortKey read_sort_key(const db::Row& row, int key_column, int64_t id);
// <0, 0, >0 as ORDER BY orders the two keys ascending: NULL, then numbers by value (an integer and
// a real compared exactly), then texts under NOCASE (ASCII letters folded, the shorter first on a
// tie) or BINARY, then blobs by their bytes.
int compare_sort_keys(const PageSortKey& a, const PageSortKey& b, bool nocase);
// Whether `a` comes before `b` in the page's order: its key in the direction asked, then the id.
bool sorts_before(const PageSortKey& a, const PageSortKey& b, bool nocase, bool descending);

// The products a search of the page can find, as a JSON array of ids for json_each: a superset
// of those whose columns match `term` as the page's LIKE does, from the trigram index (the longest
// run of the text between LIKE's wildcards, three characters or more, or two through the pair
// index) and from the indexes of the vehicle's model and make. nullopt when no index can narrow the
// text (one character, wildcards only, a common pair) or it gives more candidates than a read of
// the products costs.
Result<std::optional<std::string>> search_candidates(db::Connection& conn, std::string_view term);

ItemPageSql build_item_page_sql(const ItemPageQuery& q);

// The 46 columns of one product by id (?1), without the live-only condition.
std::string item_row_by_id_sql();

}  // namespace orv
