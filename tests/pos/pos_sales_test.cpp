// The latest counter sales and the records the till sends with a sale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "parties/parties_test_util.h"
#include "pos/pos_sales.h"
#include "support/scan_watch.h"

namespace orv {
namespace {

// A sale decodes either from an object with named keys or from an array whose elements stand in a
// fixed order: session, cashier, client, lines, payment. The same choice holds for each nested
// line and payment.
TEST(PosSaleRecords, ObjectAndArrayShapes) {
  auto from_array = decode<CompletePosSaleInput>(
      Json::parse(R"([1, 2, 3, [[10, null, null, 1, 100, 19]], ["cash", null, null, null]])"));
  // The payment gives only its method, and the line leaves out what the array form writes as null.
  // The extra designation must not reach the record, or the two encodings compared below would
  // differ.
  auto from_object = decode<CompletePosSaleInput>(
      Json::parse(R"({"sessionId":1,"cashierUserId":2,"clientId":3,"payment":{"paymentMethod":"cash"},)"
                  R"("lines":[{"itemId":10,"quantity":1,"unitPriceHt":100,"taxRate":19,"designation":"ignored"}]})"));
  ASSERT_TRUE(from_array) << from_array.error();
  ASSERT_TRUE(from_object) << from_object.error();
  // Comparing the encoded forms covers every encoded field at once, so a value landing in the
  // wrong array position shows up here.
  EXPECT_EQ(encode(*from_array), encode(*from_object));
  EXPECT_EQ(from_array->lines[0].quantity, 1.0);
  EXPECT_FALSE(from_array->payment.amount_received.has_value());

  // Each pair is an input and its exact error text. An object may omit an optional field, but an
  // array may not: a payment of three elements is refused even though the missing fourth could
  // have been null. An integer field refuses 1.0 although its value is whole.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"sessionId":1.0,"cashierUserId":2,"clientId":3,"lines":[],"payment":["cash",null,null,null]})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"([1, 2, 3, [{"itemId":10,"unitPriceHt":100,"taxRate":19}], ["cash", null, null, null]])",
       "missing field `quantity`"},
      {R"([1, 2, 3, [], ["cash", null, null]])", "invalid length 3, expected struct PosPaymentInput with 4 elements"},
      {R"([1, 2, 3, [[10, null, null, 1, 100]], ["cash", null, null, null]])",
       "invalid length 5, expected struct PosSaleLineInput with 6 elements"},
      {R"([1, 2, 3, []])", "invalid length 4, expected struct CompletePosSaleInput with 5 elements"},
  };
  for (const auto& [text, reason] : refused) {
    auto r = decode<CompletePosSaleInput>(Json::parse(text));
    // The assertion stops the test before error() is read from a result that holds a value.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), reason) << text;
  }
}

class PosSalesTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so fresh_ must stay above app, which
  // refers to a part of it.
  test::FreshApp fresh_;
  test::TestApp& app = fresh_.app;
};

// A sale's payment method is its first payment, found by the index of the payments by sale (one
// look-up), not by reading every payment ever taken for each sale listed.
TEST_F(PosSalesTest, ASalesMethodIsOneLookUpOfItsFirstPayment) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn);
  // The column list is a string macro joined to the query at compile time, so the plan is that of
  // the columns it currently names. EXPLAIN QUERY PLAN describes the query without running it.
  auto st = (*conn)->prepare("EXPLAIN QUERY PLAN SELECT " ORV_POS_SALE_COLUMNS " FROM pos_sales WHERE id = 1");
  ASSERT_TRUE(st) << st.error();
  // Column 3 of a plan row is its readable detail. The details are joined so that the checks can
  // search every step together.
  std::string details;
  while (st->step().value()) details += st->row().get<std::string>(3).value_or("") + "; ";
  EXPECT_NE(details.find("INDEX idx_pos_payments_sale (sale_id=?)"), std::string::npos) << details;
  // This text is also the start of "SCAN pos_sales", so a walk of the sales table would fail here
  // as well.
  EXPECT_EQ(details.find("SCAN p"), std::string::npos) << details;
}

TEST_F(PosSalesTest, TheLatestTwoHundredNewestFirst) {
  // With no sales the answer is an empty array, not null or an error.
  EXPECT_EQ(app.ok("list_pos_sales"), Json::array());
  const int64_t cashier = app.ok("get_pos_cashier_user").get<int64_t>();
  const int64_t client = app.ok("create_client", {{"input", {{"contactName", "Comptoir"}}}}).get<int64_t>();
  const int64_t first = app.ok("open_cashier_session",
                               {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
                            .get<int64_t>();
  // The recursive query numbers its rows 1 to 250, which become the ids as well because the table
  // starts empty. No payment is inserted, which is why the method is expected to be null further
  // down.
  test::exec_sql(
      app, fmt::format(
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
               "INSERT INTO pos_sales (sale_number, session_id, cashier_user_id, warehouse_id, client_id, status, "
               "subtotal_ht, "
               "tax_total, total_ttc, payment_status, stock_applied) "
               "SELECT printf('POS-20260105-%06d', i), {0}, {1}, 1, {2}, 'completed', 100, 19, 119, 'paid', 1 FROM n",
               first, cashier, client));
  // The first session is closed before the same cashier opens another. Its sales must still be
  // listed afterwards.
  app.ok("close_cashier_session", {{"input", {{"sessionId", first}, {"cashierUserId", cashier}, {"countedCash", 0}}}});
  const int64_t second = app.ok("open_cashier_session",
                                {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
                             .get<int64_t>();

  const Json all = app.ok("list_pos_sales");
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all[0]["saleNumber"], "POS-20260105-000250");
  // Of sales 1 to 250 the newest 200 are kept, so the last one listed is 250 - 199 = 51.
  EXPECT_EQ(all[199]["saleNumber"], "POS-20260105-000051");
  Json one = all[0];
  // The insert gives no creation time, so its value can't be known in advance and is removed
  // before the text is compared.
  one.erase("createdAt");
  // Comparing text rather than values also fixes the order of the keys and the way numbers are
  // written: amounts inserted as 100 come out as 100.0, while ids stay integers.
  EXPECT_EQ(dump_json(one), fmt::format(R"({{"id":250,"saleNumber":"POS-20260105-000250","sessionId":{},"clientId":{},)"
                                        R"("status":"completed","subtotalHt":100.0,"taxTotal":19.0,"totalTtc":119.0,)"
                                        R"("paymentStatus":"paid","paymentMethod":null}})",
                                        first, client));
  // A null session means the same as leaving the argument out: no filter.
  EXPECT_EQ(app.ok("list_pos_sales", {{"sessionId", nullptr}}), all);
  EXPECT_EQ(app.ok("list_pos_sales", {{"sessionId", first}}), all);
  EXPECT_EQ(app.ok("list_pos_sales", {{"sessionId", second}}), Json::array());
  EXPECT_EQ(app.error("list_pos_sales", {{"sessionId", 1.5}}),
            "invalid args `sessionId` for command `list_pos_sales`: invalid type: floating point `1.5`, expected i64");

  // Signing in comes last because the calls after it run with the subaccount's rights. The right
  // to create sales does not include the right to list them.
  test::sign_in_subaccount(app, R"(["pos.create"])");
  EXPECT_EQ(app.error("list_pos_sales"), test::denied("pos.view"));
}

// A till's day: every sale stamped within the span, of every session, with its payment's method.
TEST_F(PosSalesTest, ASpanListsAllItsSalesWithTheirMethod) {
  const int64_t cashier = app.ok("get_pos_cashier_user").get<int64_t>();
  const int64_t client = app.ok("create_client", {{"input", {{"contactName", "Comptoir"}}}}).get<int64_t>();
  const int64_t session = app.ok("open_cashier_session",
                                 {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
                              .get<int64_t>();
  // 260 sales on 5 January (more than the 200 of the latest list), one each side of that day.
  test::exec_sql(
      app, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 262) "
                       "INSERT INTO pos_sales (sale_number, session_id, cashier_user_id, warehouse_id, client_id, "
                       "status, total_ttc, payment_status, stock_applied, created_at) "
                       "SELECT printf('POS-%06d', i), {0}, {1}, 1, {2}, 'completed', 10, 'paid', 1, "
                       "CASE i WHEN 1 THEN '2026-01-04 22:59:59' WHEN 262 THEN '2026-01-05 23:00:00' "
                       "ELSE printf('2026-01-05 %02d:00:00', i % 23) END FROM n",
                       session, cashier, client));
  // The payments are made from the sales already inserted, so this must follow them. Even ids get
  // a card payment and odd ids cash.
  test::exec_sql(app,
                 fmt::format("INSERT INTO pos_payments (sale_id, session_id, payment_method, amount) "
                             "SELECT id, {0}, CASE WHEN id % 2 = 0 THEN 'card' ELSE 'cash' END, 10 FROM pos_sales",
                             session));
  // 5 January in Algiers: 4 January 23:00 to 5 January 23:00 UTC.
  const Json day = app.ok("list_pos_sales", {{"from", "2026-01-04 23:00:00"}, {"to", "2026-01-05 23:00:00"}});
  // The start of the span is included and its end is not. Sale 1 is one second too early and sale
  // 262 falls exactly on the end, leaving 262 - 2 = 260, with no cut at 200.
  ASSERT_EQ(day.size(), 260u);
  // The order is by id, not by stamp: sale 261 is stamped 08:00 (261 % 23 = 8) yet comes before
  // sale 252, stamped 22:00.
  EXPECT_EQ(day.front()["saleNumber"], "POS-000261");
  EXPECT_EQ(day.back()["saleNumber"], "POS-000002");
  EXPECT_EQ(day.front()["paymentMethod"], "cash");
  EXPECT_EQ(day.back()["paymentMethod"], "card");
  // The session and the span apply together, so a session without sales gives an empty list even
  // for a busy day.
  EXPECT_EQ(app.ok("list_pos_sales", {{"sessionId", session + 1}, {"from", "2026-01-04 23:00:00"}, {"to", "2026-01-05 23:00:00"}}),
            Json::array());

  // A span needs both ends, each in the exact form with a space between date and time. A lone end,
  // a bare date, trailing text after a valid stamp and a T separator are all refused.
  const std::pair<Json, const char*> refused[] = {
      {Json{{"from", "2026-01-04 23:00:00"}}, "La période des ventes doit avoir un début et une fin."},
      {Json{{"from", "2026-01-04"}, {"to", "2026-01-05"}},
       "La période des ventes doit être donnée sous la forme AAAA-MM-JJ HH:MM:SS."},
      {Json{{"from", "2026-01-04 23:00:00' OR 1=1 --"}, {"to", "2026-01-05 23:00:00"}},
       "La période des ventes doit être donnée sous la forme AAAA-MM-JJ HH:MM:SS."},
      {Json{{"from", "2026-01-04T23:00:00"}, {"to", "2026-01-05 23:00:00"}},
       "La période des ventes doit être donnée sous la forme AAAA-MM-JJ HH:MM:SS."},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(app.error("list_pos_sales", args), text) << args;

  // The sale command's own answer carries the method too.
  test::exec_sql(app, "INSERT INTO items (designation, unit_price_ht, unit, tax_rate) VALUES ('Bougie', 100, 'u', 0)");
  const int64_t item = test::sql_int(app, "SELECT id FROM items WHERE designation = 'Bougie'");
  // The stock is put in warehouse 1, the one the session was opened on, and covers the single unit
  // sold below.
  test::exec_sql(app, fmt::format("INSERT INTO stock_items (item_id, warehouse_id, quantity) VALUES ({}, 1, 5)", item));
  const Json sale = app.ok(
      "complete_pos_sale",
      {{"input",
        {{"sessionId", session},
         {"cashierUserId", cashier},
         {"clientId", client},
         {"lines", Json::array({Json{{"itemId", item}, {"quantity", 1}, {"unitPriceHt", 100}, {"taxRate", 0}}})},
         {"payment", {{"paymentMethod", "cheque"}}}}}});
  EXPECT_EQ(sale["paymentMethod"], "cheque");
}

// The day's and a session's sales are ranges of the indexes of their stamps: on 1,500 sales of
// random sessions and stamps (the file's own form, with fractions of a second, and a few in other
// forms), every span and session lists the rows, in the order, of a read of the whole table, and
// walks none of it.
TEST_F(PosSalesTest, ASpanIsReadFromTheStampsIndexWithTheRowsOfAWholeRead) {
  const int64_t cashier = app.ok("get_pos_cashier_user").get<int64_t>();
  const int64_t client = app.ok("create_client", {{"input", {{"contactName", "Comptoir"}}}}).get<int64_t>();
  std::vector<int64_t> sessions;
  for (int k = 0; k < 3; ++k) {
    const int64_t id =
        app.ok("open_cashier_session", {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})
            ["id"].get<int64_t>();
    sessions.push_back(id);
    app.ok("close_cashier_session", {{"input", {{"sessionId", id}, {"cashierUserId", cashier}, {"countedCash", 0}}}});
  }
  // The fixed seed repeats the same draws on every run, so a failure can be reproduced.
  std::mt19937 rng(9201);
  // Stamps compare as text, so these land in unusual places: the T form and "9:00:00" sort after
  // every normal stamp of 5 January, the bare date before them, and "zzz" after everything.
  const std::vector<std::string> odd = {"2026-01-05T10:00:00", "2026-01-05", "2026-01-05 9:00:00", "", "zzz",
                                        "2026-01-05 10:00:00Z"};
  std::string values;
  for (int i = 1; i <= 1500; ++i) {
    std::string stamp;
    // About one stamp in 40 takes an odd form, some 37 of the 1,500.
    if (rng() % 40 == 0) {
      stamp = odd[rng() % odd.size()];
    } else {
      stamp = fmt::format("2026-01-{:02} {:02}:{:02}:{:02}", 3 + rng() % 5, rng() % 24, rng() % 60, rng() % 60);
      // A fraction makes the text longer, so "10:00:00.500" sorts after "10:00:00" and before
      // "10:00:01", in the right order of time.
      if (rng() % 5 == 0) stamp += fmt::format(".{:03}", rng() % 1000);
    }
    values += fmt::format("{}('POS-{:06}', {}, {}, 1, {}, 'completed', 10, 'paid', 1, '{}')", i == 1 ? "" : ",", i,
                          sessions[rng() % sessions.size()], cashier, client, stamp);
  }
  test::exec_sql(app, "INSERT INTO pos_sales (sale_number, session_id, cashier_user_id, warehouse_id, client_id, "
                      "status, total_ttc, payment_status, stock_applied, created_at) VALUES " + values);
  // NOT INDEXED makes SQLite read the table itself, so the expected rows do not depend on the
  // indexes under test. The connection lock ends with each call, before the next command runs.
  auto whole_read = [&](std::optional<int64_t> session, const std::string& from, const std::string& to) {
    std::vector<int64_t> ids;
    auto conn = app.state().db->lock();
    auto rows = (*conn)->query_all(
        "SELECT id FROM pos_sales NOT INDEXED WHERE (?1 IS NULL OR session_id = ?1) AND created_at >= ?2 AND "
        "created_at < ?3 ORDER BY id DESC",
        [](const db::Row& r) { return r.get<int64_t>(0); }, session, from, to);
    // A failed read returns -1, which is no sale's id, so the comparison fails instead of passing
    // on two empty lists.
    return rows ? *rows : std::vector<int64_t>{-1};
  };
  // The spans include one whose ends are equal and one whose ends are reversed, both of which must
  // list nothing, a two-second window around 10:00:00, and a whole month that takes in far more
  // than 200 sales.
  const std::vector<std::pair<std::string, std::string>> spans = {
      {"2026-01-04 23:00:00", "2026-01-05 23:00:00"}, {"2026-01-05 10:00:00", "2026-01-05 10:00:00"},
      {"2026-01-05 09:59:59", "2026-01-05 10:00:01"}, {"2026-01-01 00:00:00", "2026-02-01 00:00:00"},
      {"2026-01-06 00:00:00", "2026-01-05 00:00:00"}, {"2026-01-07 12:00:00", "2026-01-07 12:30:00"}};
  std::vector<std::optional<int64_t>> asked = {std::nullopt};
  for (int64_t s : sessions) asked.push_back(s);
  // This id belongs to none of the sessions opened above, so its list must be empty for every
  // span.
  asked.push_back(sessions.back() + 10);
  for (const auto& [from, to] : spans) {
    for (const auto& session : asked) {
      Json args{{"from", from}, {"to", to}};
      if (session) args["sessionId"] = *session;
      Json listed;
      // Only the command runs inside the measurement. The whole read stays outside it, since its
      // deliberate walk of the table would be counted too.
      const test::FullScans scans =
          test::full_scans_of(*app.state().db, [&] { listed = app.ok("list_pos_sales", args); });
      std::vector<int64_t> ids;
      for (const Json& sale : listed) ids.push_back(sale["id"].get<int64_t>());
      // Comparing vectors checks the order as well as the rows.
      EXPECT_EQ(ids, whole_read(session, from, to)) << args;
      // Walking the 1,500 sales would go well past 100, while the limit leaves room for scans of
      // small tables.
      EXPECT_LT(scans.most, 100) << args << " " << scans.statement;
    }
  }
  // A session's latest 200 are a range of its index too.
  const test::FullScans scans = test::full_scans_of(
      *app.state().db, [&] { EXPECT_FALSE(app.ok("list_pos_sales", {{"sessionId", sessions[0]}}).empty()); });
  EXPECT_LT(scans.most, 100) << scans.statement;
}

}  // namespace
}  // namespace orv
