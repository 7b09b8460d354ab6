// Schema objects compared with the program's own definitions, so that a start or a restore
// rewrites only what differs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

// A definition in a form that compares: "IF NOT EXISTS" after the object kind left out (SQLite
// stores a created object's statement without it), every run of white space outside quotes
// one space, no blank or ";" at the end.
std::string normalised_definition(std::string_view sql);

// True when two CREATE statements define the same object the same way.
bool same_definition(std::string_view stored, std::string_view wanted);

// What the file holds under a name: its kind ("table", "index", "trigger", "view"), the table it
// belongs to and its stored statement; nothing when no object has that name.
struct StoredObject {
  std::string type;
  std::string table;
  std::string sql;
};
Result<std::optional<StoredObject>> stored_object(Connection& conn, std::string_view name);

}  // namespace orv::db
