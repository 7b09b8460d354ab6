/*
 * Reduces CREATE statements to a comparable text and reads an object's stored statement from
 * sqlite_master. Blanks are collapsed first, so the words of the statement's head can then be
 * found by splitting on single spaces. Two definitions match when their reduced texts are equal
 * byte for byte, so a difference in letter case still counts as a difference.
 */
#include "schema/schema_objects.h"

#include <array>

namespace orv::db {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only text is folded, and only its ASCII letters, so word must be given in capitals.
bool iequal_word(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

// White space runs outside quotes made one space; quoted texts and names kept as they are.
std::string collapse_blanks(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  char quote = 0;
  bool pending_space = false;
  for (char c : sql) {
    if (quote != 0) {
      out += c;
      // A doubled quote closes the text and reopens it at the next character, so blanks after it
      // are still kept.
      if (c == quote) quote = 0;
      continue;
    }
    if (is_space(c)) {
      pending_space = true;
      continue;
    }
    // Written only before a further character, so blanks at either end leave nothing.
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    out += c;
    if (c == '\'' || c == '"' || c == '`') quote = c;
    if (c == '[') quote = ']';
  }
  while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

std::string normalised_definition(std::string_view sql) {
  std::string text = collapse_blanks(sql);
  // "CREATE [UNIQUE|TEMP|TEMPORARY] <kind> IF NOT EXISTS ..." → without the "IF NOT EXISTS".
  std::array<std::string_view, 8> words{};
  std::array<size_t, 8> ends{};
  size_t count = 0;
  size_t pos = 0;
  while (count < words.size() && pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    words[count] = std::string_view(text).substr(pos, end - pos);
    ends[count] = end;
    ++count;
    pos = end + 1;
  }
  if (count < 5 || !iequal_word(words[0], "CREATE")) return text;
  size_t kind = 1;
  if (iequal_word(words[1], "UNIQUE") || iequal_word(words[1], "TEMP") || iequal_word(words[1], "TEMPORARY")) kind = 2;
  if (kind + 3 < count && iequal_word(words[kind + 1], "IF") && iequal_word(words[kind + 2], "NOT") &&
      iequal_word(words[kind + 3], "EXISTS")) {
    // "CREATE TABLE IF NOT EXISTS t (id)" loses the 14 characters from 12 to 26, leaving "CREATE
    // TABLE t (id)".
    text.erase(ends[kind], ends[kind + 3] - ends[kind]);
  }
  return text;
}

bool same_definition(std::string_view stored, std::string_view wanted) {
  return normalised_definition(stored) == normalised_definition(wanted);
}

Result<std::optional<StoredObject>> stored_object(Connection& conn, std::string_view name) {
  // SQLite stores a NULL sql for the indexes it makes itself; these come back with an empty
  // statement.
  return conn.query_optional(
      "SELECT type, tbl_name, COALESCE(sql,'') FROM sqlite_master WHERE name=?1",
      [](const Row& r) -> Result<StoredObject> {
        return StoredObject{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1)), TRY(r.get<std::string>(2))};
      },
      name);
}

}  // namespace orv::db
