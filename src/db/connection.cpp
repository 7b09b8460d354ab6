#include "db/connection.h"

#include <cstring>

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/money.h"
#include "core/text.h"
#include "db/file_system.h"

namespace orv::db {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kBusyTimeoutMs = 5000;

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// True when nothing but white space and comments is left: what may follow the one statement
// given to prepare().
bool only_blank_or_comments(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++i;
    } else if (s.substr(i, 2) == "--") {
      size_t end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end + 1;
    } else if (s.substr(i, 2) == "/*") {
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string db_error_text(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
    const char* message = sqlite3_errmsg(db);
    if (message != nullptr && *message != '\0') return message;
  }
  return fmt::format("Error code {}: {}", rc, sqlite3_errstr(rc));
}

// ---- Row

int Row::column_count() const { return sqlite3_column_count(stmt_); }

bool Row::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

int Row::storage_class(int index) const { return sqlite3_column_type(stmt_, index); }

std::string_view Row::bytes(int index) const {
  const void* data = sqlite3_column_type(stmt_, index) == SQLITE_BLOB ? sqlite3_column_blob(stmt_, index)
                                                                       : sqlite3_column_text(stmt_, index);
  const int size = sqlite3_column_bytes(stmt_, index);
  return data == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data), static_cast<size_t>(size));
}

Result<int> Row::checked_index(int index) const {
  if (index < 0 || index >= column_count()) return fail_fmt("Invalid column index: {}", index);
  return index;
}

Result<int> Row::index_of(std::string_view column_name) const {
  const int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    if (name != nullptr && ascii_iequal(name, column_name)) return i;
  }
  return fail_fmt("Invalid column name: {}", column_name);
}

namespace {
std::unexpected<std::string> wrong_type(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  return fail_fmt("Invalid column type {} at index: {}, name: {}", storage_class_name(sqlite3_column_type(stmt, index)),
                  index, name ? name : "");
}
}  // namespace

Result<int64_t> Row::read_int64(int index) const {
  int i = TRY(checked_index(index));
  if (sqlite3_column_type(stmt_, i) != SQLITE_INTEGER) return wrong_type(stmt_, i);
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, i));
}

Result<int> Row::read_int(int index) const {
  int64_t v = TRY(read_int64(index));
  if (v < INT32_MIN || v > INT32_MAX) return fail_fmt("Integer {} out of range at index {}", v, index);
  return static_cast<int>(v);
}

Result<double> Row::read_double(int index) const {
  int i = TRY(checked_index(index));
  const int type = sqlite3_column_type(stmt_, i);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, i);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, i));
  return wrong_type(stmt_, i);
}

Result<std::string> Row::read_text(int index) const {
  int i = TRY(checked_index(index));
  if (sqlite3_column_type(stmt_, i) != SQLITE_TEXT) return wrong_type(stmt_, i);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  const int bytes = sqlite3_column_bytes(stmt_, i);
  return std::string(text ? text : "", static_cast<size_t>(bytes));
}

Result<void> Row::get_into(int index, std::string& out) const {
  int i = TRY(checked_index(index));
  if (sqlite3_column_type(stmt_, i) != SQLITE_TEXT) return wrong_type(stmt_, i);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  const int bytes = sqlite3_column_bytes(stmt_, i);
  out.assign(text ? text : "", static_cast<size_t>(bytes));
  return {};
}

Result<void> Row::get_into(int index, std::optional<std::string>& out) const {
  int i = TRY(checked_index(index));
  const int type = sqlite3_column_type(stmt_, i);
  if (type == SQLITE_NULL) {
    out.reset();
    return {};
  }
  if (type != SQLITE_TEXT) return wrong_type(stmt_, i);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  const int bytes = sqlite3_column_bytes(stmt_, i);
  if (!out) out.emplace();
  out->assign(text ? text : "", static_cast<size_t>(bytes));
  return {};
}

Result<bool> Row::read_bool(int index) const {
  int64_t v = TRY(read_int64(index));
  return v != 0;
}

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

void Statement::clear_bindings() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::reset() { sqlite3_reset(stmt_); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db_error_text(db_, rc));
}

Result<void> Statement::bind_value(int index, std::nullptr_t) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return fail(db_error_text(db_, rc));
  return {};
}

Result<void> Statement::bind_value(int index, int64_t v) {
  const int rc = sqlite3_bind_int64(stmt_, index, v);
  if (rc != SQLITE_OK) return fail(db_error_text(db_, rc));
  return {};
}

Result<void> Statement::bind_value(int index, double v) {
  const int rc = sqlite3_bind_double(stmt_, index, v);
  if (rc != SQLITE_OK) return fail(db_error_text(db_, rc));
  return {};
}

Result<void> Statement::bind_value(int index, std::string_view v) {
  const int rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(db_error_text(db_, rc));
  return {};
}

Result<void> Statement::bind_texts(std::span<const std::string> values) {
  clear_bindings();
  const int needed = parameter_count();
  if (static_cast<int>(values.size()) != needed) {
    return fail_fmt("Wrong number of parameters passed to query. Got {}, needed {}", values.size(), needed);
  }
  for (size_t i = 0; i < values.size(); ++i) TRY(bind_value(static_cast<int>(i) + 1, std::string_view(values[i])));
  return {};
}

// ---- Connection

namespace {

// fold_case(x): x under full Unicode case folding (text::fold_case), so that a query can compare
// names without regard to letter case beyond ASCII, which LIKE and NOCASE ignore. NULL stays NULL.
// cents_product(a, b): a × b to the cent on the decimals as written (round2_product), the one
// conversion of an amount at an exchange rate; NULL when either is NULL. Queries only, as below.
void cents_product_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_double(ctx, round2_product(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}

// Queries only: a view, index or trigger using it would make the file unreadable to any other
// SQLite program.
void fold_case_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* chars = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  if (chars == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::string folded = text::fold_case(std::string_view(chars, static_cast<size_t>(size)));
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// contains_folded(x, t): whether fold_case(x) holds t, which the caller folded: instr(fold_case(x),
// t) > 0 without making a text of each row's folding. NULL when either is NULL. Queries only, as
// fold_case.
void contains_folded_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* chars = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  const auto* term = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const int term_size = sqlite3_value_bytes(argv[1]);
  if (chars == nullptr || term == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  thread_local std::string folded;
  text::fold_case_into(std::string_view(chars, static_cast<size_t>(size)), folded);
  const bool found = std::string_view(folded).find(std::string_view(term, static_cast<size_t>(term_size))) !=
                     std::string_view::npos;
  sqlite3_result_int(ctx, found ? 1 : 0);
}

// holds_folded(t, x1, x2, …): whether one of the x holds t, which the caller folded, once folded:
// contains_folded(x1, t) OR contains_folded(x2, t) … in one call, a NULL x holding nothing. NULL
// when t is NULL. Queries only, as fold_case.
void holds_folded_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* term = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (term == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::string_view wanted(term, static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  thread_local std::string folded;
  for (int i = 1; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
    const auto* chars = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    if (chars == nullptr) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    text::fold_case_into(std::string_view(chars, static_cast<size_t>(sqlite3_value_bytes(argv[i]))), folded);
    if (std::string_view(folded).find(wanted) != std::string_view::npos) {
      sqlite3_result_int(ctx, 1);
      return;
    }
  }
  sqlite3_result_int(ctx, 0);
}

// holds_text(t, x1, x2, …): whether one of the x, as text, holds t with ASCII letters matched
// whatever their case: the test of x LIKE '%' || t || '%' for a t without LIKE's wildcards, both
// read up to a NUL character as LIKE reads them, other bytes compared as they are (a UTF-8
// character matches only itself, as LIKE compares them). NULL when t is NULL; a NULL x holds
// nothing. One call tests all the columns of a row. Queries only.
void holds_text_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* term = reinterpret_cast<const unsigned char*>(sqlite3_value_text(argv[0]));
  if (term == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const size_t term_size = std::strlen(reinterpret_cast<const char*>(term));
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  const unsigned char first = lower(term[0]);
  for (int i = 1; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
    const auto* text = reinterpret_cast<const unsigned char*>(sqlite3_value_text(argv[i]));
    if (text == nullptr) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    if (term_size == 0) {
      sqlite3_result_int(ctx, 1);
      return;
    }
    for (const unsigned char* at = text; *at != 0; ++at) {
      if (lower(*at) != first) continue;
      size_t k = 1;
      while (k < term_size && at[k] != 0 && lower(at[k]) == lower(term[k])) ++k;
      if (k == term_size) {
        sqlite3_result_int(ctx, 1);
        return;
      }
    }
  }
  sqlite3_result_int(ctx, 0);
}

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path) { return open_with(path, kOpenFlags); }

Result<Connection> Connection::open_existing(const std::filesystem::path& path) {
  return open_with(path, kOpenFlags & ~SQLITE_OPEN_CREATE);
}

Result<Connection> Connection::open_with(const std::filesystem::path& path, int flags) {
  const std::string& name = path.native();
  if (auto nul = name.find('\0'); nul != std::string::npos) {
    return fail_fmt("nul byte found in provided data at position: {}", nul);
  }
  // Memory statistics cost a global mutex on every allocation SQLite makes, and nothing reads
  // them; switch them off once, before the library is first used. The journal of a statement or
  // savepoint inside a transaction stays in memory up to 4 MiB (64 KiB by default) before it
  // spills to a temporary file: a pulled page applies each record in a savepoint of its own
  // within one transaction, and once spilled every record's pages were written to that file.
  // The spill is one write of the whole buffer, which the file layer hands on in pieces.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 4 << 20);
    install_file_system();
    return true;
  }();
  (void)configured;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db_error_text(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // The search and money functions every statement of the program may use.
  struct Function {
    const char* name;
    int arguments;
    void (*body)(sqlite3_context*, int, sqlite3_value**);
  };
  for (const Function& fn : {Function{"fold_case", 1, fold_case_function},
                             Function{"contains_folded", 2, contains_folded_function},
                             Function{"holds_folded", -1, holds_folded_function},
                             Function{"holds_text", -1, holds_text_function},
                             Function{"cents_product", 2, cents_product_function}}) {
    if (int f = sqlite3_create_function_v2(db, fn.name, fn.arguments,
                                           SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, fn.body,
                                           nullptr, nullptr, nullptr);
        f != SQLITE_OK) {
      std::string text = db_error_text(db, f);
      sqlite3_close_v2(db);
      return fail(std::move(text));
    }
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    cache_.clear();
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

Result<CachedStatement> Connection::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) it = cache_.emplace(std::string(sql), TRY(prepare(sql))).first;
  it->second.reset();
  return CachedStatement(&it->second);
}

Result<void> Connection::close() {
  if (db_ == nullptr) return {};
  cache_.clear();
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return fail(db_error_text(db_, rc));
  db_ = nullptr;
  return {};
}

Result<void> Connection::exec(std::string_view script) {
  const char* p = script.data();
  const char* end = script.data() + script.size();
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &raw, &tail);
    if (rc != SQLITE_OK) return fail(db_error_text(db_, rc));
    if (raw == nullptr) break;  // only white space or comments were left
    Statement st(db_, raw);
    while (TRY(st.step())) {
    }
    p = tail;
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return fail(db_error_text(db_, rc));
  if (raw == nullptr) return fail(db_error_text(nullptr, SQLITE_MISUSE));
  Statement st(db_, raw);
  if (!only_blank_or_comments(std::string_view(tail, static_cast<size_t>(sql.data() + sql.size() - tail)))) {
    return fail("Multiple statements provided");
  }
  return st;
}

Result<void> Connection::step_done(Statement& st) {
  if (TRY(st.step())) return fail("Execute returned results - did you mean to call query?");
  return {};
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction

Result<Transaction> Transaction::begin(Connection& conn, Mode mode) {
  TRY(conn.exec(mode == Mode::immediate ? "BEGIN IMMEDIATE;" : "BEGIN;"));
  return Transaction(&conn);
}

Result<void> Transaction::commit() {
  TRY(conn_->exec("COMMIT;"));
  conn_ = nullptr;
  return {};
}

Result<void> Transaction::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr || !conn->in_transaction()) return {};
  return conn->exec("ROLLBACK;");
}

Transaction::~Transaction() {
  if (conn_ != nullptr && conn_->in_transaction()) (void)conn_->exec("ROLLBACK;");
}

// ---- Savepoint

// One name serves every level: SQLite releases and rolls back to the innermost savepoint of a
// name, which is always this guard's own.
Result<Savepoint> Savepoint::begin(Connection& conn) {
  TRY(conn.exec("SAVEPOINT orv_savepoint;"));
  return Savepoint(&conn);
}

Result<void> Savepoint::release() {
  TRY(conn_->exec("RELEASE orv_savepoint;"));
  conn_ = nullptr;
  return {};
}

Savepoint::~Savepoint() {
  // A failure that already rolled the whole transaction back leaves no savepoint to return to.
  if (conn_ != nullptr && conn_->in_transaction())
    (void)conn_->exec("ROLLBACK TO orv_savepoint; RELEASE orv_savepoint;");
}

Result<int64_t> count_result_rows(Statement& st) {
  int64_t rows = 0;
  while (TRY(st.step())) ++rows;
  return rows;
}

Result<void> copy_database(Connection& source, Connection& target) {
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (backup == nullptr) return fail(db_error_text(target.handle(), sqlite3_errcode(target.handle())));
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return fail(db_error_text(target.handle(), rc));
  return {};
}

}  // namespace orv::db
