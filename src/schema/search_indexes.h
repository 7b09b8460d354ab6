// Trigram indexes that pre-select the rows a text search can find, so that a search reads a few
// rows instead of the whole table. Each is an SQLite FTS5 table with the trigram tokenizer over
// the searched columns of products, clients and documents (external content: the index holds no
// copy of the text), kept by plain-SQL triggers so that every writer keeps it right, an sqlite3
// session outside the program, a pulled page or a restored file included.
//
// The index only narrows: a search still applies its own test (fold_case and instr, or LIKE) to
// the rows it gives, so results and order are those of a read of the whole table. The trigram
// tokenizer folds one character into one character, where the searches fold a few characters into
// several (ß into ss, ligatures, some Greek and newer scripts): the rows holding one of those are
// kept apart by a partial index on the same columns, and join the candidates of every search.
//
// Texts under three characters cannot be looked up in a trigram index. A product search of two
// characters asks the index's terms for the trigrams that begin with them and a second index of the
// columns' last two characters for the rest; other short texts walk the table in the order shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

// The last start-up step (run_startup_additions, migrations.h): the trigram search indexes of
// products, clients and documents, created and filled once, in one savepoint, queuing nothing in
// the sync outbox. A start on a file that has them as this release makes them reads the schema
// only.
Result<void> ensure_search_indexes(Connection& conn);

// Whether `name` is one of the search indexes' own objects (their tables, triggers and indexes):
// ensure_search_indexes makes them as a group, filling the index from its table, never one alone.
bool is_search_object(std::string_view name);

// The search indexes of `conn` out of step with their tables, by name: a row the index lacks or
// holds beyond its table, or one whose texts it holds at another length (a row written while the
// index's triggers were away).
// The tables of the columns' ends are compared with what the rows make of them. Only reads, row by row against the index's own sizes, so it holds
// no lock a writer waits for.
Result<std::vector<std::string>> search_indexes_out_of_step(Connection& conn);

// Makes every search index again from its table, one group at a time, each in a unit of its own
// that queues nothing in the sync outbox.
Result<void> rebuild_search_indexes(Connection& conn);

// A search index that search_indexes_out_of_step names, made again from its table in short steps
// so that the writer serves other calls between them (a whole rebuild of a large shop's products in
// one unit holds the till for seconds). Each step is a unit of its own that queues nothing in the
// sync outbox. While it runs the searches find the rows already made again; the rows written
// between steps are kept right by the index's triggers, which meanwhile keep only the rows the
// refill has passed (the point reached is kept in `app_settings`). A stop halfway leaves those
// triggers, which are not the program's own: the next start then makes the index again whole.
class SearchRefill {
 public:
  // Begins, in one unit; nothing (and nothing done) when `name` is not one of the search indexes.
  static Result<std::optional<SearchRefill>> begin(Connection& conn, std::string_view name);
  // The next `rows` rows of the table, or the end (the program's triggers back, the point reached
  // removed): answers how many rows it made, 0 at the end.
  Result<int64_t> step(Connection& conn, int64_t rows);
  bool finished() const { return finished_; }
  // The rows of its table when it began.
  int64_t total() const { return total_; }

 private:
  SearchRefill(size_t group, int64_t total) : group_(group), total_(total) {}
  size_t group_;
  int64_t total_;
  std::optional<int64_t> reached_;
  bool finished_ = false;
};

// The characters that fold beyond the trigram tokenizer's reach, as the inside of a GLOB class.
std::string_view unfolded_characters();

// The FTS5 query that finds `text` anywhere in the given columns (FTS5 column filter, e.g.
// "designation reference"; empty: every column), or nullopt when the text is under three
// characters (or holds a NUL character) and the index cannot find it.
std::optional<std::string> trigram_query(std::string_view text, std::string_view columns = {});

// The longest run of `text` between LIKE's wildcards (% and _): every text that the pattern
// '%' || text || '%' matches holds it, A-Z in either case.
std::string_view longest_like_run(std::string_view text);

// The two FTS5 queries of item_pair_candidates_sql for a text of two characters (in the given
// columns of the products, every one when empty): the index's terms that begin with the pair, and
// the pair at a column's end. nullopt when the text is not two characters, holds a character kept
// apart from the index, or begins more terms than a search sorts itself (walking the names in order
// then finds a page sooner).
struct PairQueries {
  std::string begins;
  std::string ends;
};
Result<std::optional<PairQueries>> item_pair_queries(Connection& conn, std::string_view text,
                                                     std::string_view columns = {});

// The same for the clients' search (contact name, company name, NIF, phone): their terms in
// client_search_terms, their columns' ends in client_search_tails.
Result<std::optional<PairQueries>> client_pair_queries(Connection& conn, std::string_view text,
                                                       std::string_view columns = {});
// The same for the documents' numbers: the terms of document_search (whose rows it counts over the
// number and the type), the numbers' ends in document_search_tails.
Result<std::optional<PairQueries>> document_pair_queries(Connection& conn, std::string_view text);

// Candidate ids for a search (one query parameter, numbered `param`, takes trigram_query's text):
// the rows the trigram index finds, and the rows whose text folds beyond its reach.
//   products: designation, reference, barcode, brand, category, tags (a column filter narrows)
std::string item_candidates_sql(int param);
//   products found by a text of two characters, which no trigram is: ?param the trigrams that begin
//   with it, ?param+1 the columns that end with it (item_pair_queries' texts)
std::string item_pair_candidates_sql(int param);
//   clients: contact name, company name, NIF, phone
std::string client_candidates_sql(int param);
//   clients found by a text of two characters (client_pair_queries' texts at ?param, ?param+1)
std::string client_pair_candidates_sql(int param);
//   documents whose number a text of two characters may be in (document_pair_queries' texts)
std::string document_pair_candidates_sql(int param);
//   documents: number, and the type so that a search of one type leaves the others out (an FTS5
//   AND of the two columns' queries)
std::string document_candidates_sql(int param);

// Up to this many candidates a search reads them and puts them in order itself; beyond it, walking
// the index of its order and stopping at the limit costs less than reading them all.
inline constexpr int64_t kSortedCandidates = 2000;
// The same for the sales search of the till and the invoice line: its walk tests each name it
// passes, so a word that thousands of products hold late in the names' order (« Roulement ») walks
// most of the catalogue before its page is full, where reading those products costs a third.
inline constexpr int64_t kSortedSaleCandidates = 10000;

// The ids `candidates_sql` gives (its parameters from ?1) as a JSON array for json_each, or nullopt
// when there are more than `most`.
template <class... A>
Result<std::optional<std::string>> candidates_up_to(Connection& conn, int64_t most, std::string_view candidates_sql,
                                                    const A&... values) {
  auto st = TRY(conn.prepare(fmt::format("{} LIMIT {}", candidates_sql, most + 1)));
  TRY(st.bind(values...));
  std::string ids = "[";
  int64_t count = 0;
  while (TRY(st.step())) {
    if (++count > most) return std::optional<std::string>();
    if (count > 1) ids += ',';
    ids += std::to_string(TRY(st.row().get<int64_t>(0)));
  }
  ids += ']';
  return std::optional<std::string>(std::move(ids));
}

// candidates_up_to kSortedCandidates.
template <class... A>
Result<std::optional<std::string>> few_candidates(Connection& conn, std::string_view candidates_sql,
                                                  const A&... values) {
  return candidates_up_to(conn, kSortedCandidates, candidates_sql, values...);
}

// The subquery of the listed candidates, bound at ?param to few_candidates' array.
std::string listed_candidates_sql(int param);

}  // namespace orv::db
