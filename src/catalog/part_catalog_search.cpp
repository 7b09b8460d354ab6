/*
 * Puts a SELECT together from fixed pieces for the standard parts, runs a second query for the
 * seller names and returns both as one JSON array. search_part_catalog normalises the text, takes
 * the lock and checks the permission before query_part_catalog reads. The pieces share numbered
 * parameters: ?1 is the language, ?2 the name pattern and ?3 the category pattern, present only
 * when a category is given.
 */
#include "catalog/part_catalog_search.h"

#include "access/permission_gate.h"
#include "catalog/part_names.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {
namespace {

// DISTINCT is needed because the joins multiply rows: a part with three matching aliases must
// appear once. The inner join drops parts that have no translation in the language, even if an
// alias matches.
constexpr std::string_view kStandardHead =
    "SELECT DISTINCT i.remote_id, i.slug, t.name, t.description FROM part_catalog_items i "
    "JOIN part_catalog_item_translations t ON t.remote_item_id=i.remote_id AND t.lang=?1 ";
constexpr std::string_view kCategoryJoin =
    "LEFT JOIN part_catalog_categories c ON c.slug=i.category_slug OR c.slug=i.subcategory_slug ";
// Ends inside the WHERE clause, so joins must be added before this piece and conditions after it.
constexpr std::string_view kAliasJoinAndLive =
    "LEFT JOIN part_catalog_aliases a ON a.remote_item_id=i.remote_id AND a.lang=?1 "
    "WHERE i.active=1 AND i.searchable=1 ";
// LIKE ignores the case of ASCII letters only: "échappement" would never find "Échappement".
// Both sides are folded over the whole of Unicode instead.
constexpr std::string_view kCategoryCondition =
    "AND (fold_case(c.slug) LIKE ?3 OR fold_case(c.name_fr) LIKE ?3 OR fold_case(c.name_en) LIKE ?3 "
    "OR fold_case(c.name_sa) LIKE ?3) ";
constexpr std::string_view kStandardTail =
    "AND (t.normalized_name LIKE ?2 OR t.name LIKE ?2 OR a.normalized_alias LIKE ?2 OR a.alias LIKE ?2) "
    "ORDER BY t.name COLLATE NOCASE LIMIT 15";

// Keys in ascending order, as the suggestions are written.
Result<Json> standard_row(const db::Row& r) {
  // Columns are read by their position in kStandardHead: 0 remote_id, 1 slug, 2 name, 3
  // description.
  Json o = Json::object();
  auto description = TRY(r.get<std::optional<std::string>>(3));
  o["description"] = description ? Json(*description) : Json(nullptr);
  o["id"] = TRY(r.get<int64_t>(0));
  o["label"] = TRY(r.get<std::string>(2));
  o["slug"] = TRY(r.get<std::string>(1));
  o["type"] = "standard";
  return o;
}

// `id` is the seller_part_names row here but the catalogue's remote_id in a standard row, so
// `type` is needed to tell them apart. A null catalogId is a name not linked to the catalogue.
Result<Json> seller_row(const db::Row& r) {
  Json o = Json::object();
  auto catalog = TRY(r.get<std::optional<int64_t>>(2));
  o["catalogId"] = catalog ? Json(*catalog) : Json(nullptr);
  o["id"] = TRY(r.get<int64_t>(0));
  o["label"] = TRY(r.get<std::string>(1));
  o["type"] = "seller";
  return o;
}

}  // namespace

Result<Json> query_part_catalog(db::Connection& conn, const std::string& key, const std::string& language,
                                const std::optional<std::string>& category_name) {
  // Not escaped: a % typed by the user matches any run of characters.
  const std::string pattern = fmt::format("%{}%", key);
  std::string sql(kStandardHead);
  if (category_name) sql += kCategoryJoin;
  sql += kAliasJoinAndLive;
  if (category_name) sql += kCategoryCondition;
  sql += kStandardTail;
  std::vector<Json> standard;
  // Only the category form of the SQL contains ?3, so each branch binds just the parameters its
  // text names.
  if (category_name) {
    standard = TRY(conn.query_all(sql, standard_row, language, pattern,
                                  fmt::format("%{}%", text::fold_case(normalize_part_name(*category_name)))));
  } else {
    standard = TRY(conn.query_all(sql, standard_row, language, pattern));
  }
  auto seller =
      TRY(conn.query_all("SELECT id, custom_name, remote_catalog_item_id FROM seller_part_names "
                         "WHERE normalized_name LIKE ?1 OR custom_name LIKE ?1 "
                         "ORDER BY usage_count DESC, custom_name COLLATE NOCASE LIMIT 10",
                         seller_row, pattern));
  Json out = Json::array();
  for (Json& s : standard) out.push_back(std::move(s));
  for (Json& s : seller) out.push_back(std::move(s));
  return out;
}

Result<Json> search_part_catalog(DbState& db, std::string query, std::optional<std::string> language,
                                 std::optional<std::string> category_name) {
  const std::string key = normalize_part_name(query);
  // Counts bytes, not letters: "a" stops here, while "é" takes two bytes in UTF-8 and goes on.
  if (key.size() < 2) return Json::array();
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "products.view"));
  // The match is exact, so "EN" gives French. Both Arabic codes become "sa", as the import stores
  // them.
  const std::string lang = language == "en" ? "en" : (language == "ar" || language == "sa") ? "sa" : "fr";
  return query_part_catalog(*conn, key, lang, category_name);
}

}  // namespace orv
