// Recording and reading stock movements: the line checks and their order, references, what a
// refused or failed creation leaves behind (nothing), the line record's forms, and the list order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "stock/movements.h"
#include "stock_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Drives the stock commands by name through the test app and compares their answers with exact
// error texts, JSON dumps and table counts. SetUp seeds two products with variants; the tests
// build inputs from line and movement, record them with app.ok or draft, then read them back
// singly, as a list or in pages. Refusals are followed by counts of movements and of their sync
// queue entries, which must not have grown. These counts are absolute, so a test relies on
// starting without movements. The closing test holds transfers, inventory counts and delivery
// notes to the same date rule.
class MovementsTest : public test::StockTest {
 protected:
  // The order of creation matters: the inactive B-OLD comes straight after B-RED, so its id is red
  // + 1, which the variant checks use without storing it. A variant created between the two would
  // make that case test something else.
  void SetUp() override {
    bolt = item("Boulon");
    other = item("Écrou");
    red = variant(bolt, "B-RED");
    variant(bolt, "B-OLD", false);
    foreign = variant(other, "E-1");
  }
  int64_t bolt = 0, other = 0, red = 0, foreign = 0;
};

// The mixed cases fix the order within a line: quantity, then unit cost, then the item. Item 999
// with quantity -1 answers with the quantity, and with quantity 1 and cost -1 it answers with the
// cost; only an otherwise valid line reports the missing product.
TEST_F(MovementsTest, TheFirstFailingCheckOfTheFirstFailingLineAnswersAndNothingIsWritten) {
  // Infinity passes a plain "greater than zero" test and NaN fails every comparison, so both need
  // a check for finite values, whichever way round the comparisons are written.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json lines;
    std::string error;
  };
  // A valid first line shows that the checks go on to the later ones.
  const Json ok_line = line(bolt, 1);
  // Negative zero equals zero, so it is refused as a quantity. The three variant cases are one of
  // another product, an inactive one (red + 1) and an id that does not exist; they share one
  // message.
  const std::vector<Case> cases = {
      {Json::array(), "Le mouvement doit contenir au moins une ligne."},
      {{line(bolt, 0)}, "Les quantités doivent être positives."},
      {{line(bolt, -0.0)}, "Les quantités doivent être positives."},
      {{line(bolt, -2)}, "Les quantités doivent être positives."},
      {{ok_line, line(bolt, 1, -0.01)}, "Le coût unitaire doit être un nombre positif ou nul."},
      {{line(999, 1)}, "Produit introuvable."},
      // The quantity of the first line is tested before the item of the second.
      {{line(bolt, 0), line(999, 1)}, "Les quantités doivent être positives."},
      {{line(999, -1)}, "Les quantités doivent être positives."},
      {{line(999, 1, -1)}, "Le coût unitaire doit être un nombre positif ou nul."},
      {{{{"itemId", bolt}, {"variantId", foreign}, {"quantity", 1}}},
       "La variante sélectionnée n'appartient pas à ce produit ou est inactive."},
      {{{{"itemId", bolt}, {"variantId", red + 1}, {"quantity", 1}}},
       "La variante sélectionnée n'appartient pas à ce produit ou est inactive."},
      {{{{"itemId", bolt}, {"variantId", 4242}, {"quantity", 1}}},
       "La variante sélectionnée n'appartient pas à ce produit ou est inactive."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("create_stock_entry", {{"input", movement("entry", c.lines)}}), c.error) << dump_json(c.lines);
  }
  // Values that JSON cannot carry reach the checks only through the body itself.
  for (double bad : {inf, std::nan("")}) {
    // The input is built as a struct and handed straight to the function, since JSON has no form
    // for infinity or NaN.
    StockMovementInput in{.movement_type = "entry", .warehouse_id = 1, .movement_date = "2024-05-01"};
    in.lines.push_back({.item_id = bolt, .quantity = bad});
    EXPECT_EQ(create_stock_exit(*app.state().db, in).error(), "Les quantités doivent être positives.");
    // The whole line is replaced so that its quantity is valid again; with the bad quantity left
    // in place, the quantity message would answer before the cost was looked at.
    in.lines[0] = {.item_id = bolt, .quantity = 1, .unit_cost = bad};
    EXPECT_EQ(create_stock_exit(*app.state().db, in).error(), "Le coût unitaire doit être un nombre positif ou nul.");
  }
  // The queue is counted for movements only, so entries of other entity types cannot disturb the
  // result.
  EXPECT_EQ(count("stock_movements"), 0);
  EXPECT_EQ(count("sync_queue WHERE entity_type = 'stock_movement'"), 0);
}

// The type comes from the input and not from the command: create_stock_exit is sent "entry" and
// the movement reads back as an entry. The spaces around the reference and a sku unlike the
// variant's are kept too.
TEST_F(MovementsTest, ADraftIsStoredAsSentAndReadBackWithEveryLineKey) {
  // A line may be an object or an array in the order itemId, variantId, sku, quantity, lotNumber,
  // serialNumber, unitCost. The second line stops after six values and so has no cost.
  const int64_t id =
      app.ok("create_stock_exit", {{"input",
                                    {{"reference", " BL 7 "},
                                     {"movementType", "entry"},
                                     {"warehouseId", 1},
                                     {"movementDate", "2024-05-01"},
                                     {"notes", nullptr},
                                     {"lines",
                                      {{{"itemId", bolt},
                                        {"variantId", red},
                                        {"sku", "pas le bon"},
                                        {"quantity", 0.001},
                                        {"lotNumber", "L1"},
                                        {"serialNumber", ""},
                                        {"unitCost", -0.0}},
                                       Json::array({other, nullptr, nullptr, 1, nullptr, "S-9"}),
                                       Json::array({bolt, nullptr, nullptr, 3, nullptr, nullptr, 4.25})}}}}})
          .get<int64_t>();
  // Comparing the dumped text also fixes the key order and the number forms: quantities 1 and 3
  // come back as 1.0 and 3.0, the cost of -0.0 and the absent one both as 0.0. An empty serial
  // stays an empty string, while an absent one is null.
  EXPECT_EQ(dump_json(app.ok("get_stock_movement", {{"id", id}})),
            fmt::format(R"({{"id":{},"reference":" BL 7 ","movementType":"entry","warehouseId":1,)"
                        R"("movementDate":"2024-05-01","status":"draft","notes":null,"lines":[)"
                        R"({{"itemId":{},"variantId":{},"sku":"pas le bon","quantity":0.001,"lotNumber":"L1",)"
                        R"("serialNumber":"","unitCost":0.0}},)"
                        R"({{"itemId":{},"variantId":null,"sku":null,"quantity":1.0,"lotNumber":null,)"
                        R"("serialNumber":"S-9","unitCost":0.0}},)"
                        R"({{"itemId":{},"variantId":null,"sku":null,"quantity":3.0,"lotNumber":null,)"
                        R"("serialNumber":null,"unitCost":4.25}}]}})",
                        id, bolt, red, other, bolt));
  EXPECT_EQ(queued(id), 1);
  EXPECT_EQ(count("stock_items"), 0);  // a draft moves no stock
  // Only the seventh value, the cost, may be left out of an array, so five values are too few and
  // the error gives the length found.
  const std::string five_of_eight =
      "invalid args `input` for command `create_stock_entry`: invalid length 5, "
      "expected struct StockMovementLineInput with 7 elements";
  EXPECT_EQ(app.error("create_stock_entry",
                      {{"input", movement("entry", {Json::array({bolt, nullptr, nullptr, 3, nullptr})})}}),
            five_of_eight);
  // Eight values are one too many; they are refused with another message and not cut to seven.
  EXPECT_EQ(
      app.error("create_stock_entry",
                {{"input", movement("entry", {Json::array({bolt, nullptr, nullptr, 3, nullptr, nullptr, 0, 1})})}}),
      "invalid args `input` for command `create_stock_entry`: invalid length 8, expected fewer elements in array");
  // The input is parsed before the movement is checked: the empty list of lines would be refused
  // as well, but the missing date answers first.
  EXPECT_EQ(app.error("create_stock_entry",
                      {{"input", {{"movementType", "entry"}, {"warehouseId", 1}, {"lines", Json::array()}}}}),
            "invalid args `input` for command `create_stock_entry`: missing field `movementDate`");
  // The refused creations above stored nothing, so the next id is still free.
  EXPECT_EQ(app.error("get_stock_movement", {{"id", id + 1}}), "Query returned no rows");
}

TEST_F(MovementsTest, ReferencesAreGeneratedForBlanksAndOtherwiseUnique) {
  // The last blank ends in a no-break space, so blankness is judged on more than ASCII whitespace.
  for (const Json& blank : {Json(nullptr), Json(""), Json(" \t\u00a0")}) {
    Json in = movement("entry", {line(bolt, 1)});
    in["reference"] = blank;
    const int64_t id = draft(in);
    // MatchesRegex must match the whole text: the prefix, then exactly 32 lowercase hexadecimal
    // digits.
    EXPECT_THAT(app.ok("get_stock_movement", {{"id", id}})["reference"].get<std::string>(),
                MatchesRegex("STK-[0-9a-f]{32}"));
  }
  Json in = movement("entry", {line(bolt, 1)});
  in["reference"] = "BR-1";
  draft(in);
  // Uniqueness is left to the database constraint, whose message is passed on behind the creation
  // prefix.
  EXPECT_EQ(app.error("create_stock_entry", {{"input", in}}),
            "Création mouvement : UNIQUE constraint failed: stock_movements.reference");
  // A fresh reference is needed here, otherwise the repeated BR-1 could fail first and hide the
  // unknown warehouse.
  in["reference"] = "BR-2";
  in["warehouseId"] = 404;
  EXPECT_EQ(app.error("create_stock_entry", {{"input", in}}), "Création mouvement : FOREIGN KEY constraint failed");
  // Three generated references and BR-1 make four movements of one line each; the two refused
  // creations add nothing to the three tables.
  EXPECT_EQ(count("stock_movements"), 4);
  EXPECT_EQ(count("stock_movement_lines"), 4);
  EXPECT_EQ(count("sync_queue WHERE entity_type = 'stock_movement'"), 4);
}

TEST_F(MovementsTest, AFailingLineInsertLeavesNoHeaderAndNothingQueued) {
  // SQLite keeps a TEMP trigger to the connection that created it, so this works only while the
  // command runs on the connection exec_sql used.
  test::exec_sql(app,
                 "CREATE TEMP TRIGGER refuse_line BEFORE INSERT ON stock_movement_lines WHEN NEW.quantity = 13 "
                 "BEGIN SELECT RAISE(ABORT, 'ligne refusée'); END;");
  // Quantity 1 passes the trigger and 13 does not. ABORT undoes only the failing statement, so the
  // header can vanish only if the whole creation is rolled back. The trigger's text arrives
  // without the prefix a failing header insert gets.
  EXPECT_EQ(app.error("create_stock_entry", {{"input", movement("entry", {line(bolt, 1), line(bolt, 13)})}}),
            "ligne refusée");
  EXPECT_EQ(count("stock_movements"), 0);
  EXPECT_EQ(count("stock_movement_lines"), 0);
  EXPECT_EQ(count("sync_queue WHERE entity_type = 'stock_movement'"), 0);
}

TEST_F(MovementsTest, TheListIsNewestDateFirstThenHighestIdWithEveryWriter) {
  EXPECT_EQ(dump_json(app.ok("list_stock_movements")), "[]");
  Json in = movement("entry", {line(bolt, 1)});
  const int64_t a = draft(in);
  // The same input is recorded twice to get two movements on one date, whose order then depends on
  // the id alone.
  const int64_t b = draft(in);
  in["movementDate"] = "2024-06-01";
  const int64_t c = draft(in);
  // A movement another module wrote already validated, without lines.
  test::exec_sql(app,
                 "INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status, "
                 "source_type, source_id) VALUES ('POS-1', 'exit', 1, '2023-01-01', 'validated', 'pos_sale', 3)");
  std::vector<std::string> order;
  Json all = app.ok("list_stock_movements");
  for (const Json& m : all) order.push_back(std::to_string(m["id"].get<int64_t>()) + m["status"].get<std::string>());
  // The row inserted last has the highest id, c + 1, but the oldest date, so it closes the list:
  // the date decides before the id.
  EXPECT_THAT(order, ElementsAre(std::to_string(c) + "draft", std::to_string(b) + "draft", std::to_string(a) + "draft",
                                 std::to_string(c + 1) + "validated"));
  EXPECT_EQ(all[3]["lines"], Json::array());
  // A movement in the list has the same form as one read alone, lines included.
  EXPECT_EQ(all[0], app.ok("get_stock_movement", {{"id", c}}));
}

TEST_F(MovementsTest, PagesTogetherAreTheWholeListWithTheirLines) {
  // Dates given out of id order, several movements on one date, one to three lines each, and one
  // written by another module without lines.
  const std::vector<std::string> dates = {"2024-05-02", "2024-05-01", "2024-05-02", "2024-04-30", "2024-05-02",
                                          "2024-05-03", "2024-05-01"};
  // The seven drafts get ids 1 to 7 in this order, which the expected order further down spells
  // out.
  for (size_t i = 0; i < dates.size(); ++i) {
    Json lines = Json::array();
    // Movement i gets i % 3 + 1 lines with quantities from i + 1 upwards, alternating the two
    // products. For i = 5 these are 6, 7 and 8, so lines attached to the wrong movement would
    // show.
    for (size_t n = 0; n <= i % 3; ++n) lines.push_back(line(n % 2 == 0 ? bolt : other, static_cast<double>(i + n + 1)));
    Json in = movement("entry", lines);
    in["movementDate"] = dates[i];
    draft(in);
  }
  test::exec_sql(app,
                 "INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status) "
                 "VALUES ('POS-9', 'exit', 1, '2024-05-02', 'validated')");
  const Json whole = app.ok("list_stock_movements");
  ASSERT_EQ(whole.size(), 8u);
  // A limit outside 1 to 200 is read as 50 and a negative offset as 0, while an offset past the
  // end is kept and gives no rows. Limit 0 at offset 2 is thus read as 50 at 2 and holds the
  // remaining 6 of 8.
  struct Window {
    Json limit, offset;
    int64_t read_limit, read_offset;
    size_t rows;
  };
  // The window as sent, as read back, and the rows it holds of eight.
  const std::vector<Window> windows = {
      {3, 0, 3, 0, 3},      {3, 6, 3, 6, 2},           {8, 0, 8, 0, 8},      {1, 7, 1, 7, 1},
      {5, 8, 5, 8, 0},      {5, 40, 5, 40, 0},         {0, 2, 50, 2, 6},     {201, 0, 50, 0, 8},
      {200, -4, 200, 0, 8}, {nullptr, nullptr, 50, 0, 8},
  };
  for (const Window& w : windows) {
    const Json page = app.ok("list_stock_movements_paginated", {{"limit", w.limit}, {"offset", w.offset}});
    const std::string what = dump_json(w.limit) + "@" + dump_json(w.offset);
    EXPECT_EQ(page["total"], 8) << what;
    EXPECT_EQ(page["limit"], w.read_limit) << what;
    EXPECT_EQ(page["offset"], w.read_offset) << what;
    // The size is asserted, not just expected, because the loop below indexes the page's rows up
    // to it.
    ASSERT_EQ(page["rows"].size(), w.rows) << what;
    for (size_t i = 0; i < w.rows; ++i) EXPECT_EQ(page["rows"][i], whole[w.read_offset + i]) << what << " row " << i;
  }
  // Walked page by page at every size, the pages are the list, each row once.
  for (const int64_t size : {1, 2, 3, 5}) {
    Json walked = Json::array();
    // Size 5 takes two pages, of 5 and 3 rows. Movements sharing a date must keep one order from
    // call to call, or a row would be repeated or lost between pages.
    for (int64_t offset = 0; offset < 8; offset += size) {
      const Json page = app.ok("list_stock_movements_paginated", {{"limit", size}, {"offset", offset}});
      for (const Json& m : page["rows"]) walked.push_back(m);
    }
    EXPECT_EQ(walked, whole) << "size " << size;
  }
  // Newest date first, then highest id; each movement with its own lines, as one movement is read.
  std::vector<std::string> order;
  for (const Json& m : whole) order.push_back(m["movementDate"].get<std::string>() + "#" + dump_json(m["id"]));
  EXPECT_THAT(order, ElementsAre("2024-05-03#6", "2024-05-02#8", "2024-05-02#5", "2024-05-02#3", "2024-05-02#1",
                                 "2024-05-01#7", "2024-05-01#2", "2024-04-30#4"));
  const Json first = app.ok("list_stock_movements_paginated", {{"limit", 8}, {"offset", 0}})["rows"];
  for (const Json& m : first) {
    if (m["reference"] == "POS-9") {
      EXPECT_EQ(m["lines"], Json::array());
    } else {
      // Lines are loaded for a whole page here and for one movement there; both must give the same
      // result.
      EXPECT_EQ(m, app.ok("get_stock_movement", {{"id", m["id"]}}));
    }
  }
  EXPECT_EQ(first[0]["lines"].size(), 3u);  // the sixth movement: three lines
}

TEST_F(MovementsTest, ASubAccountWithoutTheRightGetsTheGateBeforeAnyMovementCheck) {
  // With only stock.view, inputs that would fail their own checks still answer with the denial.
  // Movement 1 does not exist, yet validating or reversing it is denied too, so the right is
  // tested before the lookup. Reading passes the gate and reports the missing row.
  test::sign_in_subaccount(app, R"(["stock.view"])");
  EXPECT_EQ(app.error("create_stock_entry", {{"input", movement("entry", Json::array())}}),
            test::denied("stock.create"));
  EXPECT_EQ(app.error("create_stock_exit", {{"input", movement("exit", {line(999, -1)})}}),
            test::denied("stock.create"));
  EXPECT_EQ(app.error("validate_stock_movement", {{"id", 1}}), test::denied("stock.validate"));
  EXPECT_EQ(app.error("reverse_stock_movement", {{"id", 1}}), test::denied("stock.edit"));
  EXPECT_EQ(app.error("get_stock_movement", {{"id", 1}}), "Query returned no rows");
  EXPECT_EQ(count("stock_movements"), 0);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// No goods move ahead of the shop's calendar: a stock movement, a transfer, an inventory count and
// a delivery note dated after today are refused as an invoice is, and so is the validation of a
// draft an earlier release let through with such a date.
TEST_F(MovementsTest, NothingMovesGoodsOnADayToCome) {
  // Sets today to 2026-12-17, so the dates below are fixed and do not depend on the day the test
  // runs.
  test::ClockAt clock{2026, 12, 17};
  const std::string ahead = "La date d'émission ne peut pas être postérieure à aujourd'hui.";
  const int64_t second = warehouse("DEP2");
  // Ten units cover the single one each document takes, so a shortage cannot be what refuses a
  // validation.
  set_stock(kMain, bolt, 10, 40);
  test::exec_sql(app, "INSERT INTO clients (id, contact_name) VALUES (1, 'Garage Amrani')");
  const Json lines = Json::array({line(bolt, 1, 40)});
  const auto stock_move = [&](std::string_view day) {
    Json m = movement("exit", lines);
    m["movementDate"] = day;
    return Json{{"input", m}};
  };
  const auto transfer = [&](std::string_view day) {
    return Json{{"input",
                 {{"reference", nullptr},
                  {"sourceWarehouseId", kMain},
                  {"destinationWarehouseId", second},
                  {"transferDate", day},
                  {"notes", nullptr},
                  {"lines", lines}}}};
  };
  // This lambda hides the fixture's count for the rest of the test, which is why movements are
  // counted with sql_int below.
  const auto count = [&](std::string_view day) {
    return Json{{"input",
                 {{"reference", nullptr},
                  {"warehouseId", kMain},
                  {"countDate", day},
                  {"notes", nullptr},
                  {"lines", Json::array({{{"itemId", bolt},
                                          {"countedQuantity", 8},
                                          {"lotNumber", nullptr},
                                          {"serialNumber", nullptr},
                                          {"reason", "Comptage"}}})}}}};
  };
  // The status is a parameter because a note can be created as a draft or directly as delivered,
  // and both ways must meet the date check.
  const auto note = [&](std::string_view day, std::string_view status) {
    return Json{{"input",
                 {{"clientId", 1},
                  {"issueDate", day},
                  {"status", status},
                  {"notes", nullptr},
                  {"lines", Json::array({{{"position", 0}, {"designation", "Boulon"}, {"quantity", 1},
                                          {"itemId", bolt}}})}}}};
  };
  struct Case {
    const char* create;
    std::function<Json(std::string_view)> args;
    const char* validate;  // the command that validates the created draft by its id
    const char* table;     // where the draft's date is written back to a day to come
    const char* date_column;
  };
  const std::vector<Case> cases = {
      {"create_stock_entry", stock_move, "validate_stock_movement", "stock_movements", "movement_date"},
      {"create_stock_transfer", transfer, "validate_stock_transfer", "stock_transfers", "transfer_date"},
      {"create_inventory_count", count, "validate_inventory_count", "inventory_counts", "count_date"},
      {"create_delivery_note", [&](std::string_view day) { return note(day, "draft"); }, "", "delivery_notes",
       "issue_date"},
  };
  // Ordered by id so that two snapshots of unchanged stock compare equal.
  const auto moved = [&] {
    return test::sql_rows(app, "SELECT warehouse_id, item_id, quantity FROM stock_items ORDER BY id");
  };
  const std::vector<std::string> held = moved();
  const int64_t movements = test::sql_int(app, "SELECT COUNT(*) FROM stock_movements WHERE status = 'validated'");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    EXPECT_EQ(app.error(c.create, c.args("2062-12-17")), ahead);
    // Tomorrow is refused and today accepted, which puts the limit exactly after the current day.
    EXPECT_EQ(app.error(c.create, c.args("2026-12-18")), ahead);
    const int64_t id = app.ok(c.create, c.args("2026-12-17")).get<int64_t>();
    // Creation would refuse this date, so it is written into the stored draft directly; validation
    // must therefore check the date again for itself.
    test::exec_sql(app, fmt::format("UPDATE {} SET {} = '2062-12-17' WHERE id = {}", c.table, c.date_column, id));
    // A delivery note has no validation command in the table; changing its status to delivered
    // takes that place.
    if (*c.validate) {
      EXPECT_EQ(app.error(c.validate, {{"id", id}}), ahead);
    } else {
      EXPECT_EQ(app.error("set_delivery_note_status", {{"id", id}, {"status", "delivered"}}), ahead);
    }
  }
  EXPECT_EQ(app.error("create_delivery_note", note("2062-12-17", "delivered")), ahead);
  // Neither the refused documents nor the accepted drafts may have touched the stock or added a
  // validated movement.
  EXPECT_EQ(moved(), held);
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM stock_movements WHERE status = 'validated'"), movements);
}

}  // namespace
}  // namespace orv
