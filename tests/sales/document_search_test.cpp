// The document searches that ask the trigram indexes for their candidates (numbers from the
// documents' index, client names from the clients') give the rows, order and count of today's read
// of the whole table, for a table of texts, on a few documents and on many; the header search's
// read gives the page's first rows without the count; both follow the commands and plain SQL from
// another program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "schema/search_indexes.h"
#include "sales_test_util.h"
#include "support/foreign_sql.h"
#include "support/scan_watch.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_ids;

// The documents' search as it was read before the indexes: every document of the type tested.
#define ORV_WHOLE_FILTER                                                                                  \
  " FROM documents d LEFT JOIN clients c ON c.id = d.client_id WHERE d.doc_type = ?1 AND (?2 IS NULL OR " \
  "instr(fold_case(d.number), ?2) > 0 OR instr(fold_case(COALESCE(c.contact_name, '')), ?2) > 0)"
constexpr std::string_view kWholePageSql =
    "SELECT d.id" ORV_WHOLE_FILTER " ORDER BY d.issue_date DESC, d.id DESC LIMIT ?3 OFFSET ?4";
constexpr std::string_view kWholeCountSql = "SELECT COUNT(*)" ORV_WHOLE_FILTER;
#undef ORV_WHOLE_FILTER

class DocumentSearchIndex : public test::SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    elodie = add_client("ÉLODIE Straße");
    const int64_t fatima = add_client("فاطمة الزهراء");
    const int64_t firmin = add_client("\uFB01rmin Auto");
    exec_sql(app, fmt::format(
                      "INSERT INTO documents (doc_type, number, client_id, issue_date) VALUES "
                      "('invoice', 'FAC-2026-0001', {0}, '2026-03-05'), ('invoice', 'FAC-2026-0002', {1}, '2026-01-10'), "
                      "('invoice', 'FAC-2026-0003', {1}, '2026-03-05'), ('invoice', 'FAC-2026-0004', {2}, '2026-04-01'), "
                      "('invoice', 'FAC-2026-0005', {3}, '2026-03-05'), ('quote', 'DEV-2026-0001', {1}, '2026-02-01'), "
                      "('quote', 'DEV-2026-0002', {0}, '2026-02-02'), ('invoice', 'FAC-Straße-1', {0}, '2026-02-03')",
                      client, elodie, fatima, firmin));
  }

  std::vector<int64_t> searched(std::string_view type, std::string_view term, int64_t limit) {
    std::vector<int64_t> ids;
    for (const Json& d : app.ok("search_documents", {{"docType", type}, {"search", term}, {"limit", limit}})) {
      ids.push_back(d["id"]);
    }
    return ids;
  }

  // Both reads against the whole read, for every text, type and window.
  void expect_whole_reads(const std::vector<std::string>& terms, std::vector<std::pair<int64_t, int64_t>> windows) {
    for (const std::string& term : terms) {
      const std::string folded = text::fold_case(text::trim(term));
      for (const std::string type : {"invoice", "quote"}) {
        for (const auto& [limit, offset] : windows) {
          const auto whole = sql_ids(app, kWholePageSql, type, folded, limit, offset);
          const Json page = app.ok("list_documents_paginated",
                                   {{"docType", type}, {"search", term}, {"limit", limit}, {"offset", offset}});
          std::vector<int64_t> rows;
          for (const Json& d : page["rows"]) rows.push_back(d["id"]);
          EXPECT_EQ(rows, whole) << type << " " << term << " " << limit << "@" << offset;
          EXPECT_EQ(page["total"].get<int64_t>(), sql_ids(app, kWholeCountSql, type, folded).at(0))
              << type << " " << term;
          if (offset == 0) {
            EXPECT_EQ(searched(type, term, limit), whole) << "search_documents " << type << " " << term;
            const Json header = app.ok("search_documents", {{"docType", type}, {"search", term}, {"limit", limit}});
            EXPECT_EQ(header, page["rows"]) << "the page's own records " << type << " " << term;
          }
        }
      }
    }
  }
  int64_t elodie = 0;
};

const std::vector<std::string> kTerms = {"fac-2026", "FAC", "0003",   "nadia",  "NADIA", "élodie", "strasse", "STRASSE",
                                         "straße",   "firmin", "فاطمة", "زهراء", "dev-",  "zzqx",   "fa",      "é",
                                         "0\"1",     "(fac",  "AND",    "*",     " nadia ",
                                         std::string("fac\0-2026", 9)};

TEST_F(DocumentSearchIndex, TheRowsCountAndOrderOfTheWholeReadForEveryText) {
  expect_whole_reads(kTerms, {{50, 0}, {2, 0}, {2, 1}});
  using ::testing::SizeIs;
  EXPECT_THAT(searched("invoice", "strasse", 50), SizeIs(3));  // ÉLODIE Straße's two and FAC-Straße-1
  EXPECT_THAT(searched("invoice", "firmin", 50), SizeIs(1));
  EXPECT_THAT(searched("quote", "fac", 50), SizeIs(0));
}

// A text of two characters asks the pair indexes of the numbers and of the clients' names:
// wherever the pair stands, in any case, accents and Arabic included, the rows, count and order of
// the whole read; a pair that neither holds reads no document among 2,400.
TEST_F(DocumentSearchIndex, ATextOfTwoCharactersIsFoundInTheNumbersAndTheNames) {
  exec_sql(app, fmt::format("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2400) "
                            "INSERT INTO documents (doc_type, number, client_id, issue_date) SELECT "
                            "CASE WHEN x % 4 = 0 THEN 'quote' ELSE 'invoice' END, 'BL-' || printf('%05d', x), {}, "
                            "date('2025-01-01', '+' || ((x * 37) % 400) || ' days') FROM n",
                            client));
  expect_whole_reads({"fa", "FA", "01", "-1", "c-", "él", "ÉL", "ße", "ss", "فا", "اء", "zq", "qz", "st", "bl", "\"a",
                      "%a", "in", "vo"},
                     {{50, 0}, {2, 1}});
  const test::FullScans scans = test::full_scans_of(*app.state().db, [&] {
    EXPECT_TRUE(searched("invoice", "zq", 5).empty());
    EXPECT_EQ(app.ok("list_documents_paginated", {{"docType", "quote"}, {"search", "zq"}})["total"], 0);
  });
  EXPECT_LT(scans.most, 500) << scans.statement;
  EXPECT_LT(scans.most_steps, 5000) << scans.busiest;
}

TEST_F(DocumentSearchIndex, ManyCandidatesWalkTheTypesNewestFirst) {
  exec_sql(app, fmt::format("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2300) "
                            "INSERT INTO documents (doc_type, number, client_id, issue_date) SELECT "
                            "CASE WHEN x % 4 = 0 THEN 'quote' ELSE 'invoice' END, 'LOT-' || printf('%05d', x), "
                            "CASE WHEN x % 3 = 0 THEN {} ELSE {} END, date('2025-01-01', '+' || ((x * 37) % 400) || ' days') "
                            "FROM n",
                            client, elodie));
  ASSERT_GT(test::sql_int(app, "SELECT COUNT(*) FROM document_search WHERE document_search MATCH '\"lot-\"'"),
            db::kSortedCandidates);
  expect_whole_reads({"lot-", "LOT-0", "nadia", "élodie", "lot-022", "fac"}, {{5, 0}, {50, 0}, {50, 1000}});
}

TEST_F(DocumentSearchIndex, TheIndexesFollowTheCommandsAndForeignWriters) {
  Json in = input("quote", "draft", Json::array({line("Disque", 2, 50, 19)}));
  in["clientId"] = elodie;
  const int64_t made = create(in);
  const std::string number = test::sql_text(app, fmt::format("SELECT number FROM documents WHERE id = {}", made));
  EXPECT_THAT(searched("quote", number, 5), testing::ElementsAre(made));
  app.ok("delete_document", {{"id", made}});
  EXPECT_THAT(searched("quote", number, 5), testing::IsEmpty());
  // A client renamed by the command: the documents follow its name.
  app.ok("update_client", {{"id", client}, {"input", {{"contactName", "Nadia Haddad"}}}});
  test::foreign_sql(app.data_dir() / "orvanta.db",
                    "UPDATE documents SET number = 'FAC-RENUM-9' WHERE number = 'FAC-2026-0002'; "
                    "INSERT INTO documents (doc_type, number, client_id, issue_date) VALUES ('quote', 'DEV-HORS-1', "
                        + std::to_string(elodie) +
                        ", '2026-05-01'); "
                        "DELETE FROM documents WHERE number = 'FAC-2026-0005'; "
                        "UPDATE clients SET contact_name = 'Élodie Mariée' WHERE id = " +
                        std::to_string(elodie));
  expect_whole_reads({"renum", "fac-2026-0002", "hors-1", "0005", "haddad", "benali", "mariée", "strasse"}, {{50, 0}});
  EXPECT_THAT(searched("invoice", "renum", 5), testing::SizeIs(1));
  EXPECT_THAT(searched("invoice", "haddad", 50), testing::SizeIs(2));
  exec_sql(app, "INSERT INTO document_search(document_search, rank) VALUES ('integrity-check', 1)");
}

}  // namespace
}  // namespace orv
