/*
 * Finds values whose storage class does not suit the declared column type, and words them for the
 * user. The scan lists the ordinary tables, builds from each one's columns a single SELECT that
 * tests typeof, and gathers hits until the limit is reached. A row with several such values yields
 * one entry, so its next column shows up only in a scan made after the first is corrected.
 */
#include "schema/column_kinds.h"

#include <fmt/format.h>

#include "schema/restore_identities.h"

namespace orv::db {
namespace {

struct Column {
  std::string name;
  std::string type;
};

// The kinds a column of this declared type may not hold; empty when it may hold any (a type the
// program never declares, such as none at all).
std::string_view refused_kinds(const std::string& declared) {
  // The match is exact on an upper-cased type, so VARCHAR(20) is not checked. A TEXT column's
  // affinity turns numbers into text, which leaves blobs as the only kind to refuse.
  if (declared == "INTEGER" || declared == "REAL") return "'text','blob'";
  if (declared == "TEXT") return "'blob'";
  return "";
}

// Quotes are doubled so that a column name cannot end the literal early: l'id becomes 'l''id'.
std::string text_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

Result<std::vector<MisplacedValue>> values_of_another_kind(Connection& conn, size_t limit) {
  std::vector<MisplacedValue> found;
  // Virtual tables are left out together with the tables backing them: for a virtual table x,
  // names such as x_data and x_idx are skipped.
  const auto tables = TRY(conn.query_all(
      "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND sql NOT LIKE "
      "'CREATE VIRTUAL TABLE%' AND name NOT IN (SELECT m.name || s.suffix FROM sqlite_master m, (SELECT '_data' AS "
      "suffix UNION ALL SELECT '_idx' UNION ALL SELECT '_content' UNION ALL SELECT '_docsize' UNION ALL SELECT "
      "'_config') s WHERE m.sql LIKE 'CREATE VIRTUAL TABLE%') ORDER BY name",
      [](const Row& r) { return r.get<std::string>(0); }));
  for (const std::string& table : tables) {
    if (found.size() >= limit) break;
    const auto columns = TRY(conn.query_all("SELECT name, upper(type) FROM pragma_table_info(?1) ORDER BY cid",
                                            [](const Row& r) -> Result<Column> {
                                              return Column{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1))};
                                            },
                                            table));
    // One pass over the table: each row's first column of a refused kind.
    std::string which, where;
    for (const Column& c : columns) {
      const std::string_view kinds = refused_kinds(c.type);
      if (kinds.empty()) continue;
      const std::string test = fmt::format("typeof({}) IN ({})", quoted_identifier(c.name), kinds);
      which += fmt::format("WHEN {} THEN {} || char(31) || typeof({}) ", test, text_literal(c.name),
                           quoted_identifier(c.name));
      where += (where.empty() ? "" : " OR ") + test;
    }
    // Without a test the CASE would have no WHEN, which SQLite rejects.
    if (where.empty()) continue;
    // found.size() is below limit here, so the subtraction cannot wrap: with a limit of 100 and 30
    // found, this table may add 70.
    const auto rows = conn.query_all(
        fmt::format("SELECT rowid, CASE {}END FROM {} WHERE {} ORDER BY rowid LIMIT {}", which,
                    quoted_identifier(table), where, limit - found.size()),
        [&](const Row& r) -> Result<MisplacedValue> {
          const std::string what = TRY(r.get<std::string>(1));
          // The query's char(31) parts name from kind: for a column price holding text, the cut is
          // at 5.
          const size_t cut = what.find('\x1f');
          return MisplacedValue{table, TRY(r.get<int64_t>(0)), what.substr(0, cut), what.substr(cut + 1)};
        });
    // A table without a rowid has none to name its rows by: its values are not looked at here.
    if (!rows) {
      if (rows.error().find("no such column: rowid") != std::string::npos) continue;
      return fail(rows.error());
    }
    found.insert(found.end(), rows->begin(), rows->end());
  }
  return found;
}

std::string misplaced_value_text(const MisplacedValue& value) {
  return fmt::format("table {}, ligne {}, colonne {} ({})", value.table, value.row, value.column, value.kind);
}

std::string misplaced_backup_value_text(const MisplacedValue& value) {
  return fmt::format(
      "Valeur d'un autre type dans cette sauvegarde : {}. Corrigez-la ou choisissez une autre sauvegarde.",
      misplaced_value_text(value));
}

}  // namespace orv::db
