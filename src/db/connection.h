// The SQLite connection wrapper every command body uses.
//
// Every call returns a Result whose error is already the display text of the database error
// (db_error_text), so a body only adds the French name of its step:
//
//   auto id = TRY_PREFIX("Création client", conn.insert("INSERT INTO clients(contact_name) VALUES(?1)", name));
//   TRY_PREFIX("Mise à jour client", conn.run("UPDATE clients SET notes=?1 WHERE id=?2", notes, id));
//   int64_t n = TRY(conn.query_value<int64_t>("SELECT COUNT(*) FROM documents WHERE client_id=?1", id));
//   auto names = TRY(conn.query_all("SELECT id, contact_name FROM clients ORDER BY id",
//                                   [](const db::Row& r) -> Result<Named> {
//                                     return Named{TRY(r.get<int64_t>(0)), TRY(r.get<std::string>(1))};
//                                   }));
//
// SQL is always fixed text. Values are bound by number in the order given (the first value is
// ?1): integers (bool as 0 or 1), double, text (std::string, std::string_view, const char*), NULL
// (nullptr, std::nullopt) and std::optional of any of these. The count must match the statement's
// parameters ("Wrong number of parameters passed to query. Got {}, needed {}").
//
// Column reads (Row::get<T>, by zero-based index or by name, ASCII case ignored) are strict about
// storage classes:
//   int64_t  INTEGER only            int      INTEGER within 32 bits ("Integer {} out of range at index {}")
//   double   REAL or INTEGER         bool     INTEGER, non-zero is true
//   std::string  TEXT only           std::optional<T>  NULL gives nullopt, anything else as T
// Any other stored class, NULL included, fails with "Invalid column type {} at index: {}, name: {}"
// (Null, Integer, Real, Text or Blob).
//
// A Connection is not thread-safe (it is opened without SQLite's own mutex); the program's one
// live connection is reached only through DbState's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orv::db {

// The text of a query that had to give one row and gave none.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// SQLite's own message for the failure `rc` that just happened on `db`, or "Error code {}: {}"
// (the extended code and SQLite's description of it) when there is no message.
std::string db_error_text(sqlite3* db, int rc);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// The current row of a statement. Valid until the statement steps again.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  template <class T>
  Result<T> get(int index) const;
  template <class T>
  Result<T> get(std::string_view column_name) const;

  // The same strict reads as get<std::string> and get<std::optional<std::string>>, into a string
  // the caller keeps: its storage is reused (for the optional, while it holds a text), so a loop
  // over many rows allocates only when a text outgrows the one before it.
  Result<void> get_into(int index, std::string& out) const;
  Result<void> get_into(int index, std::optional<std::string>& out) const;

  int column_count() const;
  bool is_null(int index) const;
  // The value as SQLite holds it, for a caller that orders values as SQLite does: its storage
  // class (SQLITE_INTEGER … SQLITE_NULL), and for a text or a blob its bytes (valid until the next
  // step or reset).
  int storage_class(int index) const;
  std::string_view bytes(int index) const;
  // The position of a column, by name (ASCII case ignored): "Invalid column name: {}" when none.
  Result<int> column_index(std::string_view column_name) const { return index_of(column_name); }

 private:
  Result<int> checked_index(int index) const;
  Result<int> index_of(std::string_view column_name) const;
  Result<int64_t> read_int64(int index) const;
  Result<int> read_int(int index) const;
  Result<double> read_double(int index) const;
  Result<std::string> read_text(int index) const;
  Result<bool> read_bool(int index) const;

  sqlite3_stmt* stmt_;
};

// One prepared statement. Prepare it with Connection::prepare, bind, then step.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Clears earlier bindings, then binds the values to ?1, ?2, ... in order.
  template <class... A>
  Result<void> bind(const A&... values);
  // The same for a list built at run time (a filter assembled from optional conditions): every
  // value is bound as text, and the count is checked the same way.
  Result<void> bind_texts(std::span<const std::string> values);

  // True when a row is ready (read it with row()); false once the statement is done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }
  // Rewinds the statement so that it can be bound and run again.
  void reset();

  int parameter_count() const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  void clear_bindings();
  Result<void> bind_value(int index, std::nullptr_t);
  Result<void> bind_value(int index, std::nullopt_t) { return bind_value(index, nullptr); }
  Result<void> bind_value(int index, bool v) { return bind_value(index, static_cast<int64_t>(v ? 1 : 0)); }
  Result<void> bind_value(int index, int64_t v);
  Result<void> bind_value(int index, double v);
  Result<void> bind_value(int index, std::string_view v);
  Result<void> bind_value(int index, const std::string& v) { return bind_value(index, std::string_view(v)); }
  Result<void> bind_value(int index, const char* v) { return bind_value(index, std::string_view(v)); }
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
           !std::is_same_v<T, int64_t>) Result<void> bind_value(int index, T v) {
    static_assert(sizeof(T) < 8 || std::is_signed_v<T>, "unsigned 64-bit values do not fit an SQLite integer");
    return bind_value(index, static_cast<int64_t>(v));
  }
  template <class T>
  requires std::is_floating_point_v<T> &&(!std::is_same_v<T, double>)Result<void> bind_value(int index, T v) {
    return bind_value(index, static_cast<double>(v));
  }
  template <class T>
  Result<void> bind_value(int index, const std::optional<T>& v) {
    if (!v) return bind_value(index, nullptr);
    return bind_value(index, *v);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// A statement of the connection's cache, lent for one use: it is rewound when the loan ends, so
// it holds no read open between uses.
class CachedStatement {
 public:
  explicit CachedStatement(Statement* st) : st_(st) {}
  CachedStatement(CachedStatement&& other) noexcept : st_(std::exchange(other.st_, nullptr)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  ~CachedStatement() {
    if (st_ != nullptr) st_->reset();
  }
  Statement& operator*() const { return *st_; }
  Statement* operator->() const { return st_; }

 private:
  Statement* st_;
};

// What a row mapper gives: mappers may return T or Result<T>.
template <class R>
struct unwrap_result {
  using type = R;
};
template <class T>
struct unwrap_result<Result<T>> {
  using type = T;
};
template <class F>
using mapped_t = typename unwrap_result<std::remove_cvref_t<std::invoke_result_t<F&, const Row&>>>::type;

class Connection {
 public:
  // Opens (creating when missing) the file read-write, URI names accepted, without SQLite's own
  // serialisation, with extended result codes and a busy time-out of 5,000 ms. No pragma is run.
  // Queries may call fold_case(x): x under full Unicode case folding (text::fold_case), NULL kept.
  static Result<Connection> open(const std::filesystem::path& path);
  // The same for a file that must already exist: a missing one fails instead of being created.
  static Result<Connection> open_existing(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a script of any number of statements in order; rows they give are ignored. Stops at the
  // first failure, leaving the statements before it applied.
  Result<void> exec(std::string_view script);

  // Prepares exactly one statement ("Multiple statements provided" otherwise).
  Result<Statement> prepare(std::string_view sql);

  // Runs one statement that gives no rows; answers the number of rows it changed.
  template <class... A>
  Result<int64_t> run(std::string_view sql, const A&... values);
  // Runs one INSERT; answers the new row's id.
  template <class... A>
  Result<int64_t> insert(std::string_view sql, const A&... values);

  // The first column of the one row the query gives ("Query returned no rows" when none).
  template <class T, class... A>
  Result<T> query_value(std::string_view sql, const A&... values);
  // The first row, mapped ("Query returned no rows" when none).
  template <class F, class... A>
  Result<mapped_t<F>> query_one(std::string_view sql, F&& map, const A&... values);
  // The first row, mapped, or nullopt when the query gives none.
  template <class F, class... A>
  Result<std::optional<mapped_t<F>>> query_optional(std::string_view sql, F&& map, const A&... values);
  // Every row, mapped, in the order the query gives them. The first failing row fails the whole.
  template <class F, class... A>
  Result<std::vector<mapped_t<F>>> query_all(std::string_view sql, F&& map, const A&... values);

  // The statement of this fixed SQL text, prepared at its first use and kept for the life of the
  // connection (reads that run at every call of a command skip the parsing). One loan per text at
  // a time: a text is not borrowed again while an earlier loan of it is still held.
  Result<CachedStatement> cached(std::string_view sql);

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  bool in_transaction() const;

  // Closes now and reports a failure (the destructor closes silently).
  Result<void> close();

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  static Result<Connection> open_with(const std::filesystem::path& path, int flags);
  template <class... A>
  Result<Statement> prepare_bound(std::string_view sql, const A&... values);
  Result<void> step_done(Statement& st);

  sqlite3* db_ = nullptr;
  // Cleared before the handle is closed: SQLite refuses to close with statements outstanding.
  std::map<std::string, Statement, std::less<>> cache_;
};

// A transaction that rolls back when it goes out of scope uncommitted:
//
//   auto tx = TRY_PREFIX("Création facture", db::Transaction::begin(conn));
//   ... statements ...
//   TRY_PREFIX("Validation facture", tx.commit());
class Transaction {
 public:
  enum class Mode { deferred, immediate };

  static Result<Transaction> begin(Connection& conn, Mode mode = Mode::deferred);

  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();
  // Rolls back now; a failure of the rollback is reported, and the transaction is over either way.
  Result<void> rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// A savepoint that rolls back to where it began when it goes out of scope unreleased. It nests
// inside a transaction the caller has open (only its own statements are undone) and, with none
// open, is a transaction of its own that release() commits:
//
//   auto sp = TRY(db::Savepoint::begin(conn));
//   ... statements ...
//   TRY(sp.release());
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& conn);

  Savepoint(Savepoint&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps the statements since begin(); a failed release leaves the savepoint to be undone.
  Result<void> release();

 private:
  explicit Savepoint(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};
// The number of rows a prepared (and bound) statement yields, stepping it to its end
// ("PRAGMA foreign_key_check" gives one row per offending reference).
Result<int64_t> count_result_rows(Statement& st);

// Copies the whole database of `source` into `target` with SQLite's online backup, which reads a
// consistent state, changes still held in a write-ahead log included. The error is the target's
// display text.
Result<void> copy_database(Connection& source, Connection& target);

// ---- templates

template <class T>
Result<T> Row::get(int index) const {
  if constexpr (detail::is_optional<T>::value) {
    auto i = TRY(checked_index(index));
    if (is_null(i)) return T{};
    return T(TRY(get<typename T::value_type>(i)));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return read_int64(index);
  } else if constexpr (std::is_same_v<T, int>) {
    return read_int(index);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_double(index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_text(index);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(index);
  } else {
    static_assert(sizeof(T) == 0, "Row::get reads int64_t, int, double, bool, std::string or std::optional of them");
  }
}

template <class T>
Result<T> Row::get(std::string_view column_name) const {
  int i = TRY(index_of(column_name));
  return get<T>(i);
}

template <class... A>
Result<void> Statement::bind(const A&... values) {
  clear_bindings();
  const int needed = parameter_count();
  if (static_cast<int>(sizeof...(A)) != needed) {
    return fail_fmt("Wrong number of parameters passed to query. Got {}, needed {}", sizeof...(A), needed);
  }
  int index = 0;
  (void)index;
  Result<void> outcome;
  ((outcome ? (outcome = bind_value(++index, values), 0) : 0), ...);
  return outcome;
}

template <class... A>
Result<Statement> Connection::prepare_bound(std::string_view sql, const A&... values) {
  Statement st = TRY(prepare(sql));
  TRY(st.bind(values...));
  return st;
}

template <class... A>
Result<int64_t> Connection::run(std::string_view sql, const A&... values) {
  Statement st = TRY(prepare_bound(sql, values...));
  TRY(step_done(st));
  return changes();
}

template <class... A>
Result<int64_t> Connection::insert(std::string_view sql, const A&... values) {
  Statement st = TRY(prepare_bound(sql, values...));
  TRY(step_done(st));
  return last_insert_rowid();
}

template <class T, class... A>
Result<T> Connection::query_value(std::string_view sql, const A&... values) {
  return query_one(
      sql, [](const Row& r) { return r.get<T>(0); }, values...);
}

template <class F, class... A>
Result<mapped_t<F>> Connection::query_one(std::string_view sql, F&& map, const A&... values) {
  auto row = TRY(query_optional(sql, std::forward<F>(map), values...));
  if (!row) return fail(std::string(kNoRows));
  return std::move(*row);
}

template <class F, class... A>
Result<std::optional<mapped_t<F>>> Connection::query_optional(std::string_view sql, F&& map, const A&... values) {
  Statement st = TRY(prepare_bound(sql, values...));
  if (!TRY(st.step())) return std::optional<mapped_t<F>>{};
  return std::optional<mapped_t<F>>(TRY(Result<mapped_t<F>>(map(st.row()))));
}

template <class F, class... A>
Result<std::vector<mapped_t<F>>> Connection::query_all(std::string_view sql, F&& map, const A&... values) {
  Statement st = TRY(prepare_bound(sql, values...));
  std::vector<mapped_t<F>> rows;
  while (TRY(st.step())) rows.push_back(TRY(Result<mapped_t<F>>(map(st.row()))));
  return rows;
}

}  // namespace orv::db
