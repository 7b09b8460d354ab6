/*
 * Rewrites values found under another kind than their column's, inside one protected run. A search
 * for a single value first decides whether there is anything to do. The run then hands over the
 * path of its safety copy, and passes of search and correction follow until a search comes back
 * empty or the passes run out. Each correction yields a line of the report, which goes into the
 * audit row and the run log.
 */
#include "maintenance/value_repair.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "core/json.h"
#include "schema/column_kinds.h"
#include "db/db_state.h"
#include "schema/outbox_triggers.h"
#include "schema/restore_identities.h"
#include "maintenance/health.h"

namespace orv {
namespace {

// A correction pass finds at most this many; rows with several such values take one pass each.
constexpr size_t kPerPass = 10000;
// Bounds the work at 64 × 10,000 = 640,000 values, so that a value the search kept finding could
// not hold the writer for ever.
constexpr int kMostPasses = 64;

struct ColumnInfo {
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_sql;
};

// The type is put in capitals because it is compared exactly with "REAL" and "TEXT". The default
// comes back as SQL text, which has to be evaluated before it is a value.
Result<ColumnInfo> column_info(db::Connection& conn, const std::string& table, const std::string& column) {
  auto info = TRY(conn.query_optional(
      "SELECT upper(type), \"notnull\", dflt_value FROM pragma_table_info(?1) WHERE name=?2",
      [](const db::Row& r) -> Result<ColumnInfo> {
        return ColumnInfo{TRY(r.get<std::string>(0)), TRY(r.get<int64_t>(1)) != 0,
                          TRY(r.get<std::optional<std::string>>(2))};
      },
      table, column));
  if (!info) return fail_fmt("colonne {}.{} introuvable", table, column);
  return std::move(*info);
}

// The number a stored text means, read whole: spaces around it and a decimal comma allowed.
std::optional<double> number_in(std::string text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  double value = 0;
  // from_chars stops at the first character it cannot use, so the end is checked as well: "12,50"
  // gives 12.5, but "12 kg" and "1.234,50" (by now "1.234.50") are no numbers. It also reads "inf"
  // and "nan", hence the test for a finite value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

using Value = std::variant<std::monostate, int64_t, double, std::string>;

std::string value_text(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return fmt::format("« {} »", std::get<std::string>(v));
}

// What a number column's value of another kind becomes.
Result<Value> number_for(db::Connection& conn, const ColumnInfo& column, const std::string& stored) {
  if (const auto number = number_in(stored)) {
    if (column.type == "REAL") return Value(*number);
    // A column other than REAL takes whole numbers only: "12,0" becomes 12, while "12,5" is not
    // rounded and goes on to NULL, the default or 0. The bound lies below 2^63 (about 9.22e18), so
    // the cast cannot overflow.
    if (std::trunc(*number) == *number && std::fabs(*number) < 9.2e18) return Value(static_cast<int64_t>(*number));
  }
  if (!column.not_null) return Value();
  if (column.default_sql) {
    const std::string dflt = TRY(conn.query_value<std::string>(fmt::format("SELECT CAST(({}) AS TEXT)", *column.default_sql)));
    if (const auto number = number_in(dflt)) {
      if (column.type == "REAL") return Value(*number);
      return Value(static_cast<int64_t>(*number));
    }
  }
  return column.type == "REAL" ? Value(0.0) : Value(int64_t{0});
}

Result<std::string> correct(db::Connection& conn, const db::MisplacedValue& v) {
  const ColumnInfo column = TRY(column_info(conn, v.table, v.column));
  const std::string table = db::quoted_identifier(v.table), name = db::quoted_identifier(v.column);
  // The cast reads a blob's bytes as text, so a blob of the characters "12" in an integer column
  // becomes 12.
  const std::string stored = TRY(conn.query_value<std::string>(
      fmt::format("SELECT CAST({} AS TEXT) FROM {} WHERE rowid=?1", name, table), v.row));
  Value now;
  if (column.type == "TEXT") {
    now = stored;
  } else {
    now = TRY(number_for(conn, column, stored));
  }
  const std::string update =
      fmt::format("UPDATE {} SET {} = ?1 WHERE rowid = ?2 AND typeof({}) = ?3", table, name, name);
  TRY(std::visit(
      [&](const auto& value) -> Result<int64_t> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // NULL is part of the statement, not bound, so the row and the kind move up to ?1 and
          // ?2.
          return conn.run(fmt::format("UPDATE {} SET {} = NULL WHERE rowid = ?1 AND typeof({}) = ?2", table, name, name),
                          v.row, v.kind);
        } else {
          return conn.run(update, value, v.row, v.kind);
        }
      },
      now));
  const std::string was = v.kind == "blob" ? std::string("(octets)") : fmt::format("« {} »", stored);
  return fmt::format("{} : {} devient {}", db::misplaced_value_text(v), was, value_text(now));
}

}  // namespace

Result<ValueRepairReport> repair_values_of_another_kind(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "data_health.repair"));
  constexpr std::string_view step = "Correction des valeurs d'un autre type";
  // Asked before the protected run, so that a base with nothing to correct gets no safety copy and
  // no log entry.
  if (TRY_PREFIX(step, db::values_of_another_kind(*conn, 1)).empty()) {
    return fail("Aucune valeur d'un autre type n'a été trouvée.");
  }
  ValueRepairReport report;
  const ProtectedRunTexts texts{.repair_code = kValueRepairCode,
                                .unhealthy = kUnhealthyBeforeRepair,
                                .log_step = "Journal de réparation",
                                .begin_step = "Début de la réparation",
                                .commit_step = "Validation de la réparation"};
  const CommittedRun run = TRY(run_protected(*conn, db.path, texts, [&](const std::string& backup) -> Result<void> {
    // Must come before the audit row, which stores the encoded report with this path.
    report.backup_path = backup;
    TRY_PREFIX(step, db::run_without_outbox(*conn, [&]() -> Result<void> {
      for (int pass = 0; pass < kMostPasses; ++pass) {
        // Corrected values drop out of the next search: 25,000 rows with one such value each take
        // three passes, and a fourth finds none.
        const auto found = TRY(db::values_of_another_kind(*conn, kPerPass));
        if (found.empty()) break;
        for (const db::MisplacedValue& v : found) report.corrected.push_back(TRY(correct(*conn, v)));
      }
      TRY(conn->run("INSERT INTO audit_events(action,module,object_type,reference,after_json,result) "
                    "VALUES ('repair_values','data_health','database',?1,?2,'success')",
                    fmt::format("{} valeur(s) corrigée(s)", report.corrected.size()), encode(report).dump()));
      return {};
    }));
    return {};
  }));
  TRY(complete_run(*conn, run.run_id, static_cast<int64_t>(report.corrected.size()), encode(report).dump(),
                   "Finalisation du journal de réparation"));
  return report;
}

}  // namespace orv
