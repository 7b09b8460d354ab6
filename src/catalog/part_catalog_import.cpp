/*
 * Copies a received catalogue object into the local part_catalog tables, all inside one
 * transaction. Categories go first, then parts, then translations and aliases; a translation that
 * names its part only by slug is resolved against the rows the parts step has just written. The
 * small readers turn a missing or wrongly typed member into nullopt or an empty array, and each
 * step then decides what that means: an element with no usable id stops the import, while other
 * gaps become a default or null.
 */
#include "catalog/part_catalog_import.h"

#include <limits>
#include <set>

#include "catalog/part_names.h"
#include "db/connection.h"

namespace orv {
namespace {

// The repeated value is asked for first, because v.find would not give the last value of a key
// received twice. A key that holds JSON null still gives a non-null pointer; nullptr means that
// `v` is no object or lacks the key.
const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  if (const Json* repeated = repeated_value(v, key)) return repeated;
  if (auto it = v.find(key); it != v.end()) return &*it;
  return nullptr;
}

// A JSON integer within i64: not 12.0, not "12".
std::optional<int64_t> integer_of(const Json* v) {
  if (v == nullptr) return std::nullopt;
  // Unsigned must be tested first: the library's is_number_integer is true for unsigned numbers
  // too, so 9223372036854775808 would otherwise come out negative.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

// A key whose value is no integer is passed over, not refused: {"id":"12","remote_id":12} gives
// 12.
std::optional<int64_t> first_integer(const Json& v, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (auto i = integer_of(member(v, k))) return i;
  }
  return std::nullopt;
}

// An empty string counts as a value, so the callers' value_or defaults apply only to a missing or
// non-string member.
std::optional<std::string> text_of(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Gives a reference into `v`, which must outlive the loop over it; the static empty array lets a
// missing list import nothing without an error.
const Json& array_of(const Json& v, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json* m = member(v, key);
  return m != nullptr && m->is_array() ? *m : kEmpty;
}

// Arabic is stored under "sa", the code the search asks for. Other codes pass through unchanged.
std::string language_of(const Json& e) {
  std::string lang = json_str_by_keys(e, "lang", "locale").value_or("fr");
  if (lang == "ar") lang = "sa";
  return lang;
}

// base-id, else base-id-2, base-id-3, …: the first no other row of the table holds. `table` is
// one of the two catalogue tables named below, never a received text.
Result<std::string> suffixed_slug(db::Connection& conn, std::string_view table, const std::string& base, int64_t id) {
  // A table name cannot be a bound parameter, hence the formatting. Leaving out the row's own id
  // keeps a suffix stable: part 12, stored as filter-12, gets filter-12 again at the next import
  // while another part holds "filter".
  const std::string clash_sql = fmt::format("SELECT COUNT(*) FROM {} WHERE slug=?1 AND remote_id<>?2", table);
  std::string candidate = fmt::format("{}-{}", base, id);
  for (int64_t n = 2;; ++n) {
    const int64_t clashes = TRY(conn.query_value<int64_t>(clash_sql, candidate, id));
    if (clashes == 0) return candidate;
    candidate = fmt::format("{}-{}-{}", base, id, n);
  }
}

// The base slug unless another part holds it, else its suffixed form.
Result<std::string> free_part_slug(db::Connection& conn, const std::string& base, int64_t id) {
  // The part already holding the slug keeps it and the incoming one takes the suffix, the reverse
  // of what happens to categories.
  auto holder = TRY(conn.query_optional(
      "SELECT remote_id FROM part_catalog_items WHERE slug=?1 AND remote_id<>?2",
      [](const db::Row& r) { return r.get<int64_t>(0); }, base, id));
  if (!holder) return base;
  return suffixed_slug(conn, "part_catalog_items", base, id);
}

Result<void> import_categories(db::Connection& conn, const Json& catalog, const std::string& version) {
  // The categories this download has written so far: one of them holding a slug the same download
  // gives another is a contradiction of the server's, refused by the unique slug, not a stale row.
  std::set<int64_t> received;
  for (const Json& e : array_of(catalog, "categories")) {
    const auto id = first_integer(e, {"id", "remote_id"});
    if (!id) return fail("Catégorie catalogue sans identifiant");
    const std::string slug = text_of(e, "slug").value_or(fmt::format("category-{}", *id));
    // The server gives the slug: a stale category still holding it here makes way under the
    // clash suffix parts get.
    auto holder = TRY(conn.query_optional(
        "SELECT remote_id FROM part_catalog_categories WHERE slug=?1 AND remote_id<>?2",
        [](const db::Row& r) { return r.get<int64_t>(0); }, slug, *id));
    // If category 5 holds "brakes" here and the download gives it to 9, then 5 becomes brakes-5
    // before 9 is written. When 5 comes later in the same download, its own element sets its final
    // slug, so two categories can swap slugs.
    if (holder && !received.contains(*holder)) {
      const std::string moved = TRY(suffixed_slug(conn, "part_catalog_categories", slug, *holder));
      TRY(conn.run("UPDATE part_catalog_categories SET slug=?1, updated_at=datetime('now') WHERE remote_id=?2", moved,
                   *holder));
    }
    // The conflict clause covers remote_id only, so a slug clash has to be cleared before this
    // statement. An update takes its values from this download: a missing parent is bound as null,
    // not kept from the stored row.
    TRY(conn.run(
        "INSERT INTO part_catalog_categories(remote_id,slug,parent_remote_id,level,name_fr,name_en,name_sa,"
        "release_version) VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(remote_id) DO UPDATE SET "
        "slug=excluded.slug,parent_remote_id=excluded.parent_remote_id,level=excluded.level,"
        "name_fr=excluded.name_fr,name_en=excluded.name_en,name_sa=excluded.name_sa,"
        "release_version=excluded.release_version,active=1,updated_at=datetime('now')",
        *id, slug, first_integer(e, {"parent_id", "parent_remote_id"}), integer_of(member(e, "level")).value_or(1),
        text_of(e, "name_fr"), text_of(e, "name_en"), text_of(e, "name_sa"), version));
    received.insert(*id);
  }
  return {};
}

Result<uint64_t> import_parts(db::Connection& conn, const Json& catalog, const std::string& version) {
  uint64_t count = 0;
  for (const Json& e : array_of(catalog, "items")) {
    const auto id = first_integer(e, {"id", "remote_id"});
    if (!id) return fail("Pièce catalogue sans identifiant");
    const std::string base = text_of(e, "slug").value_or(fmt::format("item-{}", *id));
    // Settled before the insert for the same reason: ON CONFLICT(remote_id) would not absorb a
    // clash on the slug.
    const std::string slug = TRY(free_part_slug(conn, base, *id));
    // An update sets active and searchable back to 1, the two flags the part search filters on, so
    // a part received again can be suggested again.
    TRY(conn.run(
        "INSERT INTO part_catalog_items(remote_id,slug,category_slug,subcategory_slug,component_level,"
        "market_priority,review_status,publication_status,release_version) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) "
        "ON CONFLICT(remote_id) DO UPDATE SET slug=excluded.slug,category_slug=excluded.category_slug,"
        "subcategory_slug=excluded.subcategory_slug,component_level=excluded.component_level,"
        "market_priority=excluded.market_priority,review_status=excluded.review_status,"
        "publication_status=excluded.publication_status,release_version=excluded.release_version,"
        "active=1,searchable=1,updated_at=datetime('now')",
        *id, slug, text_of(e, "category_slug"), text_of(e, "subcategory_slug"), text_of(e, "component_level"),
        text_of(e, "market_priority"), text_of(e, "review_status"), text_of(e, "publication_status"), version));
    ++count;
  }
  return count;
}

Result<void> import_translations(db::Connection& conn, const Json& catalog) {
  for (const Json& e : array_of(catalog, "translations")) {
    // "id" is taken as the part's id when neither key before it holds an integer.
    std::optional<int64_t> part = first_integer(e, {"item_id", "remote_item_id", "id"});
    if (!part) {
      if (auto slug = json_str_by_keys(e, "item_slug", "slug")) {
        auto found = conn.query_optional(
            "SELECT remote_id FROM part_catalog_items WHERE slug=?1",
            [](const db::Row& r) { return r.get<int64_t>(0); }, *slug);
        // A failed query and an unknown slug both leave `part` empty and end in the failure below.
        if (found && *found) part = **found;
      }
    }
    if (!part) return fail("Traduction catalogue sans pièce");
    const std::string lang = language_of(e);
    // Comes after the part check, so an element in another language is skipped only if its part is
    // known; without one it still stops the import.
    if (lang != "fr" && lang != "en" && lang != "sa") continue;
    const std::string name = text_of(e, "name").value_or("");
    // There is one row per part and language. Elements marked "ar" and "sa" therefore meet on the
    // same row, and the later one wins.
    TRY(
        conn.run("INSERT INTO part_catalog_item_translations(remote_item_id,lang,name,normalized_name,description) "
                 "VALUES(?1,?2,?3,?4,?5) ON CONFLICT(remote_item_id,lang) DO UPDATE SET name=excluded.name,"
                 "normalized_name=excluded.normalized_name,description=excluded.description",
                 *part, lang, name, normalize_part_name(name), text_of(e, "description")));
  }
  return {};
}

Result<void> import_aliases(db::Connection& conn, const Json& catalog) {
  for (const Json& e : array_of(catalog, "aliases")) {
    const auto part = first_integer(e, {"item_id", "remote_item_id"});
    if (!part) return fail("Alias catalogue sans pièce");
    const std::string alias = text_of(e, "alias").value_or("");
    // OR IGNORE leaves an alias that is already stored as it was, its type included. SQLite also
    // skips rows that break a NOT NULL or CHECK rule this way, but a foreign key failure is still
    // an error.
    TRY(
        conn.run("INSERT OR IGNORE INTO part_catalog_aliases(remote_item_id,lang,alias,normalized_alias,alias_type,"
                 "searchable) VALUES(?1,?2,?3,?4,?5,1)",
                 *part, language_of(e), alias, normalize_part_name(alias), text_of(e, "alias_type")));
  }
  return {};
}

}  // namespace

// An empty string under `first` is returned as it is; `second` is read only when `first` is
// missing or not a string.
std::optional<std::string> json_str_by_keys(const Json& value, std::string_view first, std::string_view second) {
  if (auto a = text_of(value, first)) return a;
  return text_of(value, second);
}

Result<uint64_t> import_part_catalog(db::Connection& conn, const Json& catalog) {
  const std::string version = text_of(catalog, "version").value_or("unknown");
  // Immediate mode takes SQLite's write lock at the start, so a competing writer is met here and
  // not halfway through the rows.
  auto tx = TRY(db::Transaction::begin(conn, db::Transaction::Mode::immediate));
  TRY(import_categories(conn, catalog, version));
  const uint64_t parts = TRY(import_parts(conn, catalog, version));
  TRY(import_translations(conn, catalog));
  TRY(import_aliases(conn, catalog));
  // Each TRY above returns before this point, so the count is given only once the rows are
  // committed.
  TRY(tx.commit());
  return parts;
}

}  // namespace orv
