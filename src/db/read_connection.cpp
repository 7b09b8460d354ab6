#include "db/read_connection.h"

namespace orv::db {

Result<Connection> open_read_connection(const std::filesystem::path& path) {
  Connection conn = TRY_PREFIX("Connexion de lecture", Connection::open_existing(path));
  // A page cache smaller than the writer's: several of these may be open at once.
  TRY_PREFIX("Connexion de lecture", conn.exec("PRAGMA query_only = ON; PRAGMA cache_size = -32768;"));
  const std::string mode = TRY_PREFIX("Connexion de lecture", conn.query_value<std::string>("PRAGMA journal_mode"));
  if (mode != "wal") return fail_fmt("Connexion de lecture : la base n'est pas en journal WAL ({}).", mode);
  return conn;
}

Result<std::unique_ptr<DbState>> open_read_state(const DbState& live) {
  Connection conn = TRY(open_read_connection(live.path));
  return std::make_unique<DbState>(live.path, std::move(conn));
}

}  // namespace orv::db
