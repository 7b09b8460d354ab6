// The trigram search indexes at start: made and filled on a file that predates them (or holds
// them in another shape), in one unit that queues nothing, and left alone on a file that has them.
// And the one promise the searches rest on: a row the folded search finds is a candidate, whatever
// the letters, so the indexes never hide a row.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unicode/utf8.h>

#include "core/text.h"
#include "schema/search_indexes.h"
#include "parties/parties_test_util.h"
#include "support/foreign_sql.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_int;

std::string utf8(UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t size = 0;
  UBool error = false;
  U8_APPEND(bytes, size, U8_MAX_LENGTH, c, error);
  EXPECT_FALSE(error);
  return std::string(bytes, static_cast<size_t>(size));
}

size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// For every character that case folding changes: either it folds into one character the trigram
// tokenizer folds as it folds the character itself (so a folded text's trigrams are the row's),
// or rows holding it are kept apart by the GLOB class of the partial indexes.
TEST(SearchIndexes, EveryRowTheFoldedSearchFindsIsACandidate) {
  auto conn = db::Connection::open(":memory:");
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE VIRTUAL TABLE t USING fts5(x, tokenize='trigram')"));
  const std::string glob = fmt::format("*[{}]*", db::unfolded_characters());
  auto put = conn->prepare("INSERT INTO t(rowid, x) VALUES (?1, ?2)");
  auto hit = conn->prepare("SELECT EXISTS (SELECT 1 FROM t WHERE t MATCH ?1 AND rowid = ?2)");
  auto apart = conn->prepare("SELECT ?1 GLOB ?2");
  ASSERT_TRUE(put && hit && apart);
  int changed = 0;
  int kept_apart = 0;
  std::vector<std::string> missed;
  for (UChar32 c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string letter = utf8(c);
    const std::string folded = text::fold_case(letter);
    if (folded == letter) continue;
    ++changed;
    const std::string row = "a" + letter + "b";
    ASSERT_TRUE(apart->bind(row, glob));
    ASSERT_TRUE(apart->step());
    const bool is_apart = apart->row().get<int64_t>(0).value_or(0) == 1;
    apart->reset();
    if (is_apart) {
      ++kept_apart;
      continue;
    }
    bool found = false;
    if (code_points(folded) == 1) {
      ASSERT_TRUE(put->bind(int64_t{c}, row));
      ASSERT_TRUE(put->step());
      put->reset();
      ASSERT_TRUE(hit->bind("\"a" + folded + "b\"", int64_t{c}));
      ASSERT_TRUE(hit->step());
      found = hit->row().get<int64_t>(0).value_or(0) == 1;
      hit->reset();
    }
    if (!found) missed.push_back(fmt::format("U+{:04X}", c));
  }
  EXPECT_GT(changed, 1000);    // ICU answered
  EXPECT_GT(kept_apart, 100);  // ß, the ligatures, Cherokee…
  EXPECT_TRUE(missed.empty()) << fmt::format("{}", fmt::join(missed, " "));
}

const std::string kSearchObjects =
    "'item_search','item_search_insert','item_search_delete','item_search_update','idx_items_search_unfolded',"
    "'idx_items_search_order','idx_items_search_barcode','idx_items_search_reference',"
    "'client_search','client_search_insert','client_search_delete','client_search_update',"
    "'idx_clients_search_unfolded','idx_clients_search_order',"
    "'document_search','document_search_insert','document_search_delete','document_search_update',"
    "'idx_documents_search_unfolded'";

// The file as an earlier release left it: rows, and none of the search objects.
void forget_search_indexes(const std::filesystem::path& file, int release) {
  test::foreign_sql(file,
                    "DROP TABLE item_search; DROP TABLE client_search; DROP TABLE document_search; "
                    "DROP TRIGGER item_search_insert; DROP TRIGGER item_search_delete; DROP TRIGGER item_search_update; "
                    "DROP TRIGGER client_search_insert; DROP TRIGGER client_search_delete; "
                    "DROP TRIGGER client_search_update; DROP TRIGGER document_search_insert; "
                    "DROP TRIGGER document_search_delete; DROP TRIGGER document_search_update; "
                    "DROP INDEX idx_items_search_unfolded; DROP INDEX idx_items_search_order; "
                    "DROP INDEX idx_items_search_barcode; DROP INDEX idx_items_search_reference; "
                    "DROP INDEX idx_clients_search_unfolded; DROP INDEX idx_clients_search_order; "
                    "DROP INDEX idx_documents_search_unfolded; "
                    "INSERT INTO items (designation, reference) VALUES ('Étrier ancien', 'OLD-1'), ('Filtre Straße', NULL); "
                    "INSERT INTO clients (contact_name, phone) VALUES ('Nadia Ancienne', '0661'); "
                    "INSERT INTO documents (doc_type, number, client_id, issue_date) VALUES ('invoice', 'FAC-OLD-" +
                        std::to_string(release) + "', (SELECT MAX(id) FROM clients), '2025-01-01')");
}

TEST(SearchIndexes, AStartMakesAndFillsThemOnceQueuingNothing) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "orvanta.db";
  { test::TestApp first(dir.path()); }
  forget_search_indexes(file, 1);
  {
    test::TestApp older(dir.path());
    EXPECT_EQ(sql_int(older, "SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + kSearchObjects + ")"), 19);
  }
  // The same file again without the indexes, its outbox as it stood: the start that makes them
  // queues nothing and leaves the outbox switch as it found it.
  forget_search_indexes(file, 2);
  test::foreign_sql(file, "DELETE FROM sync_queue");
  test::TestApp app(dir.path());
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM sync_queue"), 0);
  EXPECT_EQ(test::sql_text(app, "SELECT COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0')"),
            "0");
  // Filled from the rows already there, every index true to its table.
  for (const std::string_view fts : {"item_search", "client_search", "document_search"}) {
    exec_sql(app, fmt::format("INSERT INTO {0}({0}, rank) VALUES ('integrity-check', 1)", fts));
  }
  EXPECT_EQ(app.ok("search_items", {{"search", "étrier anc"}}).size(), 2u);  // both the older files' rows
  EXPECT_EQ(app.ok("search_items", {{"search", "strasse"}}).size(), 2u);
  EXPECT_EQ(app.ok("search_clients", {{"search", "ancienne"}, {"limit", 5}}).size(), 2u);
  EXPECT_EQ(app.ok("search_documents", {{"docType", "invoice"}, {"search", "fac-old"}, {"limit", 5}}).size(), 2u);
}

TEST(SearchIndexes, AFileThatHasThemIsLeftAloneAndAChangedOneIsMadeAgain) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "orvanta.db";
  { test::TestApp first(dir.path()); }
  // A setting of each index's own stands for its contents: made again, an index loses it.
  auto mark = [&] {
    test::foreign_sql(file,
                      "INSERT INTO item_search(item_search, rank) VALUES ('crisismerge', 17); "
                      "INSERT INTO client_search(client_search, rank) VALUES ('crisismerge', 17); "
                      "INSERT INTO document_search(document_search, rank) VALUES ('crisismerge', 17)");
  };
  auto marked = [&](test::TestApp& app, std::string_view fts) {
    return sql_int(app, fmt::format("SELECT COUNT(*) FROM {}_config WHERE k = 'crisismerge'", fts)) == 1;
  };
  mark();
  {
    test::TestApp again(dir.path());
    EXPECT_TRUE(marked(again, "item_search"));
    EXPECT_TRUE(marked(again, "client_search"));
    EXPECT_TRUE(marked(again, "document_search"));
  }
  // One trigger of the clients' index gone, the documents' index in another shape, and the
  // products' pair lookup missing as in a file of an earlier release (with a product written
  // since): those three are made again (and filled), the products' trigram index is left as it is.
  test::foreign_sql(file,
                    "DROP TRIGGER client_search_update; DROP TABLE document_search; "
                    "CREATE VIRTUAL TABLE document_search USING fts5(number, content='documents', "
                    "content_rowid='id', tokenize='trigram'); "
                    "DROP TABLE item_search_tails; DROP TABLE item_search_terms; DROP TRIGGER item_search_tails_insert; "
                    "DROP TRIGGER item_search_tails_delete; DROP TRIGGER item_search_tails_update; "
                    "INSERT INTO items (designation, reference) VALUES ('Durite', 'DR-QV')");
  test::TestApp app(dir.path());
  EXPECT_TRUE(marked(app, "item_search"));
  exec_sql(app, "INSERT INTO item_search_tails(item_search_tails, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(app.ok("search_items", {{"search", "qv"}}).size(), 1u);
  EXPECT_FALSE(marked(app, "client_search"));
  EXPECT_FALSE(marked(app, "document_search"));
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + kSearchObjects + ")"), 19);
  for (const std::string_view fts : {"client_search", "document_search"}) {
    exec_sql(app, fmt::format("INSERT INTO {0}({0}, rank) VALUES ('integrity-check', 1)", fts));
  }
}

}  // namespace
}  // namespace orv
