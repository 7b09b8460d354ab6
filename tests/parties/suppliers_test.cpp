// Suppliers through the command table: the company-name rule, texts stored as sent, the status
// and the list that leaves inactive suppliers out, and what each write queues for the marketplace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parties_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using test::TestApp;

class SuppliersTest : public test::PartiesTest {
 protected:
  // Returns the new id, or -1 after a recorded failure if the answer is not an integer. It uses
  // EXPECT because a gtest ASSERT only works in a function returning void, so the calling test
  // goes on with -1.
  int64_t create(const Json& input) {
    Json id = app.ok("create_supplier", {{"input", input}});
    EXPECT_TRUE(id.is_number_integer()) << dump_json(input);
    return id.is_number_integer() ? id.get<int64_t>() : -1;
  }
  // Keeps the order of the answer, so one comparison checks both which suppliers are listed and
  // how they are sorted.
  std::vector<std::string> names(bool include_inactive) {
    std::vector<std::string> out;
    for (const Json& s : app.ok("list_suppliers", {{"includeInactive", include_inactive}})) out.push_back(s["companyName"]);
    return out;
  }
  // Counts queue rows in any status for this supplier. Tests of a later write take the count just
  // before it and compare the difference, because the creation has already queued a row.
  int64_t queued(int64_t id) {
    return test::sql_int(app, fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type='supplier' AND local_id={}", id));
  }
  // Sets both times far back, so that a rewrite shows even when the test runs within a single
  // second.
  void age(int64_t id) {
    test::exec_sql(app, fmt::format("UPDATE suppliers SET created_at='2000-01-01 00:00:00', "
                                    "updated_at='2000-01-01 00:00:00' WHERE id={}",
                                    id));
  }
  std::string updated_at(int64_t id) {
    return test::sql_text(app, fmt::format("SELECT updated_at FROM suppliers WHERE id={}", id));
  }
};

TEST_F(SuppliersTest, ANewSupplierIsActiveWithItsTextsAsSent) {
  // Only the company name is trimmed, the no-break space included; the contact name keeps its
  // spaces. An empty phone stays an empty text, whereas a null or left-out field reads back as
  // null, and the unknown key is ignored.
  const int64_t id = create({{"companyName", "\u00a0 Pièces Sahel SARL  "},
                             {"contactName", "  Nadia  "},
                             {"phone", ""},
                             {"email", nullptr},
                             {"paymentTerms", "30 jours fin de mois"},
                             {"unknown", true}});
  Json s = app.ok("get_supplier", {{"id", id}});
  EXPECT_EQ(s["createdAt"], s["updatedAt"]);
  // Seventeen keys: the id, the thirteen input fields, the status and the two times. The check
  // comes before the two erasures below, which change the size.
  EXPECT_EQ(s.size(), 17u);
  // The times differ from run to run, so they are removed before the rest is compared as text.
  s.erase("createdAt");
  s.erase("updatedAt");
  // The doubled braces are the fmt escape for one brace; the single pair takes the id.
  EXPECT_EQ(dump_json(s),
            fmt::format(R"({{"id":{},"companyName":"Pièces Sahel SARL","contactName":"  Nadia  ","address":null,)"
                        R"("phone":"","email":null,"nif":null,"nis":null,"ai":null,"rc":null,"bankName":null,)"
                        R"("bankAccount":null,"paymentTerms":"30 jours fin de mois","notes":null,"status":"active"}})",
                        id));
  EXPECT_EQ(queued(id), 1);
  EXPECT_EQ(names(false), std::vector<std::string>{"Pièces Sahel SARL"});

  // Two suppliers may share every field.
  const int64_t twin = create({{"companyName", "Pièces Sahel SARL"}, {"contactName", "  Nadia  "}, {"phone", ""},
                               {"paymentTerms", "30 jours fin de mois"}});
  // No field is unique, so an identical input makes a new supplier instead of returning or
  // changing the first.
  EXPECT_NE(twin, id);
  EXPECT_EQ(names(true).size(), 2u);
}

TEST_F(SuppliersTest, ACompanyNameOfWhiteSpaceIsRefusedOnCreateAndUpdate) {
  const int64_t id = create({{"companyName", "Sahel"}});
  // The last value holds a no-break space and an ideographic space, so the rule covers Unicode
  // white space and not just ASCII.
  for (const char* blank : {"", "   ", "\t\n", "\u00a0\u3000"}) {
    EXPECT_EQ(app.error("create_supplier", {{"input", {{"companyName", blank}}}}),
              "La raison sociale du fournisseur est obligatoire.");
    EXPECT_EQ(app.error("update_supplier", {{"id", id}, {"input", {{"companyName", blank}}}}),
              "La raison sociale du fournisseur est obligatoire.");
  }
  // The check needs no database, so it answers before the permission gate.
  test::sign_in_subaccount(app, "[]");
  EXPECT_EQ(app.error("create_supplier", {{"input", {{"companyName", " "}}}}),
            "La raison sociale du fournisseur est obligatoire.");
  // Only the supplier made at the start exists, so none of the refused creations left a row.
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM suppliers"), 1);
}

TEST_F(SuppliersTest, UpdateReplacesTheThirteenFieldsAndKeepsTheStatus) {
  const int64_t id = create({{"companyName", "Sahel"}, {"phone", "021 00 00 00"}, {"notes", "n"}});
  // Made inactive first, because a new supplier is active: an update that reset the status to its
  // default would otherwise pass unnoticed.
  app.ok("set_supplier_status", {{"id", id}, {"status", "inactive"}});
  age(id);
  // Read after the status change and the ageing, so the later `before + 1` counts the update
  // alone.
  const int64_t before = queued(id);
  EXPECT_EQ(app.ok("update_supplier", {{"id", id}, {"input", {{"companyName", " Sahel Pièces "}, {"bankName", "CPA"}}}}),
            Json(nullptr));
  Json s = app.ok("get_supplier", {{"id", id}});
  EXPECT_EQ(s["companyName"], "Sahel Pièces");
  // Phone and notes had values at creation and are left out of the update, which clears them. The
  // status is not one of the input fields and therefore stays.
  EXPECT_EQ(s["phone"], nullptr);
  EXPECT_EQ(s["notes"], nullptr);
  EXPECT_EQ(s["bankName"], "CPA");
  EXPECT_EQ(s["status"], "inactive");
  EXPECT_EQ(s["createdAt"], "2000-01-01 00:00:00");
  EXPECT_NE(s["updatedAt"], "2000-01-01 00:00:00");
  EXPECT_EQ(queued(id), before + 1);
}

TEST_F(SuppliersTest, StatusMovesBothWaysAndOnlyExactWordsAreAccepted) {
  const int64_t id = create({{"companyName", "Sahel"}});
  create({{"companyName", "Atlas"}});
  EXPECT_EQ(app.ok("set_supplier_status", {{"id", id}, {"status", "inactive"}}), Json(nullptr));
  // An inactive supplier leaves the short list but can still be read by its id and through the
  // full list.
  EXPECT_EQ(names(false), std::vector<std::string>{"Atlas"});
  EXPECT_EQ(names(true), (std::vector<std::string>{"Atlas", "Sahel"}));
  EXPECT_EQ(app.ok("get_supplier", {{"id", id}})["status"], "inactive");

  age(id);
  const int64_t before = queued(id);
  // The status is compared exactly, with neither trimming nor case folding, unlike the company
  // name, whose outer spaces are removed.
  for (const char* wrong : {"Active", "INACTIVE", " active", "inactive ", "archived", ""}) {
    EXPECT_EQ(app.error("set_supplier_status", {{"id", id}, {"status", wrong}}), "Statut fournisseur invalide.") << wrong;
  }
  // A refused status must leave both the row and the queue as they were, or the marketplace would
  // be sent a change that did not take place.
  EXPECT_EQ(updated_at(id), "2000-01-01 00:00:00");
  EXPECT_EQ(queued(id), before);

  // The same status again still rewrites the time and queues the supplier.
  app.ok("set_supplier_status", {{"id", id}, {"status", "inactive"}});
  EXPECT_NE(updated_at(id), "2000-01-01 00:00:00");
  EXPECT_EQ(queued(id), before + 1);
  app.ok("set_supplier_status", {{"id", id}, {"status", "active"}});
  // Making the supplier active again brings it back into the short list, at its place by name.
  EXPECT_EQ(names(false), (std::vector<std::string>{"Atlas", "Sahel"}));
}

TEST_F(SuppliersTest, UnknownIdsChangeNothingAndQueueNothing) {
  create({{"companyName", "Sahel"}});
  // Counts the whole queue and not the rows of one supplier, so an entry queued under any id would
  // be seen.
  const int64_t queue = test::sql_int(app, "SELECT COUNT(*) FROM sync_queue");
  // A write to an unknown id answers null just like a successful one, so a caller cannot tell them
  // apart. Only the read reports the missing supplier.
  EXPECT_EQ(app.ok("update_supplier", {{"id", 404}, {"input", {{"companyName", "X"}}}}), Json(nullptr));
  EXPECT_EQ(app.ok("set_supplier_status", {{"id", 404}, {"status", "inactive"}}), Json(nullptr));
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM sync_queue"), queue);
  EXPECT_EQ(names(true), std::vector<std::string>{"Sahel"});
  EXPECT_EQ(app.error("get_supplier", {{"id", 404}}), "Fournisseur introuvable : Query returned no rows");
}

TEST_F(SuppliersTest, TheListSortsByNameFoldingAsciiLettersOnly) {
  for (const char* name : {"gamma", "Émeraude", "Beta", "alpha", "zeta"}) create({{"companyName", name}});
  // Plain byte order would put "Beta" first. Folding ASCII case places it after "alpha", but "É"
  // is not folded to "e" and sorts after "zeta" by its bytes.
  EXPECT_THAT(names(true), ElementsAre("alpha", "Beta", "gamma", "zeta", "Émeraude"));
}

TEST_F(SuppliersTest, WritesAreQueuedEvenWithTheOutboxSwitchedOff) {
  // Sets the switch directly in its table. The two writes that follow must still be queued, which
  // shows that the supplier commands do not depend on it.
  test::exec_sql(app, "UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox'");
  const int64_t id = create({{"companyName", "Sahel"}});
  app.ok("set_supplier_status", {{"id", id}, {"status", "inactive"}});
  // Two writes give two pending rows; the second neither replaces the first nor is merged into it.
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT operation, status FROM sync_queue WHERE entity_type='supplier' "
                                            "AND local_id={} ORDER BY id",
                                            id)),
            (std::vector<std::string>{"upsert|pending", "upsert|pending"}));
}

TEST_F(SuppliersTest, InputAndArgumentsDecodeStrictly) {
  // The array form is read in field order. Notes come last, so finding them in their place after
  // the round trip shows that the fields before them did not shift.
  Json thirteen = Json::parse(R"(["Sahel","c","a","p","e","nif","nis","ai","rc","bn","ba","pt","notes"])");
  const int64_t id = create(thirteen);
  EXPECT_EQ(app.ok("get_supplier", {{"id", id}})["notes"], "notes");

  Json twelve = thirteen;
  twelve.erase(twelve.size() - 1);
  Json fourteen = thirteen;
  fourteen.push_back("x");
  struct Case {
    Json args;
    std::string text;
  };
  // A short array is answered with the expected count, a long one with another text, because the
  // thirteen fields are read before the surplus element is found.
  const Case cases[] = {
      {{{"input", twelve}},
       "invalid args `input` for command `create_supplier`: invalid length 12, expected struct SupplierInput with 13 elements"},
      {{{"input", fourteen}},
       "invalid args `input` for command `create_supplier`: invalid length 14, expected fewer elements in array"},
      {{{"input", Json::object()}}, "invalid args `input` for command `create_supplier`: missing field `companyName`"},
      {{{"input", {{"companyName", nullptr}}}},
       "invalid args `input` for command `create_supplier`: invalid type: null, expected a string"},
      {{{"input", {{"companyName", "S"}, {"nif", 12}}}},
       "invalid args `input` for command `create_supplier`: invalid type: integer `12`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(app.error("create_supplier", c.args), c.text) << dump_json(c.args);
  EXPECT_EQ(app.error("list_suppliers"),
            "invalid args `includeInactive` for command `list_suppliers`: command list_suppliers missing required key "
            "includeInactive");
  EXPECT_EQ(app.error("set_supplier_status", {{"id", id}}),
            "invalid args `status` for command `set_supplier_status`: command set_supplier_status missing required key "
            "status");
  // Only the supplier sent as an array exists; none of the badly formed inputs created another.
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM suppliers"), 1);
}

TEST_F(SuppliersTest, EachCommandPassesItsPermission) {
  // Created before the sub-account signs in, so the refusals below concern a supplier that really
  // exists.
  const int64_t id = create({{"companyName", "Sahel"}});
  // Holds an edit permission of another area, which must not open any supplier command.
  test::sign_in_subaccount(app, R"(["clients.edit"])");
  const Json input = {{"companyName", "Atlas"}};
  EXPECT_EQ(app.error("create_supplier", {{"input", input}}), test::denied("suppliers.create"));
  EXPECT_EQ(app.error("update_supplier", {{"id", id}, {"input", input}}), test::denied("suppliers.edit"));
  EXPECT_EQ(app.error("set_supplier_status", {{"id", id}, {"status", "inactive"}}), test::denied("suppliers.edit"));
  EXPECT_EQ(app.error("get_supplier", {{"id", id}}), test::denied("suppliers.view"));
  EXPECT_EQ(app.error("list_suppliers", {{"includeInactive", true}}), test::denied("suppliers.view"));

  // The view permission is enough for both the list and the single read.
  test::sign_in_subaccount(app, R"(["suppliers.view"])");
  EXPECT_EQ(names(true), std::vector<std::string>{"Sahel"});
  EXPECT_EQ(app.ok("get_supplier", {{"id", id}})["status"], "active");
}

}  // namespace
}  // namespace orv
