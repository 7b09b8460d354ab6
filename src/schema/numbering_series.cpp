#include "schema/numbering_series.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/clock.h"
#include "schema/app_settings.h"
#include "db/cached_sql.h"

namespace orv::db {

Result<std::string> numbering_series(Connection& conn) {
  const auto stored = TRY(read_setting(conn, kNumberingSeriesKey));
  if (!stored) return std::string{};
  // A value this release cannot read numbers as the first computer would not: it is refused.
  auto mark = checked_series_mark(*stored);
  if (!mark) return fail_fmt("Série de numérotation enregistrée invalide : {}", mark.error());
  return *mark;
}

Result<std::string> checked_series_mark(std::string_view mark) {
  if (mark.empty()) return std::string{};
  char c = mark.size() == 1 ? mark[0] : '\0';
  if (c >= 'b' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'B' || c > 'Z') {
    return fail("La série de numérotation est une lettre de B à Z (vide pour le premier ordinateur de la boutique).");
  }
  return std::string(1, c);
}

Result<void> store_numbering_series(Connection& conn, std::string_view mark) {
  const std::string checked = TRY(checked_series_mark(mark));
  TRY(write_setting(conn, kNumberingSeriesKey, checked));
  TRY(write_setting(conn, kNumberingRoleAnsweredKey, "1"));
  return {};
}

Result<bool> has_issued_numbers(Connection& conn) {
  return conn.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM document_counters WHERE next_seq > 1 AND (doc_type IN ('invoice','quote',"
      "'delivery') OR doc_type LIKE 'invoice:%' OR doc_type LIKE 'quote:%' OR doc_type LIKE 'delivery:%')) "
      "OR EXISTS(SELECT 1 FROM pos_sales)");
}

std::string series_counter_key(std::string_view doc_type, std::string_view mark) {
  return mark.empty() ? std::string(doc_type) : fmt::format("{}:{}", doc_type, mark);
}

std::string series_number_text(std::string_view doc_type, int64_t seq, std::string_view mark) {
  // A draft's reference keeps its hyphen after the prefix in every series: BROU-000001, BROU-B000001.
  if (doc_type == "draft") return fmt::format("BROU-{}{:06}", mark, seq);
  const std::string_view prefix = doc_type == "invoice" ? "FAC" : doc_type == "quote" ? "DEV" : "BL";
  if (mark.empty()) return fmt::format("{}{:06}", prefix, seq);
  return fmt::format("{}-{}{:06}", prefix, mark, seq);
}

std::string pos_number_text(std::string_view compact_date, int64_t seq, std::string_view mark) {
  if (mark.empty()) return fmt::format("POS-{}-{:06}", compact_date, seq);
  return fmt::format("POS-{}-{}-{:06}", mark, compact_date, seq);
}

namespace {

// The text before a series' sequence: "FAC", "FAC-B".
std::string series_prefix(std::string_view doc_type, std::string_view mark) {
  const std::string text = series_number_text(doc_type, 0, mark);
  return text.substr(0, text.size() - 6);
}

Result<bool> number_is_stored(Connection& conn, std::string_view doc_type, const std::string& number) {
  if (doc_type == "delivery") {
    return one_value_cached<bool>(conn, "SELECT EXISTS(SELECT 1 FROM delivery_notes WHERE number = ?1)", number);
  }
  return one_value_cached<bool>(conn, "SELECT EXISTS(SELECT 1 FROM documents WHERE number = ?1)", number);
}

// The highest sequence of the series among the stored numbers, 0 when it has none. The range reads
// the numbers' unique index: the prefix followed by a digit, then digits only.
Result<int64_t> highest_stored_seq(Connection& conn, std::string_view doc_type, std::string_view mark) {
  const std::string prefix = series_prefix(doc_type, mark);
  const int64_t from = static_cast<int64_t>(prefix.size()) + 1;
  if (doc_type == "delivery") {
    return one_value_cached<int64_t>(
        conn,
        "SELECT COALESCE(MAX(CAST(substr(number, ?2) AS INTEGER)), 0) FROM delivery_notes "
        "WHERE number >= ?1 || '0' AND number < ?1 || ':' AND substr(number, ?2) NOT GLOB '*[^0-9]*'",
        prefix, from);
  }
  return one_value_cached<int64_t>(
      conn,
      "SELECT COALESCE(MAX(CAST(substr(number, ?2) AS INTEGER)), 0) FROM documents "
      "WHERE number >= ?1 || '0' AND number < ?1 || ':' AND substr(number, ?2) NOT GLOB '*[^0-9]*'",
      prefix, from);
}

// The sequence the counter gives out next: its own value, unless the file already holds that
// number (a file of a release that numbered before the counters, a counter lowered by a copy, a
// row gone missing), in which case the one after the highest stored number of the series.
Result<int64_t> free_series_seq(Connection& conn, std::string_view doc_type, std::string_view mark,
                                std::optional<int64_t> counter) {
  if (counter && !TRY(number_is_stored(conn, doc_type, series_number_text(doc_type, *counter, mark)))) {
    return *counter;
  }
  return std::max(counter.value_or(1), TRY(highest_stored_seq(conn, doc_type, mark)) + 1);
}

Result<std::optional<int64_t>> stored_counter(Connection& conn, std::string_view key) {
  return optional_value_cached<int64_t>(conn, "SELECT next_seq FROM document_counters WHERE doc_type = ?1", key);
}

}  // namespace

Result<int64_t> next_series_seq(Connection& conn, std::string_view doc_type, std::string_view mark) {
  return free_series_seq(conn, doc_type, mark, TRY(stored_counter(conn, series_counter_key(doc_type, mark))));
}

Result<std::string> next_series_number(Connection& conn, std::string_view doc_type) {
  const std::string mark = TRY(numbering_series(conn));
  const std::string key = series_counter_key(doc_type, mark);
  const int64_t seq = TRY_PREFIX("Lecture compteur", next_series_seq(conn, doc_type, mark));
  TRY_PREFIX("Incrément compteur",
             run_cached(conn,
                        "INSERT INTO document_counters(doc_type, next_seq) VALUES(?1, ?2) "
                        "ON CONFLICT(doc_type) DO UPDATE SET next_seq = excluded.next_seq",
                        key, seq + 1));
  return series_number_text(doc_type, seq, mark);
}

Result<std::string> next_pos_sale_number(Connection& conn, std::time_t now) {
  // The id the sale is about to get: past its table's counter as well as its rows, so that a
  // restored database, whose counter was carried past the sales of the file it replaced, never
  // gives a number out again.
  int64_t seq = TRY(one_value_cached<int64_t>(
      conn,
      "SELECT MAX(COALESCE((SELECT MAX(id) FROM pos_sales), 0), "
      "COALESCE((SELECT seq FROM sqlite_sequence WHERE name='pos_sales'), 0)) + 1"));
  const std::string mark = TRY(numbering_series(conn));
  const std::string day = local_compact_date_at(now);
  // A number the file already holds (a sale numbered by another rule of an earlier release) is
  // passed over for the next free one.
  for (;;) {
    std::string number = pos_number_text(day, seq, mark);
    if (!TRY(one_value_cached<bool>(conn, "SELECT EXISTS(SELECT 1 FROM pos_sales WHERE sale_number = ?1)",
                                        number))) {
      return number;
    }
    ++seq;
  }
}

Result<void> raise_counters_past_stored_numbers(Connection& conn) {
  auto rows = TRY(conn.query_all("SELECT doc_type, next_seq FROM document_counters WHERE typeof(next_seq) = 'integer'",
                                 [](const Row& r) -> Result<std::pair<std::string, int64_t>> {
                                   return std::pair{TRY(r.get<std::string>(0)), TRY(r.get<int64_t>(1))};
                                 }));
  for (const auto& [key, next] : rows) {
    const size_t colon = key.find(':');
    const std::string doc_type = key.substr(0, colon);
    if (doc_type != "invoice" && doc_type != "quote" && doc_type != "delivery") continue;
    std::string mark;
    if (colon != std::string::npos) {
      auto checked = checked_series_mark(std::string_view(key).substr(colon + 1));
      if (!checked || checked->empty()) continue;
      mark = *checked;
    }
    const int64_t seq = TRY(free_series_seq(conn, doc_type, mark, next));
    if (seq != next) TRY(conn.run("UPDATE document_counters SET next_seq = ?2 WHERE doc_type = ?1", key, seq));
  }
  return {};
}

}  // namespace orv::db

namespace orv::db {

Result<std::string> mark_for_computer_role(std::string_view role, const std::optional<std::string>& series) {
  if (role == "first") {
    if (series && !series->empty()) return fail("Le premier ordinateur de la boutique numérote sans série.");
    return std::string{};
  }
  if (role == "replace") return checked_series_mark(series.value_or(""));
  if (role == "added") {
    // No letter is taken for the user: another computer of the shop may already hold any of them.
    const std::string mark = TRY(checked_series_mark(series.value_or("")));
    if (mark.empty()) {
      return fail("Un ordinateur ajouté à côté d'un autre numérote dans une série à lui : choisissez une lettre de B à Z.");
    }
    return mark;
  }
  return fail_fmt("Réponse inconnue sur cet ordinateur : « {} » (first, replace ou added).", role);
}

Result<std::vector<std::string>> seen_series_marks(Connection& conn) {
  std::vector<std::string> marks = TRY(conn.query_all(
      "SELECT DISTINCT substr(doc_type, instr(doc_type, ':') + 1) AS mark FROM document_counters "
      "WHERE instr(doc_type, ':') > 0 ORDER BY mark",
      [](const Row& r) { return r.get<std::string>(0); }));
  const std::string own = TRY(numbering_series(conn));
  if (!own.empty() && std::find(marks.begin(), marks.end(), own) == marks.end()) {
    marks.push_back(own);
    std::sort(marks.begin(), marks.end());
  }
  return marks;
}

Result<int64_t> series_floor(Connection& conn, std::string_view mark) {
  // The file may be of an earlier release (no counters, no sales yet): what it lacks stands for
  // no number, and each number it holds raises the floor.
  int64_t floor = 1;
  for (std::string_view type : kSeriesDocTypes) {
    const auto next = conn.query_optional("SELECT next_seq FROM document_counters WHERE doc_type = ?1",
                                          [](const Row& r) { return r.get<int64_t>(0); },
                                          series_counter_key(type, mark));
    if (next && *next) floor = std::max(floor, **next);
    if (const auto stored = highest_stored_seq(conn, type, mark)) floor = std::max(floor, *stored + 1);
  }
  // The till's sequence is the sales table's own: the file's sales are those of its series.
  const auto till = conn.query_value<int64_t>(
      "SELECT MAX(COALESCE((SELECT MAX(id) FROM pos_sales), 0), "
      "COALESCE((SELECT seq FROM sqlite_sequence WHERE name='pos_sales'), 0)) + 1");
  if (till) floor = std::max(floor, *till);
  return floor;
}

Result<void> continue_series_from(Connection& conn, std::string_view mark, int64_t from) {
  for (std::string_view type : kSeriesDocTypes) {
    const std::string key = series_counter_key(type, mark);
    TRY(conn.run("INSERT INTO document_counters(doc_type, next_seq) VALUES(?1, ?2) ON CONFLICT(doc_type) DO UPDATE "
                 "SET next_seq = MAX(next_seq, excluded.next_seq)",
                 key, from));
  }
  if (from <= 1) return {};
  TRY(conn.run("UPDATE sqlite_sequence SET seq = MAX(seq, ?1) WHERE name = 'pos_sales'", from - 1));
  TRY(conn.run("INSERT INTO sqlite_sequence(name, seq) SELECT 'pos_sales', ?1 WHERE NOT EXISTS(SELECT 1 FROM "
               "sqlite_sequence WHERE name = 'pos_sales')",
               from - 1));
  return {};
}

Result<std::vector<std::string>> issued_first_series_ranges(Connection& conn) {
  std::vector<std::string> found;
  // Drafts too: they reach the server under their reference.
  for (std::string_view type : {"invoice", "quote", "delivery", "draft"}) {
    const auto next = TRY(conn.query_optional("SELECT next_seq FROM document_counters WHERE doc_type = ?1",
                                              [](const Row& r) { return r.get<int64_t>(0); }, type));
    if (!next || *next <= 1) continue;
    const std::string first = series_number_text(type, 1, "");
    found.push_back(*next == 2 ? first : fmt::format("{} à {}", first, series_number_text(type, *next - 1, "")));
  }
  const std::vector<std::string> till = TRY(conn.query_all(
      "SELECT sale_number FROM pos_sales WHERE sale_number NOT GLOB 'POS-[A-Z]-*' ORDER BY id",
      [](const Row& r) { return r.get<std::string>(0); }));
  if (till.size() == 1) found.push_back(till.front());
  if (till.size() > 1) found.push_back(fmt::format("{} à {}", till.front(), till.back()));
  return found;
}

}  // namespace orv::db
