/*
 * Answers whether a database file has the tables, objects and seed rows that a database made by
 * this program has. The reference is a second connection, opened in memory at the current schema
 * unless the caller brings one. Each table of the reference is read on both sides into a shape of
 * normalised texts, and the two shapes are compared until a first difference turns up. The full
 * check then looks for every index, view and trigger of the reference in the file, and runs each
 * seed of the schema script against the file as a query that counts missing rows.
 */
#include "schema/table_definitions.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "schema/migration_v109.h"
#include "schema/open.h"
#include "schema/restore_identities.h"
#include "schema/schema.h"
#include "schema/schema_objects.h"

namespace orv::db {
namespace {

// The text without any white space outside quotes: a CHECK or a default as the fresh schema and
// as a start-up addition write it ("IN ('local','web')" and "IN ('local', 'web')") reads the same.
std::string compact_sql(std::string_view sql) {
  // `quote` holds the character that closes the current quoted part, or 0 outside one. A doubled
  // quote inside a text closes it and opens it again at once, so "IN ('a b', 'it''s')" becomes
  // "IN('a b','it''s')" with the inner space kept.
  std::string out;
  char quote = 0;
  for (char c : sql) {
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    out += c;
    if (c == '\'' || c == '"' || c == '`') quote = c;
    if (c == '[') quote = ']';
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

struct ColumnShape {
  std::string type;  // upper case, as declared
  bool not_null = false;
  std::optional<std::string> default_value;  // normalised
  // 0 outside the primary key, else the column's place in it counted from 1, so a composite key
  // with its columns in another order compares as different.
  int64_t pk = 0;
  int64_t hidden = 0;  // 2 and 3: generated

  bool generated() const { return hidden == 2 || hidden == 3; }
  // `hidden` stays out of the comparison; the caller asks generated() on its own. The tuple holds
  // references to this object's members and must not outlive it.
  auto key() const { return std::tie(type, not_null, default_value, pk); }
};

// The sets make the order in which keys were declared irrelevant. `checks` can stay a plain list
// because it is only searched for membership.
struct TableShape {
  bool present = false;
  std::map<std::string, ColumnShape> columns;  // by lower-case name
  std::set<std::string> foreign_keys;
  std::set<std::string> unique_keys;
  bool without_rowid = false;
  bool strict = false;
  std::vector<std::string> checks;
};

Result<std::vector<std::string>> index_columns(Connection& conn, const std::string& index) {
  return conn.query_all("SELECT COALESCE(name, '') FROM pragma_index_info(?1) ORDER BY seqno",
                        [](const Row& r) -> Result<std::string> { return lower(TRY(r.get<std::string>(0))); }, index);
}

Result<void> read_foreign_keys(Connection& conn, const std::string& table, TableShape& shape) {
  struct Part {
    int64_t id;
    std::string target, from, to, actions;
  };
  auto parts = TRY(conn.query_all(
      "SELECT id, \"table\", \"from\", COALESCE(\"to\", ''), on_update, on_delete FROM pragma_foreign_key_list(?1) "
      "ORDER BY id, seq",
      [](const Row& r) -> Result<Part> {
        return Part{TRY(r.get<int64_t>(0)), lower(TRY(r.get<std::string>(1))), lower(TRY(r.get<std::string>(2))),
                    lower(TRY(r.get<std::string>(3))),
                    fmt::format("ON UPDATE {} ON DELETE {}", upper(TRY(r.get<std::string>(4))),
                                upper(TRY(r.get<std::string>(5))))};
      },
      table));
  // One text per key: its columns in order, the target and its columns, the actions.
  std::map<int64_t, Part> keys;
  for (const Part& p : parts) {
    // The first row of an id is copied in and the later ones append to it: rows a to x and b to y
    // under one id give "(a,b) REFERENCES t(x,y) ON UPDATE ... ON DELETE ...". The `ORDER BY id,
    // seq` keeps both lists in step. The id itself stays out of the text, since it depends on the
    // order of declaration.
    auto [it, added] = keys.try_emplace(p.id, p);
    if (added) continue;
    it->second.from += "," + p.from;
    it->second.to += "," + p.to;
  }
  for (const auto& [id, k] : keys)
    shape.foreign_keys.insert(fmt::format("({}) REFERENCES {}({}) {}", k.from, k.target, k.to, k.actions));
  return {};
}

Result<TableShape> read_table_shape(Connection& conn, const std::string& table) {
  TableShape shape;
  // Two levels of optional: the outer one is empty when the table does not exist, the inner one
  // when its row holds no SQL text. Only the first case leaves `present` false.
  auto sql = TRY(conn.query_optional("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1",
                                     [](const Row& r) { return r.get<std::optional<std::string>>(0); }, table));
  if (!sql) return shape;
  shape.present = true;
  if (*sql) shape.checks = check_clauses(**sql);

  // table_xinfo is read instead of table_info because the latter leaves generated columns out, and
  // first_difference has to see them.
  auto columns = TRY(conn.query_all(
      "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1)",
      [](const Row& r) -> Result<std::pair<std::string, ColumnShape>> {
        auto dflt = TRY(r.get<std::optional<std::string>>(3));
        return std::pair{lower(TRY(r.get<std::string>(0))),
                         ColumnShape{upper(TRY(r.get<std::string>(1))), TRY(r.get<int64_t>(2)) != 0,
                                     dflt ? std::optional<std::string>(compact_sql(*dflt)) : std::nullopt,
                                     TRY(r.get<int64_t>(4)), TRY(r.get<int64_t>(5))}};
      },
      table));
  shape.columns.insert(columns.begin(), columns.end());
  TRY(read_foreign_keys(conn, table, shape));

  // The UNIQUE and PRIMARY KEY constraints of the definition itself; the indexes made by CREATE
  // INDEX are schema objects of their own.
  auto indexes = TRY(conn.query_all(
      "SELECT name, origin FROM pragma_index_list(?1) WHERE \"unique\"=1 AND origin IN ('u','pk')",
      [](const Row& r) -> Result<std::pair<std::string, std::string>> {
        return std::pair{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1))};
      },
      table));
  // Index names are left out, as SQLite numbers its automatic ones by order of declaration. A key
  // reads "u (code,site)" or "pk (a,b)". An INTEGER PRIMARY KEY of an ordinary table has no index
  // and shows only through the column's `pk`.
  for (const auto& [index, origin] : indexes)
    shape.unique_keys.insert(fmt::format("{} ({})", origin, fmt::join(TRY(index_columns(conn, index)), ",")));

  auto kind = TRY(conn.query_optional("SELECT wr, strict FROM pragma_table_list WHERE schema='main' AND name=?1",
                                      [](const Row& r) -> Result<std::pair<int64_t, int64_t>> {
                                        return std::pair{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1))};
                                      },
                                      table));
  if (kind) {
    shape.without_rowid = kind->first != 0;
    shape.strict = kind->second != 0;
  }
  return shape;
}

// What differs first, or empty: the text goes to the error output beside a refusal.
std::string first_difference(const TableShape& file, const TableShape& own, Absent absent) {
  // `allowed` forgives missing tables and missing columns only. Whatever the file does have is
  // compared as strictly as otherwise.
  const bool allowed = absent == Absent::allowed;
  if (!file.present) return allowed ? std::string() : std::string("table absente");
  for (const auto& [name, column] : own.columns) {
    auto found = file.columns.find(name);
    if (found == file.columns.end()) {
      if (allowed) continue;
      return fmt::format("colonne {} absente", name);
    }
    // A generated column in the file counts as a difference whatever the rest of its definition
    // says, since its value cannot be written by an INSERT or UPDATE.
    if (found->second.generated() || found->second.key() != column.key()) {
      const ColumnShape& c = found->second;
      return fmt::format("colonne {} : {} {} {} pk {} caché {} au lieu de {} {} {} pk {}", name, c.type,
                         c.not_null ? "NOT NULL" : "NULL", c.default_value.value_or("-"), c.pk, c.hidden, column.type,
                         column.not_null ? "NOT NULL" : "NULL", column.default_value.value_or("-"), column.pk);
    }
  }
  // Columns the program does not know are accepted as long as an INSERT that does not name them
  // still succeeds: an extra "note TEXT" passes, "note TEXT NOT NULL" does not, and "note TEXT NOT
  // NULL DEFAULT ''" passes again.
  for (const auto& [name, column] : file.columns) {
    if (own.columns.contains(name)) continue;
    if (column.generated() || (column.not_null && !column.default_value))
      return fmt::format("colonne {} en plus, générée ou NOT NULL sans défaut", name);
  }
  // A column that a start-up addition brings to an older file comes without its REFERENCES
  // clause (ALTER TABLE cannot add one): such a file lacks some of the program's keys. Every key
  // it has must be one of the program's, with the same actions.
  if (!std::includes(own.foreign_keys.begin(), own.foreign_keys.end(), file.foreign_keys.begin(),
                     file.foreign_keys.end()))
    return fmt::format("clés étrangères [{}] au lieu de [{}]", fmt::join(file.foreign_keys, " | "),
                       fmt::join(own.foreign_keys, " | "));
  // Unlike the foreign keys, these must match both ways: one key too many would refuse rows the
  // program writes, and one too few would let duplicates in and leave INSERT OR IGNORE nothing to
  // ignore on.
  if (file.unique_keys != own.unique_keys)
    return fmt::format("contraintes uniques [{}] au lieu de [{}]", fmt::join(file.unique_keys, " | "),
                       fmt::join(own.unique_keys, " | "));
  if (file.without_rowid != own.without_rowid) return "WITHOUT ROWID";
  if (file.strict != own.strict) return "STRICT";
  // The test runs one way only. A CHECK the file has beyond the program's could refuse the
  // program's rows, while one that the file lacks is not reported.
  for (const std::string& check : file.checks) {
    if (std::find(own.checks.begin(), own.checks.end(), check) == own.checks.end())
      return fmt::format("CHECK {} en plus", check);
  }
  return {};
}

Result<std::vector<std::string>> own_tables(Connection& own) {
  return own.query_all("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                       [](const Row& r) { return r.get<std::string>(0); });
}

// Every index, view and trigger, as (type, table, normalised statement).
Result<std::set<std::tuple<std::string, std::string, std::string>>> schema_objects(Connection& conn) {
  // Automatic indexes are left out because they have no statement of their own and are already
  // compared as unique keys. The object's name needs no field here, since it stands in its
  // statement.
  auto rows = TRY(conn.query_all(
      "SELECT type, tbl_name, COALESCE(sql,'') FROM sqlite_master WHERE type IN ('trigger','view','index') "
      "AND name NOT LIKE 'sqlite_autoindex_%'",
      [](const Row& r) -> Result<std::tuple<std::string, std::string, std::string>> {
        return std::tuple{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1)),
                          normalised_definition(TRY(r.get<std::string>(2)))};
      }));
  return std::set(rows.begin(), rows.end());
}

// The word of the statement that starts at `at`, or empty.
std::string_view word_at(std::string_view sql, size_t at) {
  // Reading stops at the first character that is not a letter, digit or underscore, so the result
  // is empty on a blank, a bracket or an operator. Callers step over such a character themselves.
  size_t end = at;
  while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) ++end;
  return sql.substr(at, end - at);
}

// The end of the quoted text or comment that starts at `at`, or `at` when none starts there.
size_t skip_quoted(std::string_view sql, size_t at) {
  // `at` must be inside the text. A return value equal to `at` is the signal for "nothing
  // skipped", and a quote or comment that is never closed runs to the end of the text, so callers'
  // loops always advance. A doubled quote is passed as two quoted parts in a row.
  const char c = sql[at];
  if (c == '\'' || c == '"' || c == '`' || c == '[') {
    const size_t end = sql.find(c == '[' ? ']' : c, at + 1);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (sql.substr(at, 2) == "--") {
    const size_t end = sql.find('\n', at);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (sql.substr(at, 2) == "/*") {
    const size_t end = sql.find("*/", at + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return at;
}

// A seed statement of the schema script: "INSERT OR IGNORE INTO table (columns) source;".
struct Seed {
  std::string table;
  std::vector<std::string> columns;
  std::string source;
};

// "INSERT OR IGNORE INTO t (A, b) VALUES (1, 2);" gives table "t", columns "a" and "b" and source
// "VALUES (1, 2)". The pattern is anchored at the start, so any other statement answers nullopt
// and the caller passes over it.
std::optional<Seed> read_seed(std::string_view statement) {
  static const std::regex head(R"(^INSERT\s+OR\s+IGNORE\s+INTO\s+(\w+)\s*\(([^)]*)\)\s*)", std::regex::icase);
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(statement.begin(), statement.end(), m, head)) return std::nullopt;
  Seed seed{.table = m[1].str()};
  // Copied into a named string because the regex iterators below point into it and need it alive
  // for the whole loop.
  const std::string list = m[2].str();
  static const std::regex name(R"(\w+)");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it)
    seed.columns.push_back(lower(it->str()));
  std::string_view source = statement.substr(static_cast<size_t>(m.length(0)));
  // The source is later placed between the brackets of a WITH clause, where a closing semicolon
  // would be a syntax error.
  while (!source.empty() && (source.back() == ';' || std::isspace(static_cast<unsigned char>(source.back()))))
    source.remove_suffix(1);
  seed.source = std::string(source);
  return seed;
}

// The unique keys of `table` whose columns are all among `columns`: its primary key and its
// UNIQUE indexes, whatever made them.
Result<std::vector<std::vector<std::string>>> covered_keys(Connection& conn, const std::string& table,
                                                           const std::vector<std::string>& columns) {
  std::vector<std::vector<std::string>> keys;
  // The primary key is read from the table's columns because an INTEGER PRIMARY KEY has no entry
  // in the index list. A key that appears in both places is only tested twice.
  keys.push_back(TRY(conn.query_all(
      "SELECT name FROM pragma_table_info(?1) WHERE pk>0 ORDER BY pk",
      [](const Row& r) -> Result<std::string> { return lower(TRY(r.get<std::string>(0))); }, table)));
  // Partial indexes are left out: they are unique only among the rows that meet their condition,
  // so a match on their columns proves nothing for the others.
  auto indexes = TRY(conn.query_all("SELECT name FROM pragma_index_list(?1) WHERE \"unique\"=1 AND partial=0",
                                    [](const Row& r) { return r.get<std::string>(0); }, table));
  for (const std::string& index : indexes) keys.push_back(TRY(index_columns(conn, index)));
  // A key can decide only if the seed gives a value for each of its columns. This also drops the
  // empty list of a table without a primary key, and indexes on expressions, whose empty name
  // matches no column.
  std::erase_if(keys, [&](const std::vector<std::string>& key) {
    return key.empty() || std::any_of(key.begin(), key.end(), [&](const std::string& c) {
             return std::find(columns.begin(), columns.end(), c) == columns.end();
           });
  });
  return keys;
}

// Whether every row the seed offers is already there: a row its table holds under one of its
// unique keys is one that the seed's INSERT OR IGNORE leaves out. A table without such a key must
// hold the row whole.
Result<bool> seed_present(Connection& conn, const Seed& seed) {
  std::vector<std::vector<std::string>> keys = TRY(covered_keys(conn, seed.table, seed.columns));
  // With no usable key, all the seed's columns together serve as one, which is the whole-row
  // comparison.
  if (keys.empty()) keys.push_back(seed.columns);
  std::vector<std::string> matches;
  for (const auto& key : keys) {
    std::vector<std::string> equal;
    // IS and not =, because a NULL on both sides must count as equal; with = the row would never
    // be found.
    for (const std::string& c : key) equal.push_back(fmt::format("kept.{0} IS seed_rows.{0}", quoted_identifier(c)));
    matches.push_back(fmt::format("EXISTS (SELECT 1 FROM {} AS kept WHERE {})", quoted_identifier(seed.table),
                                  fmt::join(equal, " AND ")));
  }
  std::vector<std::string> names;
  for (const std::string& c : seed.columns) names.push_back(quoted_identifier(c));
  // The seed's own source becomes a table of offered rows, and the query counts those that no key
  // finds in the file. With key "code", an offered row counts when no kept row has its code, even
  // if another column differs: a label changed by the user does not make the seed look missing.
  // The source runs on the file's connection, so tables it selects from are the file's.
  const std::string sql = fmt::format("WITH seed_rows({}) AS ({}) SELECT COUNT(*) FROM seed_rows WHERE NOT ({})",
                                      fmt::join(names, ","), seed.source, fmt::join(matches, " OR "));
  return TRY(conn.query_value<int64_t>(sql)) == 0;
}

}  // namespace

// Each clause comes back with its brackets and without its CONSTRAINT name: "CHECK (qty > 0)"
// gives "(qty>0)". Quoted texts and comments are passed over first, so the word CHECK inside them
// is not taken for a clause.
std::vector<std::string> check_clauses(std::string_view sql) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < sql.size()) {
    if (const size_t skipped = skip_quoted(sql, i); skipped != i) {
      i = skipped;
      continue;
    }
    const std::string_view word = word_at(sql, i);
    if (word.empty()) {
      ++i;
      continue;
    }
    // The whole word is consumed before the comparison, so "check_date" or "recheck" is not
    // mistaken for the keyword.
    i += word.size();
    if (upper(word) != "CHECK") continue;
    size_t open = i;
    while (open < sql.size() && std::isspace(static_cast<unsigned char>(sql[open]))) ++open;
    if (open >= sql.size() || sql[open] != '(') continue;
    int depth = 0;
    size_t at = open;
    // Depth counts nested brackets, and quoted parts are skipped so that a bracket inside a text
    // such as ')' does not end the clause. In "(a IN (1,2))" depth goes 1, 2, 1, 0 and the loop
    // stops on the last bracket.
    while (at < sql.size()) {
      if (const size_t skipped = skip_quoted(sql, at); skipped != at) {
        at = skipped;
        continue;
      }
      if (sql[at] == '(') ++depth;
      if (sql[at] == ')' && --depth == 0) break;
      ++at;
    }
    out.push_back(compact_sql(sql.substr(open, at + 1 - open)));
    i = at + 1;
  }
  return out;
}

Result<std::vector<std::string>> tables_differing_from(Connection& file, Connection& own,
                                                       std::vector<std::string>* reasons, Absent absent) {
  std::vector<std::string> differing;
  // The reference's tables lead the loop, so a table found only in the file is not looked at.
  // `reasons`, when given, gains one line per differing table in the same order as the result,
  // with the first difference only.
  for (const std::string& table : TRY(own_tables(own))) {
    const TableShape mine = TRY(read_table_shape(own, table));
    std::string difference = first_difference(TRY(read_table_shape(file, table)), mine, absent);
    if (difference.empty()) continue;
    differing.push_back(table);
    if (reasons != nullptr) reasons->push_back(fmt::format("{} : {}", table, difference));
  }
  return differing;
}

Result<std::vector<std::string>> tables_differing_from_own(Connection& file, std::vector<std::string>* reasons,
                                                           Absent absent) {
  // The reference database is built anew in memory at each call. A caller that compares several
  // files can open one itself and use tables_differing_from.
  Connection own = TRY(open_at_current_schema(":memory:"));
  return tables_differing_from(file, own, reasons, absent);
}

std::string altered_backup_table_text(std::string_view table) {
  return fmt::format("La table {} de cette sauvegarde n'a pas la définition attendue.", table);
}

Result<bool> schema_needs_no_work(Connection& file) {
  // The cheapest test comes first: a file at another version is answered before the in-memory
  // database is built.
  if (TRY(file.query_value<int64_t>("PRAGMA user_version")) != kSchemaVersion) return false;
  Connection own = TRY(open_at_current_schema(":memory:"));
  if (!TRY(tables_differing_from(file, own)).empty()) return false;
  // Objects the file has beyond the program's are accepted; only a missing one, or one whose
  // normalised statement differs, means there is work to do.
  const auto present = TRY(schema_objects(file));
  for (const auto& object : TRY(schema_objects(own))) {
    if (!present.contains(object)) return false;
  }
  // Runs after the table comparison because the seed queries name the tables and columns of the
  // script and would fail with an error, instead of answering false, on a file without them.
  for (std::string_view statement : split_sql_statements(schema_script())) {
    const auto seed = read_seed(statement);
    if (seed && !TRY(seed_present(file, *seed))) return false;
  }
  // A file whose outbox is still switched off answers false even when its schema and seeds all
  // match. No row, or a value other than '1', counts as switched on.
  const int64_t outbox_off =
      TRY(file.query_value<int64_t>("SELECT COUNT(*) FROM sync_runtime WHERE key='suppress_outbox' AND value='1'"));
  return outbox_off == 0;
}

}  // namespace orv::db
