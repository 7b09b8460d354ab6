#include "schema/search_indexes.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "schema/app_settings.h"
#include "schema/outbox_triggers.h"

namespace orv::db {
namespace {

// The characters whose full case folding (what fold_case does) is not the one character the
// trigram tokenizer folds them into: ß and ẞ (ss), İ, ŉ, ǰ, the ligatures, Greek with iota
// subscript or two accents, and the cased letters SQLite's tables predate (Cherokee small letters,
// Georgian capitals, recent Latin and Cyrillic additions, scripts beyond the first plane). A text
// that holds none of them folds the same both ways, letter by letter. Measured against this
// SQLite and ICU by the search index tests, which fail when either one moves.
#define ORV_UNFOLDED_CHARACTERS                                                                          \
  "\u00DF\u0130\u0149\u01F0\u037F\u0390\u03B0\u0528\u052A\u052C\u052E\u0587\u13F8-\u13FD"                \
  "\u1C80-\u1C88\u1C90-\u1CBA\u1CBD-\u1CBF\u1E96-\u1E9A\u1E9E\u1F50\u1F52\u1F54\u1F56\u1F80-\u1FAF"       \
  "\u1FB2-\u1FB4\u1FB6-\u1FB7\u1FBC\u1FC2-\u1FC4\u1FC6-\u1FC7\u1FCC\u1FD2-\u1FD3\u1FD6-\u1FD7"            \
  "\u1FE2-\u1FE4\u1FE6-\u1FE7\u1FF2-\u1FF4\u1FF6-\u1FF7\u1FFC\u2C2F\uA698\uA69A\uA796\uA798\uA79A"        \
  "\uA79C\uA79E\uA7AB-\uA7AE\uA7B0-\uA7B4\uA7B6\uA7B8\uA7BA\uA7BC\uA7BE\uA7C0\uA7C2\uA7C4-\uA7C7"         \
  "\uA7C9\uA7D0\uA7D6\uA7D8\uA7F5\uAB70-\uABBF\uFB00-\uFB06\uFB13-\uFB17\U000104B0-\U000104D3"            \
  "\U00010570-\U0001057A\U0001057C-\U0001058A\U0001058C-\U00010592\U00010594-\U00010595"                  \
  "\U00010C80-\U00010CB2\U000118A0-\U000118BF\U00016E40-\U00016E5F\U0001E900-\U0001E921"
#define ORV_UNFOLDED(column) column " GLOB '*[" ORV_UNFOLDED_CHARACTERS "]*'"

#define ORV_ITEM_UNFOLDED "(" ORV_UNFOLDED("designation") " OR " ORV_UNFOLDED("reference") ")"
#define ORV_CLIENT_UNFOLDED                                                                    \
  "(" ORV_UNFOLDED("contact_name") " OR " ORV_UNFOLDED("company_name") " OR " ORV_UNFOLDED("nif") \
  " OR " ORV_UNFOLDED("phone") ")"
#define ORV_DOCUMENT_UNFOLDED ORV_UNFOLDED("number")

// One searched table: its trigram index, the triggers that keep it, the partial index of the rows
// that fold beyond the tokenizer's reach, and any index its searches walk in order. Each statement
// is compared with the one the file holds, so a changed definition is made again.
struct SearchObject {
  std::string_view name;
  std::string_view kind;  // DROP <kind>
  std::string_view sql;
};

// The trigram index of a table and the three triggers that keep it, the columns and the triggers'
// value lists spelt once.
#define ORV_KEEPERS(fts, table, cols, new_values, old_values)                                          \
  {#fts, "TABLE",                                                                                      \
   "CREATE VIRTUAL TABLE " #fts " USING fts5(" cols ", content='" #table "', content_rowid='id', "     \
   "tokenize='trigram')"},                                                                             \
  {#fts "_insert", "TRIGGER",                                                                          \
   "CREATE TRIGGER " #fts "_insert AFTER INSERT ON " #table " BEGIN INSERT INTO " #fts "(rowid, " cols \
   ") VALUES (" new_values "); END"},                                                                  \
  {#fts "_delete", "TRIGGER",                                                                          \
   "CREATE TRIGGER " #fts "_delete AFTER DELETE ON " #table " BEGIN INSERT INTO " #fts "(" #fts        \
   ", rowid, " cols ") VALUES ('delete', " old_values "); END"},                                       \
  {#fts "_update", "TRIGGER",                                                                          \
   "CREATE TRIGGER " #fts "_update AFTER UPDATE OF id, " cols " ON " #table " BEGIN INSERT INTO " #fts \
   "(" #fts ", rowid, " cols ") VALUES ('delete', " old_values "); INSERT INTO " #fts "(rowid, " cols  \
   ") VALUES (" new_values "); END"}

// The last two characters of a column followed by a bar: a text of two characters that ends a
// column (or is the whole of it) is the trigram "<text>|" of the tails' index.
#define ORV_TAIL(v) "substr(" v ", -2) || '|'"
#define ORV_ITEM_TAILS(row)                                                                                     \
  ORV_TAIL(row ".designation") ", " ORV_TAIL(row ".reference") ", " ORV_TAIL(row ".barcode") ", " ORV_TAIL( \
      row ".brand_name") ", " ORV_TAIL(row ".category_name") ", " ORV_TAIL(row ".tags")
#define ORV_ITEM_COLUMNS "designation, reference, barcode, brand_name, category_name, tags"
// The three triggers that keep a table of the columns' ends.
#define ORV_TAIL_KEEPERS(tails, table, cols, new_tails)                                                      \
  {#tails "_insert", "TRIGGER",                                                                              \
   "CREATE TRIGGER " #tails "_insert AFTER INSERT ON " #table " BEGIN INSERT INTO " #tails "(rowid, " cols \
   ") VALUES (NEW.id, " new_tails "); END"},                                                                 \
  {#tails "_delete", "TRIGGER",                                                                              \
   "CREATE TRIGGER " #tails "_delete AFTER DELETE ON " #table " BEGIN DELETE FROM " #tails                  \
   " WHERE rowid = OLD.id; END"},                                                                            \
  {#tails "_update", "TRIGGER",                                                                              \
   "CREATE TRIGGER " #tails "_update AFTER UPDATE OF id, " cols " ON " #table " BEGIN DELETE FROM " #tails \
   " WHERE rowid = OLD.id; INSERT INTO " #tails "(rowid, " cols ") VALUES (NEW.id, " new_tails "); END"}

constexpr std::array<SearchObject, 9> kItemSearch{{
    ORV_KEEPERS(item_search, items, ORV_ITEM_COLUMNS,
                "NEW.id, NEW.designation, NEW.reference, NEW.barcode, NEW.brand_name, NEW.category_name, NEW.tags",
                "OLD.id, OLD.designation, OLD.reference, OLD.barcode, OLD.brand_name, OLD.category_name, OLD.tags"),
    {"idx_items_search_unfolded", "INDEX",
     "CREATE INDEX idx_items_search_unfolded ON items(id) WHERE " ORV_ITEM_UNFOLDED},
    {"idx_items_search_order", "INDEX",
     // With what a short text's test reads, so that walking the names reads no product's row
     // until it matches.
     "CREATE INDEX idx_items_search_order ON items(designation COLLATE NOCASE, id, reference, archived_at, "
     "deleted_at, category_id)"},
    {"idx_items_sales_order", "INDEX",
     // The same for the sales screens' search, which tests more columns.
     "CREATE INDEX idx_items_sales_order ON items(designation COLLATE NOCASE, id, archived_at, deleted_at, "
     "reference, barcode, brand_name, category_name, tags)"},
    // The sales search's exact hits, which come before the others.
    {"idx_items_search_barcode", "INDEX",
     "CREATE INDEX idx_items_search_barcode ON items(lower(COALESCE(barcode,'')))"},
    {"idx_items_search_reference", "INDEX",
     "CREATE INDEX idx_items_search_reference ON items(lower(COALESCE(reference,'')))"},
}};

// What a products' search of two characters reads beside the trigram index, a group of its own so
// that a file which lacks it keeps its trigram index as made.
constexpr std::array<SearchObject, 5> kItemPairSearch{{
    // The trigram index's terms, to find the trigrams that begin with a text of two characters.
    {"item_search_terms", "TABLE", "CREATE VIRTUAL TABLE item_search_terms USING fts5vocab(item_search, 'row')"},
    // The columns' ends, which no trigram of the index begins with.
    {"item_search_tails", "TABLE",
     "CREATE VIRTUAL TABLE item_search_tails USING fts5(" ORV_ITEM_COLUMNS ", tokenize='trigram')"},
    ORV_TAIL_KEEPERS(item_search_tails, items, ORV_ITEM_COLUMNS, ORV_ITEM_TAILS("NEW")),
}};

// The same for the clients' search of two characters.
#define ORV_CLIENT_SEARCHED "contact_name, company_name, nif, phone"
#define ORV_CLIENT_TAILS(row)                                                                                    \
  ORV_TAIL(row ".contact_name") ", " ORV_TAIL(row ".company_name") ", " ORV_TAIL(row ".nif") ", " ORV_TAIL( \
      row ".phone")
constexpr std::array<SearchObject, 5> kClientPairSearch{{
    {"client_search_terms", "TABLE", "CREATE VIRTUAL TABLE client_search_terms USING fts5vocab(client_search, 'row')"},
    {"client_search_tails", "TABLE",
     "CREATE VIRTUAL TABLE client_search_tails USING fts5(" ORV_CLIENT_SEARCHED ", tokenize='trigram')"},
    ORV_TAIL_KEEPERS(client_search_tails, clients, ORV_CLIENT_SEARCHED, ORV_CLIENT_TAILS("NEW")),
}};

constexpr std::array<SearchObject, 6> kClientSearch{{
    ORV_KEEPERS(client_search, clients, "contact_name, company_name, nif, phone",
                "NEW.id, NEW.contact_name, NEW.company_name, NEW.nif, NEW.phone",
                "OLD.id, OLD.contact_name, OLD.company_name, OLD.nif, OLD.phone"),
    {"idx_clients_search_unfolded", "INDEX",
     "CREATE INDEX idx_clients_search_unfolded ON clients(id) WHERE " ORV_CLIENT_UNFOLDED},
    {"idx_clients_search_order", "INDEX",
     // With what the list's filter and a short text's test read, so that walking the names reads
     // no client's row until it matches.
     "CREATE INDEX idx_clients_search_order ON clients(contact_name COLLATE NOCASE, id, company_name, nif, phone, "
     "is_system, archived_at, merged_into_id, email)"},
}};

// The same for the documents' numbers.
constexpr std::array<SearchObject, 5> kDocumentPairSearch{{
    {"document_search_terms", "TABLE",
     "CREATE VIRTUAL TABLE document_search_terms USING fts5vocab(document_search, 'row')"},
    {"document_search_tails", "TABLE", "CREATE VIRTUAL TABLE document_search_tails USING fts5(number, tokenize='trigram')"},
    ORV_TAIL_KEEPERS(document_search_tails, documents, "number", ORV_TAIL("NEW.number")),
}};

constexpr std::array<SearchObject, 6> kDocumentSearch{{
    ORV_KEEPERS(document_search, documents, "number, doc_type", "NEW.id, NEW.number, NEW.doc_type",
                "OLD.id, OLD.number, OLD.doc_type"),
    {"idx_documents_search_unfolded", "INDEX",
     "CREATE INDEX idx_documents_search_unfolded ON documents(id) WHERE " ORV_DOCUMENT_UNFOLDED},
    {"idx_documents_search_order", "INDEX",
     // A type's documents newest first with the number and the client a short text's test reads:
     // walking them reads no document's row until it matches.
     "CREATE INDEX idx_documents_search_order ON documents(doc_type, issue_date, id, number, client_id)"},
}};

#undef ORV_KEEPERS

struct SearchGroup {
  std::string_view fts;
  std::string_view table;
  std::span<const SearchObject> objects;
  std::string_view fill = {};  // what fills the group's other tables once the index is made
};

const std::array<SearchGroup, 6> kSearchGroups{{
    {"item_search", "items", kItemSearch},
    {"item_search_tails", "items", kItemPairSearch,
     "INSERT INTO item_search_tails(rowid, " ORV_ITEM_COLUMNS ") SELECT id, " ORV_ITEM_TAILS("items") " FROM items"},
    {"client_search", "clients", kClientSearch},
    {"client_search_tails", "clients", kClientPairSearch,
     "INSERT INTO client_search_tails(rowid, " ORV_CLIENT_SEARCHED ") SELECT id, " ORV_CLIENT_TAILS("clients")
     " FROM clients"},
    {"document_search", "documents", kDocumentSearch},
    {"document_search_tails", "documents", kDocumentPairSearch,
     "INSERT INTO document_search_tails(rowid, number) SELECT id, " ORV_TAIL("number") " FROM documents"},
}};

// Made again from nothing: the old objects go (the index's own tables with it), the new ones are
// made and the index is filled from its table.
std::string rebuild_sql(const SearchGroup& group) {
  std::string batch;
  for (const SearchObject& o : group.objects) batch += fmt::format("DROP {} IF EXISTS {};\n", o.kind, o.name);
  for (const SearchObject& o : group.objects) batch += fmt::format("{};\n", o.sql);
  batch += fmt::format("INSERT INTO {0}({0}) VALUES ('rebuild');\n", group.fts);
  if (!group.fill.empty()) batch += fmt::format("{};\n", group.fill);
  return batch;
}

size_t code_points(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// An FTS5 string: the text in double quotes, its own double quotes doubled.
std::string fts_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// The FTS5 column filter that a query begins with ("{designation reference} : "), or nothing.
std::string column_filter(std::string_view columns) {
  return columns.empty() ? std::string() : fmt::format("{{{}}} : ", columns);
}

}  // namespace

Result<void> ensure_search_indexes(Connection& conn) {
  constexpr std::string_view step = "Initialisation des index de recherche";
  std::string names;
  for (const SearchGroup& group : kSearchGroups) {
    for (const SearchObject& o : group.objects) {
      names += names.empty() ? "'" : ",'";
      names += o.name;
      names += "'";
    }
  }
  std::map<std::string, std::string, std::less<>> found;
  auto st = TRY_PREFIX(step, conn.prepare(fmt::format("SELECT name, sql FROM sqlite_master WHERE name IN ({})", names)));
  while (TRY_PREFIX(step, st.step())) {
    auto name = TRY_PREFIX(step, st.row().get<std::string>(0));
    auto sql = TRY_PREFIX(step, st.row().get<std::optional<std::string>>(1));
    found.emplace(std::move(name), sql.value_or(""));
  }
  std::string batch;
  for (const SearchGroup& group : kSearchGroups) {
    bool as_made = true;
    for (const SearchObject& o : group.objects) {
      auto it = found.find(o.name);
      if (it == found.end() || it->second != o.sql) as_made = false;
    }
    if (!as_made) batch += rebuild_sql(group);
  }
  if (batch.empty()) return {};
  // The indexes and triggers write nothing the marketplace sees; the unit keeps the outbox out of
  // it all the same, and a start that stops halfway leaves the file as it found it.
  TRY_PREFIX(step, run_without_outbox(conn, [&] { return conn.exec(batch); }));
  return {};
}

namespace {

// The searched columns of an index kept from its table (external content).
struct KeptIndex {
  std::string_view fts;
  std::string_view table;
  std::string_view columns;
};
constexpr std::array<KeptIndex, 3> kKeptIndexes{{
    {"item_search", "items", ORV_ITEM_COLUMNS},
    {"client_search", "clients", "contact_name, company_name, nif, phone"},
    {"document_search", "documents", "number, doc_type"},
}};

// The trigrams a text makes: one for each character from its third on.
int64_t trigram_count(std::string_view text) {
  const auto n = static_cast<int64_t>(code_points(text));
  return n >= 3 ? n - 2 : 0;
}

// The per-column token counts of an index's size record (SQLite varints, one per column), read
// from its hexadecimal text.
std::vector<int64_t> column_sizes(std::string_view hex) {
  std::string blob;
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) blob += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  std::vector<int64_t> sizes;
  size_t i = 0;
  while (i < blob.size()) {
    uint64_t v = 0;
    int bytes = 0;
    for (; i < blob.size() && bytes < 9; ++bytes) {
      const auto b = static_cast<unsigned char>(blob[i++]);
      if (bytes == 8) {
        v = (v << 8) | b;
        break;
      }
      v = (v << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    sizes.push_back(static_cast<int64_t>(v));
  }
  return sizes;
}

std::vector<std::string> column_names(std::string_view list) {
  std::vector<std::string> columns;
  for (size_t from = 0; from < list.size();) {
    const size_t comma = list.find(',', from);
    const std::string_view name = list.substr(from, comma - from);
    columns.emplace_back(name.substr(name.find_first_not_of(' ')));
    from = comma == std::string_view::npos ? list.size() : comma + 1;
  }
  return columns;
}

Result<bool> kept_index_in_step(Connection& conn, const KeptIndex& index) {
  const std::vector<std::string> columns = column_names(index.columns);
  std::string texts;
  for (const std::string& c : columns) texts += fmt::format(", CAST(t.{} AS TEXT)", c);
  // Rows of the index whose row of the table is gone.
  if (TRY(conn.query_value<int64_t>(fmt::format("SELECT EXISTS(SELECT 1 FROM {0}_docsize d WHERE NOT EXISTS "
                                                "(SELECT 1 FROM {1} t WHERE t.id = d.id))",
                                                index.fts, index.table))) != 0) {
    return false;
  }
  auto st = TRY(conn.prepare(fmt::format("SELECT hex(d.sz){2} FROM {1} t LEFT JOIN {0}_docsize d ON d.id = t.id",
                                         index.fts, index.table, texts)));
  while (TRY(st.step())) {
    const Row row = st.row();
    if (row.is_null(0)) return false;  // no size record: the index lacks the row
    const std::vector<int64_t> sizes = column_sizes(TRY(row.get<std::string>(0)));
    if (sizes.size() != columns.size()) return false;
    for (size_t c = 0; c < columns.size(); ++c) {
      const auto text = TRY(row.get<std::optional<std::string>>(static_cast<int>(c + 1)));
      if (sizes[c] != (text ? trigram_count(*text) : 0)) return false;
    }
  }
  return true;
}

}  // namespace

Result<std::vector<std::string>> search_indexes_out_of_step(Connection& conn) {
  std::vector<std::string> out;
  for (const KeptIndex& index : kKeptIndexes) {
    if (!TRY(kept_index_in_step(conn, index))) out.emplace_back(index.fts);
  }
  // The columns' ends are the index's own copy: compared with what the table's rows make of them.
  struct TailsIndex {
    std::string_view tails, table, held, made;
  };
  static constexpr std::array<TailsIndex, 3> kTails{{
      {"item_search_tails", "items", "t.designation, t.reference, t.barcode, t.brand_name, t.category_name, t.tags",
       ORV_ITEM_TAILS("i")},
      {"client_search_tails", "clients", "t.contact_name, t.company_name, t.nif, t.phone", ORV_CLIENT_TAILS("i")},
      {"document_search_tails", "documents", "t.number", ORV_TAIL("i.number")},
  }};
  for (const TailsIndex& index : kTails) {
    const int64_t apart = TRY(conn.query_value<int64_t>(fmt::format(
        "SELECT EXISTS(SELECT 1 FROM {1} i LEFT JOIN {0} t ON t.rowid = i.id WHERE t.rowid IS NULL OR ({2}) IS NOT "
        "({3})) OR EXISTS(SELECT 1 FROM {0} t WHERE NOT EXISTS (SELECT 1 FROM {1} i WHERE i.id = t.rowid))",
        index.tails, index.table, index.held, index.made)));
    if (apart != 0) out.emplace_back(index.tails);
  }
  return out;
}

Result<void> rebuild_search_indexes(Connection& conn) {
  for (const SearchGroup& group : kSearchGroups) {
    TRY(run_without_outbox(conn, [&] { return conn.exec(rebuild_sql(group)); }));
  }
  return {};
}

namespace {

const KeptIndex* kept_index(std::string_view fts) {
  for (const KeptIndex& index : kKeptIndexes)
    if (index.fts == fts) return &index;
  return nullptr;
}

std::string refill_key(const SearchGroup& group) { return fmt::format("search_refill_{}", group.fts); }

// "NEW.id, NEW.designation, …" for a trigger's value list.
std::string row_values(std::string_view row, std::string_view columns) {
  std::string out = fmt::format("{}.id", row);
  for (const std::string& c : column_names(columns)) out += fmt::format(", {}.{}", row, c);
  return out;
}

// The triggers of a kept index while its refill runs: they keep only the rows it has passed, the
// others being made by a later step from what the table then holds.
std::string refill_triggers_sql(const SearchGroup& group, const KeptIndex& index) {
  const std::string reached = fmt::format(
      "(SELECT CAST(value AS INTEGER) FROM app_settings WHERE key='{}' AND value<>'')", refill_key(group));
  const std::string add = fmt::format("INSERT INTO {0}(rowid, {1}) SELECT {2} WHERE NEW.id <= {3};", index.fts,
                                      index.columns, row_values("NEW", index.columns), reached);
  const std::string remove = fmt::format("INSERT INTO {0}({0}, rowid, {1}) SELECT 'delete', {2} WHERE OLD.id <= {3};",
                                         index.fts, index.columns, row_values("OLD", index.columns), reached);
  return fmt::format(
      "CREATE TRIGGER {0}_insert AFTER INSERT ON {1} BEGIN {2} END;\n"
      "CREATE TRIGGER {0}_delete AFTER DELETE ON {1} BEGIN {3} END;\n"
      "CREATE TRIGGER {0}_update AFTER UPDATE OF id, {4} ON {1} BEGIN {3} {2} END;\n",
      index.fts, index.table, add, remove, index.columns);
}

std::string drop_triggers_sql(const SearchGroup& group) {
  std::string sql;
  for (const SearchObject& o : group.objects)
    if (o.kind == "TRIGGER") sql += fmt::format("DROP TRIGGER IF EXISTS {};\n", o.name);
  return sql;
}

}  // namespace

Result<std::optional<SearchRefill>> SearchRefill::begin(Connection& conn, std::string_view name) {
  for (size_t g = 0; g < kSearchGroups.size(); ++g) {
    const SearchGroup& group = kSearchGroups[g];
    if (group.fts != name) continue;
    const int64_t total = TRY(conn.query_value<int64_t>(fmt::format("SELECT COUNT(*) FROM {}", group.table)));
    // A table of the columns' ends holds its own copy: each step replaces its rows of the step's
    // range, and its triggers keep every row right meanwhile. A kept index holds no copy and forgets
    // a row only given the texts it was made from: it is emptied, and its triggers wait for the refill.
    if (const KeptIndex* index = kept_index(group.fts)) {
      TRY(run_without_outbox(conn, [&]() -> Result<void> {
        TRY(write_setting(conn, refill_key(group), std::string()));
        TRY(conn.exec(drop_triggers_sql(group) + refill_triggers_sql(group, *index)));
        return conn.exec(fmt::format("INSERT INTO {0}({0}) VALUES ('delete-all')", group.fts));
      }));
    }
    return std::optional<SearchRefill>(SearchRefill(g, total));
  }
  return std::optional<SearchRefill>();
}

Result<int64_t> SearchRefill::step(Connection& conn, int64_t rows) {
  const SearchGroup& group = kSearchGroups[group_];
  const KeptIndex* index = kept_index(group.fts);
  // The first id not made yet: none once the largest id possible is made.
  std::optional<int64_t> from;
  if (!reached_) {
    from = std::numeric_limits<int64_t>::min();
  } else if (*reached_ < std::numeric_limits<int64_t>::max()) {
    from = *reached_ + 1;
  }
  std::optional<int64_t> to;
  if (from) {
    to = TRY(conn.query_value<std::optional<int64_t>>(
        fmt::format("SELECT MAX(id) FROM (SELECT id FROM {} WHERE id >= ?1 ORDER BY id LIMIT ?2)", group.table), *from,
        rows));
  }
  int64_t made = 0;
  TRY(run_without_outbox(conn, [&]() -> Result<void> {
    if (!to) {
      // The end: what lies beyond the table's last row goes, and the program's triggers come back.
      if (index) {
        std::string own = drop_triggers_sql(group);
        for (const SearchObject& o : group.objects)
          if (o.kind == "TRIGGER") own += fmt::format("{};\n", o.sql);
        TRY(conn.exec(own));
        TRY(remove_setting(conn, refill_key(group)));
      } else if (from) {
        TRY(conn.run(fmt::format("DELETE FROM {} WHERE rowid >= ?1", group.fts), *from));
      }
      return {};
    }
    if (index) {
      made = TRY(conn.run(fmt::format("INSERT INTO {0}(rowid, {1}) SELECT id, {1} FROM {2} WHERE id >= ?1 AND id <= ?2",
                                      index->fts, index->columns, index->table),
                          *from, *to));
      TRY(write_setting(conn, refill_key(group), std::to_string(*to)));
    } else {
      TRY(conn.run(fmt::format("DELETE FROM {} WHERE rowid >= ?1 AND rowid <= ?2", group.fts), *from, *to));
      made = TRY(conn.run(fmt::format("{} WHERE id >= ?1 AND id <= ?2", group.fill), *from, *to));
    }
    return {};
  }));
  if (to) {
    reached_ = to;
  } else {
    finished_ = true;
  }
  return made;
}

bool is_search_object(std::string_view name) {
  for (const SearchGroup& group : kSearchGroups) {
    for (const SearchObject& o : group.objects)
      if (o.name == name) return true;
  }
  return false;
}

std::string_view unfolded_characters() { return ORV_UNFOLDED_CHARACTERS; }

std::optional<std::string> trigram_query(std::string_view text, std::string_view columns) {
  // FTS5's query parser ends a string at a NUL character; such a text reads the table instead.
  if (code_points(text) < 3 || text.find('\0') != std::string_view::npos) return std::nullopt;
  return column_filter(columns) + fts_string(text);
}

std::string_view longest_like_run(std::string_view text) {
  std::string_view longest;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find_first_of("%_", at), text.size());
    const std::string_view run = text.substr(at, end - at);
    if (code_points(run) > code_points(longest)) longest = run;
    at = end + 1;
  }
  return longest;
}

std::string item_candidates_sql(int param) {
  return fmt::format(
      "SELECT rowid FROM item_search WHERE item_search MATCH ?{} "
      "UNION ALL SELECT id FROM items INDEXED BY idx_items_search_unfolded WHERE " ORV_ITEM_UNFOLDED,
      param);
}

std::string item_pair_candidates_sql(int param) {
  return fmt::format("SELECT rowid FROM item_search_tails WHERE item_search_tails MATCH ?{} UNION ALL {}", param + 1,
                     item_candidates_sql(param));
}

namespace {

Result<std::optional<PairQueries>> pair_queries(Connection& conn, std::string_view terms_table, std::string_view text,
                                                std::string_view columns) {
  if (code_points(text) != 2 || text.find('\0') != std::string_view::npos) return std::nullopt;
  // The pair as the tokenizer folds it: the full folding, which is the tokenizer's letter by letter
  // for a text that holds none of the characters kept apart.
  const std::string pair = text::fold_case(text);
  if (code_points(pair) != 2) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    static const std::string apart = fmt::format("SELECT ?1 GLOB '*[{}]*'", ORV_UNFOLDED_CHARACTERS);
    if (TRY(conn.query_value<int64_t>(apart, std::string(text))) != 0) return std::nullopt;
  }
  const std::string filter = column_filter(columns);
  PairQueries queries{.ends = filter + fts_string(pair + "|")};
  // The terms in order from the pair on: no byte of UTF-8 is \xF5, so every term that begins with
  // the pair comes before pair + \xF5.
  auto terms = TRY(conn.prepare(fmt::format("SELECT term, doc FROM {} WHERE term >= ?1 AND term <= ?2", terms_table)));
  TRY(terms.bind(pair, pair + "\xF5"));
  std::vector<std::string> found;
  int64_t rows = 0;
  while (TRY(terms.step())) {
    std::string term = TRY(terms.row().get<std::string>(0));
    if (!term.starts_with(pair)) break;
    // Past what a search sorts itself, walking the names costs less.
    rows += TRY(terms.row().get<int64_t>(1));
    if (rows > kSortedCandidates) return std::nullopt;
    if (term.find('\0') != std::string::npos) return std::nullopt;
    found.push_back(fts_string(term));
  }
  queries.begins = found.empty() ? queries.ends : fmt::format("{}({})", filter, fmt::join(found, " OR "));
  return queries;
}

}  // namespace

Result<std::optional<PairQueries>> item_pair_queries(Connection& conn, std::string_view text,
                                                     std::string_view columns) {
  return pair_queries(conn, "item_search_terms", text, columns);
}

Result<std::optional<PairQueries>> client_pair_queries(Connection& conn, std::string_view text,
                                                       std::string_view columns) {
  return pair_queries(conn, "client_search_terms", text, columns);
}

Result<std::optional<PairQueries>> document_pair_queries(Connection& conn, std::string_view text) {
  return pair_queries(conn, "document_search_terms", text, "number");
}

std::string document_pair_candidates_sql(int param) {
  return fmt::format("SELECT rowid FROM document_search_tails WHERE document_search_tails MATCH ?{} UNION ALL {}",
                     param + 1, document_candidates_sql(param));
}

std::string client_pair_candidates_sql(int param) {
  return fmt::format("SELECT rowid FROM client_search_tails WHERE client_search_tails MATCH ?{} UNION ALL {}",
                     param + 1, client_candidates_sql(param));
}

std::string client_candidates_sql(int param) {
  return fmt::format(
      "SELECT rowid FROM client_search WHERE client_search MATCH ?{} "
      "UNION ALL SELECT id FROM clients INDEXED BY idx_clients_search_unfolded WHERE " ORV_CLIENT_UNFOLDED,
      param);
}

std::string document_candidates_sql(int param) {
  return fmt::format(
      "SELECT rowid FROM document_search WHERE document_search MATCH ?{} "
      "UNION ALL SELECT id FROM documents INDEXED BY idx_documents_search_unfolded WHERE " ORV_DOCUMENT_UNFOLDED,
      param);
}

std::string listed_candidates_sql(int param) { return fmt::format("SELECT value FROM json_each(?{})", param); }

}  // namespace orv::db
