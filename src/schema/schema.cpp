#include "schema/schema.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "schema/columns.h"
#include "schema/migrations.h"
#include "schema/outbox_triggers.h"
#include "embedded_sql.h"

namespace orv::db {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Drops leading white space and comments, so that a statement begins with its first keyword.
std::string_view skip_blank_and_comments(std::string_view s) {
  for (;;) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    if (s.starts_with("--")) {
      size_t end = s.find('\n');
      s = end == std::string_view::npos ? std::string_view{} : s.substr(end + 1);
    } else if (s.starts_with("/*")) {
      size_t end = s.find("*/");
      s = end == std::string_view::npos ? std::string_view{} : s.substr(end + 2);
    } else {
      return s;
    }
  }
}

std::vector<std::string_view> words(std::string_view s, size_t count) {
  std::vector<std::string_view> out;
  while (out.size() < count) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    if (s.empty()) break;
    size_t end = 0;
    while (end < s.size() && !is_space(s[end]) && s[end] != '(') ++end;
    if (end == 0) break;
    out.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return out;
}

// The lookup key of a script statement: the created object's name, or "seed:<table>".
std::string statement_key(std::string_view statement) {
  auto w = words(statement, 8);
  auto at = [&](size_t i) { return i < w.size() ? w[i] : std::string_view{}; };
  if (at(0) == "INSERT" && at(1) == "OR" && at(2) == "IGNORE" && at(3) == "INTO") return "seed:" + std::string(at(4));
  if (at(0) == "CREATE") {
    size_t i = at(1) == "UNIQUE" ? 2 : 1;
    if (at(i + 1) == "IF" && at(i + 2) == "NOT" && at(i + 3) == "EXISTS") return std::string(at(i + 4));
  }
  return {};
}

struct Registry {
  std::multimap<std::string, std::string_view, std::less<>> statements;
};

const Registry& registry() {
  static const Registry reg = [] {
    Registry r;
    for (std::string_view statement : split_sql_statements(schema_script())) {
      std::string key = statement_key(statement);
      if (!key.empty()) r.statements.emplace(std::move(key), statement);
    }
    return r;
  }();
  return reg;
}

using Clock = std::chrono::steady_clock;

int64_t elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The company columns that older databases lack.
Result<void> add_company_columns(Connection& conn) {
  auto columns = TRY(read_column_names(conn, "PRAGMA table_info(company)", 1, "Lecture du schéma entreprise",
                                       "Lecture des colonnes entreprise"));
  for (std::string_view name : {"bank_name", "bank_rib", "bank_iban", "cnas_number"}) {
    if (has_column(columns, name)) continue;
    if (auto r = conn.exec(fmt::format("ALTER TABLE company ADD COLUMN {} TEXT", name)); !r) {
      return fail_fmt("Ajout de la colonne {} : {}", name, r.error());
    }
  }
  if (!has_column(columns, "currency_code")) {
    TRY_PREFIX("Ajout devise entreprise",
               conn.exec("ALTER TABLE company ADD COLUMN currency_code TEXT NOT NULL DEFAULT 'DZD'"));
  }
  return {};
}

Result<std::vector<std::string>> document_columns(Connection& conn) {
  return read_column_names(conn, "PRAGMA table_info(documents)", 1, "Lecture du schéma documents",
                           "Lecture des colonnes documents");
}

// The document columns that older databases lack. A database that predates stock taking counts
// every document past the draft stage as having its stock already taken.
Result<void> add_document_columns(Connection& conn) {
  int64_t has_currency = TRY_PREFIX(
      "Lecture du schéma documents",
      conn.query_value<int64_t>("SELECT COUNT(*) FROM pragma_table_info('documents') WHERE name='currency_code'"));
  if (has_currency == 0) {
    TRY_PREFIX("Ajout devise document",
               conn.exec("ALTER TABLE documents ADD COLUMN currency_code TEXT NOT NULL DEFAULT 'DZD'"));
  }

  auto columns = TRY(document_columns(conn));
  for (std::string_view name : {"shipping_total", "discount_total"}) {
    if (has_column(columns, name)) continue;
    if (auto r = conn.exec(fmt::format("ALTER TABLE documents ADD COLUMN {} {}", name, "REAL NOT NULL DEFAULT 0"));
        !r) {
      return fail_fmt("Ajout de documents.{} : {}", name, r.error());
    }
  }

  columns = TRY(document_columns(conn));
  if (!has_column(columns, "stock_applied")) {
    // The column and the marking of the documents already issued come together: a start cut in
    // between would leave those "stock never taken" for good, and a payment or a second issue
    // would take their goods out again. The marking is bookkeeping, not an edit: nothing of it
    // is queued for the marketplace.
    constexpr std::string_view step = "Ajout du suivi stock document";
    auto sp = TRY_PREFIX(step, Savepoint::begin(conn));
    TRY_PREFIX(step, conn.exec("ALTER TABLE documents ADD COLUMN stock_applied INTEGER NOT NULL DEFAULT 0"));
    TRY_PREFIX("Initialisation du suivi stock document", run_without_outbox(conn, [&] {
                 return conn.exec("UPDATE documents SET stock_applied=1 WHERE status <> 'draft'");
               }));
    TRY_PREFIX(step, sp.release());
  }
  // The rate to dinars of a document in another currency; documents stored without one count as
  // dinars, as they always did.
  if (!has_column(columns, "exchange_rate")) {
    TRY_PREFIX("Ajout du taux de change document", conn.exec("ALTER TABLE documents ADD COLUMN exchange_rate REAL"));
  }
  return {};
}

// The invoice-cancellation table of older databases (the document triggers get their current
// form with the client and product ones, in the last start-up step).
Result<void> init_document_cancellations(Connection& conn) {
  std::string batch = TRY(schema_statements({"document_cancellations", "idx_document_cancellations_document"}));
  TRY_PREFIX("Initialisation des annulations de factures", conn.exec(batch));
  return {};
}

// Keeps one tax rate per rate and label, the one with the smallest id, and makes the pair unique
// so that the seed cannot add the rates again. Products that named a removed duplicate are first
// pointed at the rate that stays, so they keep their special tax.
constexpr std::string_view kTaxRateCleanup = R"sql(
UPDATE items SET special_tax_id = (
    SELECT MIN(k.id) FROM tax_rates d JOIN tax_rates k ON k.rate IS d.rate AND k.label IS d.label
    WHERE d.id = items.special_tax_id)
  WHERE EXISTS (SELECT 1 FROM tax_rates GROUP BY rate, label HAVING COUNT(*) > 1)
    AND special_tax_id IN (
      SELECT d.id FROM tax_rates d
      WHERE d.id <> (SELECT MIN(k.id) FROM tax_rates k WHERE k.rate IS d.rate AND k.label IS d.label));
DELETE FROM tax_rates WHERE id NOT IN (SELECT MIN(id) FROM tax_rates GROUP BY rate, label);
CREATE UNIQUE INDEX IF NOT EXISTS idx_tax_rates_rate_label ON tax_rates(rate, label);
)sql";

}  // namespace

const std::string& schema_script() {
  static const std::string script = [] {
    std::string s(sql::schema);
    for (auto set : {OutboxTriggers::web_clients, OutboxTriggers::purchases, OutboxTriggers::items,
                     OutboxTriggers::documents, OutboxTriggers::expenses_stock}) {
      s += "\n";
      s += outbox_trigger_sql(set);
    }
    return s;
  }();
  return script;
}

std::vector<std::string_view> split_sql_statements(std::string_view sql) {
  std::vector<std::string_view> out;
  std::string candidate;
  size_t start = 0;
  size_t pos = 0;
  while ((pos = sql.find(';', pos)) != std::string_view::npos) {
    ++pos;
    candidate.assign(sql.substr(start, pos - start));
    if (sqlite3_complete(candidate.c_str()) != 0) {
      std::string_view statement = skip_blank_and_comments(sql.substr(start, pos - start));
      if (!statement.empty() && statement != ";") out.push_back(statement);
      start = pos;
    }
  }
  return out;
}

Result<std::string> schema_statements(std::initializer_list<std::string_view> names) {
  const Registry& reg = registry();
  std::string batch;
  for (std::string_view name : names) {
    auto [first, last] = reg.statements.equal_range(name);
    if (first == last) return fail_fmt("unknown schema object: {}", name);
    for (auto it = first; it != last; ++it) {
      batch += it->second;
      batch += "\n";
    }
  }
  return batch;
}

Result<void> init_schema(Connection& conn) {
  const auto start = Clock::now();

  // The script would put back what a newer release removed (a deleted seed rate, say) before the
  // migrations refuse the file.
  TRY(refuse_newer_schema(conn));
  TRY_PREFIX("Erreur lors de l'initialisation du schéma", conn.exec(schema_script()));
  TRY(run_migrations(conn));
  TRY(add_company_columns(conn));
  TRY(add_document_columns(conn));
  TRY(init_document_cancellations(conn));
  TRY(run_startup_additions(conn));
  TRY_PREFIX("Nettoyage des taux fiscaux", conn.exec(kTaxRateCleanup));
  // A writer that stopped between switching the outbox off and on again would leave it silent for
  // good. Nothing else can be writing now, before DbState exists, so the switch goes back on.
  TRY_PREFIX("Réactivation de l'outbox", conn.exec("UPDATE sync_runtime SET value='0',updated_at=datetime('now') "
                                                   "WHERE key='suppress_outbox' AND value='1'"));

  fmt::print(stderr, "[Orvanta] migrations SQLite terminées en {} ms\n", elapsed_ms(start));
  std::fflush(stderr);
  return {};
}

}  // namespace orv::db
