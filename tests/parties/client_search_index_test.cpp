// The client search that asks the trigram index for its candidates gives the rows and the order of
// today's read of the whole table, for a table of texts, on a few clients and on many, and follows
// the commands and plain SQL from another program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "schema/search_indexes.h"
#include "parties_test_util.h"
#include "support/foreign_sql.h"
#include "support/scan_watch.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_ids;

// The client search as it was read before the index: every listed client tested.
constexpr std::string_view kWholeSearchSql =
    "SELECT id FROM clients WHERE is_system=0 AND archived_at IS NULL AND merged_into_id IS NULL"
    " AND NOT (COALESCE(company_name, '') = '' AND contact_name = 'Client Miravex'"
    " AND COALESCE(TRIM(email), '') = '' AND COALESCE(TRIM(phone), '') = '')"
    " AND (instr(fold_case(contact_name), ?1) > 0 OR instr(fold_case(COALESCE(company_name,'')), ?1) > 0"
    " OR instr(fold_case(COALESCE(nif,'')), ?1) > 0 OR instr(fold_case(COALESCE(phone,'')), ?1) > 0)"
    " ORDER BY contact_name COLLATE NOCASE, id LIMIT ?2";

std::vector<int64_t> found(test::TestApp& app, std::string_view term, int64_t limit = 100) {
  std::vector<int64_t> ids;
  for (const Json& c : app.ok("search_clients", {{"search", term}, {"limit", limit}})) ids.push_back(c["id"]);
  return ids;
}

void expect_whole_reads(test::TestApp& app, const std::vector<std::string>& terms, int64_t limit = 100) {
  for (const std::string& term : terms) {
    EXPECT_EQ(found(app, term, limit), sql_ids(app, kWholeSearchSql, text::fold_case(text::trim(term)), limit))
        << term;
  }
}

class ClientSearchIndex : public test::PartiesTest {
 protected:
  void SetUp() override {
    exec_sql(app,
             "INSERT INTO clients (contact_name, company_name, nif, phone) VALUES "
             "('Nadia Benali', 'Garage Étoile', '000898921042380', '0661 10 43 75'), "
             "('ÉLODIE Kaci', NULL, NULL, '0550 22 33 44'), "
             "('Karim Straße', 'STRASSE Pièces', NULL, NULL), "
             "('فاطمة الزهراء', 'قطع غيار وهران', '16000123', NULL), "
             "('\uFB01rmin Auto', NULL, NULL, NULL), "
             "('Amine archivé', NULL, NULL, '0661 99'), "
             "('Client Miravex', NULL, NULL, NULL)");
    exec_sql(app, "UPDATE clients SET archived_at = '2026-01-01' WHERE contact_name = 'Amine archivé'");
  }
};

TEST_F(ClientSearchIndex, TheRowsAndOrderOfTheWholeReadForEveryText) {
  expect_whole_reads(app, {"nadia", "NADIA", "étoile", "ÉTOILE", "élodie", "strasse", "STRASSE", "straße", "firmin",
                           "فاطمة", "وهران", "0661", "10 43", "898921", "zzqx", "na", "é", "0661 99", "miravex",
                           "rmin\"", "(ka", "AND", "*", std::string("nad\0ia", 6)});
  using ::testing::SizeIs;
  EXPECT_THAT(found(app, "straße"), SizeIs(1));
  EXPECT_THAT(found(app, "firmin"), SizeIs(1));
  EXPECT_THAT(found(app, "0661"), SizeIs(1));  // the archived one left out
}

// A text of two characters asks the pair index: wherever the pair stands (a column's start, its
// middle, its end, the whole of it), in any case, accents and Arabic included, the rows and order of
// the whole read; a pair that no client holds reads no client among 2,000.
TEST_F(ClientSearchIndex, ATextOfTwoCharactersIsFoundWhereverItStands) {
  exec_sql(app,
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000) "
           "INSERT INTO clients (contact_name, phone) SELECT 'Mourad ' || x, '0550 ' || x FROM n");
  expect_whole_reads(app, {"na", "NA", "ia", "ad", "ét", "ÉT", "le", "42", "80", "75", "ße", "ss", "فا", "ان", "fi",
                           "zq", "qz", "0661", "é ", " K", "\"a", "%a", "_a", "ou", "55"});
  const test::FullScans scans =
      test::full_scans_of(*app.state().db, [&] { EXPECT_TRUE(found(app, "zq").empty()); });
  EXPECT_LT(scans.most, 500) << scans.statement;
}

TEST_F(ClientSearchIndex, ManyCandidatesWalkTheNamesInOrder) {
  exec_sql(app,
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2300) "
           "INSERT INTO clients (contact_name, phone) SELECT 'Benali ' || printf('%04d', (x * 7919) % 2300), "
           "'0770 ' || x FROM n");
  ASSERT_GT(test::sql_int(app, "SELECT COUNT(*) FROM client_search WHERE client_search MATCH '\"benali\"'"),
            db::kSortedCandidates);
  expect_whole_reads(app, {"benali", "BENALI 00", "0770", "nadia"}, 100);
  expect_whole_reads(app, {"benali", "0770 1"}, 5);
}

TEST_F(ClientSearchIndex, TheIndexFollowsTheCommandsAndForeignWriters) {
  using ::testing::ElementsAre;
  using ::testing::IsEmpty;
  Json input = {{"contactName", "Yacine Touati"}, {"phone", "0770 55 66 77"}};
  const int64_t made = app.ok("create_client", {{"input", input}}).get<int64_t>();
  EXPECT_THAT(found(app, "touati"), ElementsAre(made));
  input["contactName"] = "Yacine Haddad";
  input["companyName"] = "Haddad Frères";
  app.ok("update_client", {{"id", made}, {"input", input}});
  EXPECT_THAT(found(app, "touati"), IsEmpty());
  EXPECT_THAT(found(app, "frères"), ElementsAre(made));
  app.ok("delete_client", {{"id", made}});
  EXPECT_THAT(found(app, "haddad"), IsEmpty());

  test::foreign_sql(app.data_dir() / "orvanta.db",
                    "INSERT INTO clients (contact_name, nif) VALUES ('Sofiane Straße', '77700011'); "
                    "UPDATE clients SET contact_name = 'Nadia Renommée' WHERE contact_name = 'Nadia Benali'; "
                    "UPDATE clients SET phone = '0699 00 00' WHERE contact_name = 'ÉLODIE Kaci'; "
                    "DELETE FROM clients WHERE contact_name = 'Karim Straße'");
  expect_whole_reads(app, {"sofiane", "strasse", "777000", "renommée", "benali", "0699", "0550", "karim"});
  EXPECT_THAT(found(app, "benali"), IsEmpty());
  EXPECT_THAT(found(app, "0699"), testing::SizeIs(1));
  exec_sql(app, "INSERT INTO client_search(client_search, rank) VALUES ('integrity-check', 1)");
}

}  // namespace
}  // namespace orv
