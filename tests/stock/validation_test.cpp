// Validation of drafts: the average-cost rule, the stock test and its slack, the direction from
// the type text, variant stock, serial numbers and lots, and the all-or-nothing transaction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stock/movement_validation.h"
#include "stock_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;

class ValidationTest : public test::StockTest {
 protected:
  // GoogleTest runs this before each test body, so every test starts with one item whose id is in
  // `bolt`. It is created without a tracking kind, unlike the "serial" and "lot" items further
  // down, so its lines need no serial number.
  void SetUp() override { bolt = item("Boulon"); }
  int64_t bolt = 0;
  // Flattens the serial table into one string, "number|item|warehouse|status" per row, rows joined
  // by a space. The order by id makes a comparison also show whether a row was reused or added: a
  // reused row keeps its place. A row without a warehouse shows "-".
  std::string serials() {
    auto rows = test::sql_rows(app,
                               "SELECT serial_number, item_id, COALESCE(warehouse_id, '-'), status "
                               "FROM stock_serial_numbers ORDER BY id");
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : " ") + r;
    return out;
  }
};

// The match is on the whole text, with no trimming and no case folding. A text that is not in the
// outbound list counts as inbound, so a misspelt type adds stock instead of being refused.
TEST_F(ValidationTest, IsOutboundTakesTheExactTypeText) {
  for (const char* out :
       {"exit", "delivery", "transfer_out", "return_supplier", "inventory_negative", "adjustment_negative"}) {
    EXPECT_TRUE(is_outbound_movement(out)) << out;
  }
  for (const char* in : {"entry", "inventory_positive", "Exit", "exit ", "", "EXIT", "sortie", "transfer_in"}) {
    EXPECT_FALSE(is_outbound_movement(in)) << in;
  }
  // Through a validation: "Exit" adds, "adjustment_negative" takes away.
  set_stock(kMain, bolt, 10);
  // 10 on hand, plus 1 because "Exit" is not "exit", minus 4 for the negative adjustment, leaves
  // 7.
  EXPECT_EQ(apply(movement("Exit", {line(bolt, 1)})), "");
  EXPECT_EQ(apply(movement("adjustment_negative", {line(bolt, 4)})), "");
  EXPECT_EQ(quantity(kMain, bolt), 7);
}

// An entry's positive cost replaces the row's; an exit, whatever its line says, leaves it.
TEST_F(ValidationTest, AnAverageCostIsReplacedOnlyByAnEntrysPositiveCost) {
  // The expected text is "quantity|average cost", as `stock()` gives it.
  struct Case {
    const char* type;
    double before_cost;  // < 0: no row yet
    double unit_cost;
    std::string after;
  };
  // No weighted mean is computed: 10 pieces at 7 plus an entry of 10 at 12.5 give 20 at 12.5,
  // where a mean would give 9.75. A zero cost on an entry means no cost was given and keeps the 7.
  // Without a row the entry creates one with its own cost, even when that is 0.
  const std::vector<Case> cases = {
      {"entry", 7, 0, "20|7"}, {"entry", 7, 12.5, "20|12.5"}, {"exit", 7, 9, "0|7"},
      {"exit", 7, 0, "0|7"},   {"entry", -1, 0, "10|0"},      {"entry", -1, 3.5, "10|3.5"},
  };
  for (const Case& c : cases) {
    // A new item per case keeps the stock left by one case out of the next.
    const int64_t it = item("Pièce");
    if (c.before_cost >= 0) set_stock(kMain, it, 10, c.before_cost);
    EXPECT_EQ(apply(movement(c.type, {line(it, 10, c.unit_cost)})), "") << c.type << c.unit_cost;
    EXPECT_EQ(stock(kMain, it), c.after) << c.type << " " << c.before_cost << " " << c.unit_cost;
  }
}

// An exit passes while the quantity taken exceeds the stock by no more than 0.0001. For 5 taken,
// 4.9999 on hand is just enough and 4.999 is 0.001 short. A missing stock row counts as zero, so
// 0.0001 passes from nothing and 0.0002 does not.
TEST_F(ValidationTest, AnExitMayTakeUpToTheStockAndATenThousandthMore) {
  struct Case {
    double on_hand;  // < 0: no row
    double taken;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{{5, 5, true},
                                         {4.99995, 5, true},
                                         {4.9999, 5, true},
                                         {4.999, 5, false},
                                         {-1, 0.0001, true},
                                         {-1, 0.0002, false},
                                         {-1, 1, false}}) {
    const int64_t it = item("Pièce");
    if (c.on_hand >= 0) set_stock(kMain, it, c.on_hand);
    int64_t id = 0;
    // The id is filled in even when the validation fails, because the movement is recorded as a
    // draft first. The status check below relies on that.
    const std::string err = apply(movement("exit", {line(it, c.taken)}), &id);
    EXPECT_EQ(err, c.passes ? "" : fmt::format("Stock insuffisant pour le produit {}.", it)) << c.on_hand;
    EXPECT_EQ(app.ok("get_stock_movement", {{"id", id}})["status"], c.passes ? "validated" : "draft");
  }
  // An entry is never refused for stock, and an inbound line creates the row.
  const int64_t fresh = item("Neuve");
  EXPECT_EQ(apply(movement("entry", {line(fresh, 2, 4)})), "");
  EXPECT_EQ(stock(kMain, fresh), "2|4");
}

// Both bolt lines would pass alone, 3 out of 5, but the second is tested against what the first
// left, 2. The nut line comes first and succeeds, so the test also shows that an already applied
// line is taken back.
TEST_F(ValidationTest, LinesOfOneItemAreCheckedCumulativelyAndAFailureUndoesThemAll) {
  const int64_t nut = item("Écrou");
  set_stock(kMain, bolt, 5, 2);
  set_stock(kMain, nut, 1, 1);
  int64_t id = 0;
  const std::string err = apply(movement("exit", {line(nut, 1, 8), line(bolt, 3), line(bolt, 3)}), &id);
  EXPECT_EQ(err, fmt::format("Stock insuffisant pour le produit {}.", bolt));
  EXPECT_EQ(stock(kMain, bolt), "5|2");
  EXPECT_EQ(stock(kMain, nut), "1|1");
  // The one queued row comes from recording the draft. Had the failed validation left its own,
  // this would be 2, as it is after the validation that succeeds below.
  EXPECT_EQ(queued(id), 1);  // the rolled-back status change queued nothing
  EXPECT_EQ(test::sql_text(app, fmt::format("SELECT validated_at FROM stock_movements WHERE id = {}", id)), "<null>");
  // Once the stock is there the same draft validates.
  set_stock(kMain, bolt, 6, 2);
  // The same id is validated again, not a copy: a refusal must leave the draft usable. Now 6 on
  // hand covers 3 + 3 exactly.
  app.ok("validate_stock_movement", {{"id", id}});
  EXPECT_EQ(stock(kMain, bolt), "0|2");
  EXPECT_EQ(queued(id), 2);
  EXPECT_NE(test::sql_text(app, fmt::format("SELECT validated_at FROM stock_movements WHERE id = {}", id)), "<null>");
  // A movement is validated once. A second call is refused before it moves stock or queues a row,
  // and an unknown id gives the database's own message.
  EXPECT_EQ(app.error("validate_stock_movement", {{"id", id}}), "Ce mouvement est déjà traité.");
  EXPECT_EQ(app.error("validate_stock_movement", {{"id", id + 10}}), "Query returned no rows");
  EXPECT_EQ(queued(id), 2);
}

// An item and its variant hold separate stock rows. The item has 50 on its own row, yet the first
// exit of 4 is refused because the variant has none, and the message still names the item, not the
// variant.
TEST_F(ValidationTest, AVariantLineMovesOnlyTheVariantStock) {
  const int64_t red = variant(bolt, "B-RED");
  set_stock(kMain, bolt, 50, 1);
  const Json vline = {{"itemId", bolt}, {"variantId", red}, {"sku", "B-RED"}, {"quantity", 4}, {"unitCost", 6}};
  EXPECT_EQ(apply(movement("exit", {vline})), fmt::format("Stock insuffisant pour le produit {}.", bolt));
  EXPECT_EQ(apply(movement("entry", {vline})), "");
  // A line without a SKU is accepted, while the cases below show that an empty one is compared and
  // refused. 4 entered minus 1 leaves 3, still at the entry's cost of 6.
  EXPECT_EQ(apply(movement("exit", {{{"itemId", bolt}, {"variantId", red}, {"quantity", 1}}})), "");
  EXPECT_EQ(test::sql_rows(app, "SELECT warehouse_id, variant_id, quantity, average_cost FROM variant_stock_items"),
            std::vector<std::string>{fmt::format("1|{}|3|6", red)});
  EXPECT_EQ(stock(kMain, bolt), "50|1");

  // What changed since the draft was recorded is caught at validation.
  struct Case {
    std::string change;  // SQL run on the variant {v} after the draft was recorded
    std::optional<std::string> line_sku;
    std::string error;
  };
  const int64_t nut = item("Écrou");
  // The SKU comparison is exact: "v-sku" does not match "V-SKU", and renaming the variant makes
  // the recorded text stale. A variant that is inactive or now belongs to another item gives one
  // message, and a deleted one gives another.
  const std::vector<Case> cases = {
      {"", "v-sku", "Le SKU de la ligne de stock est incohérent."},
      {"", "", "Le SKU de la ligne de stock est incohérent."},
      {"UPDATE item_variants SET sku = 'renamed' WHERE id = {v}", "V-SKU",
       "Le SKU de la ligne de stock est incohérent."},
      {"UPDATE item_variants SET active = 0 WHERE id = {v}", std::nullopt,
       "La variante de stock est invalide pour ce produit."},
      {"UPDATE item_variants SET item_id = " + std::to_string(nut) + " WHERE id = {v}", "V-SKU",
       "La variante de stock est invalide pour ce produit."},
      {"DELETE FROM item_variants WHERE id = {v}", "V-SKU", "Variante de stock introuvable."},
  };
  for (const Case& c : cases) {
    // Clears the variant of the previous case under either SKU it may have ended with, so that a
    // case meets none but its own "V-SKU".
    test::exec_sql(app, "DELETE FROM item_variants WHERE sku IN ('V-SKU', 'renamed')");
    const int64_t v = variant(bolt, "V-SKU");
    Json l = {{"itemId", bolt}, {"variantId", v}, {"quantity", 1}};
    if (c.line_sku) l["sku"] = *c.line_sku;
    const int64_t id = draft(movement("entry", {l}));
    if (!c.change.empty()) test::exec_sql(app, fmt::format(fmt::runtime(c.change), fmt::arg("v", v)));
    EXPECT_EQ(app.error("validate_stock_movement", {{"id", id}}), c.error) << c.change;
  }
  // The single row is the red variant's from the first half: no refused entry created one.
  EXPECT_EQ(count("variant_stock_items"), 1);
}

TEST_F(ValidationTest, SerialNumbersAndLots) {
  const int64_t phone = item("Calculateur", "serial");
  const int64_t oil = item("Huile", "lot");
  const int64_t w = warehouse("ORAN");
  auto sline = [](int64_t it, std::string_view serial) {
    return Json{{"itemId", it}, {"quantity", 1}, {"serialNumber", serial}};
  };
  // A missing serial and an empty one are treated alike for an item tracked by serial number.
  EXPECT_EQ(apply(movement("entry", {line(phone, 1)})), "Un numéro de série est requis.");
  EXPECT_EQ(apply(movement("entry", {sline(phone, "")})), "Un numéro de série est requis.");
  EXPECT_EQ(apply(movement("entry", {line(oil, 2)})), "");  // a lot is never required
  // `bolt` is not tracked by serial number, but a serial given on its line is recorded all the
  // same.
  EXPECT_EQ(apply(movement("entry", {sline(phone, "SN-1"), sline(phone, "SN-2"), sline(bolt, "BX")})), "");
  EXPECT_EQ(serials(), fmt::format("SN-1|{0}|1|available SN-2|{0}|1|available BX|{1}|1|available", phone, bolt));

  // An exit takes only a serial of its product that is available in its warehouse.
  EXPECT_EQ(apply(movement("exit", {sline(phone, "SN-1")}, w)),
            fmt::format("Stock insuffisant pour le produit {}.", phone));
  // The stock test runs before the serial lookup. With no phone in this warehouse the exit above
  // stopped at the stock message, so 5 are put there to reach the serial check, which refuses SN-1
  // because it is in the main warehouse.
  set_stock(w, phone, 5);
  EXPECT_EQ(apply(movement("exit", {sline(phone, "SN-1")}, w)), "Numéro de série indisponible : SN-1");
  EXPECT_EQ(apply(movement("exit", {sline(phone, "BX")})), "Numéro de série indisponible : BX");
  EXPECT_EQ(apply(movement("exit", {sline(phone, "SN-1")})), "");
  // SN-2 still makes one phone on hand, so the stock test passes and it is the status of SN-1 that
  // refuses.
  EXPECT_EQ(apply(movement("exit", {sline(phone, "SN-1")})), "Numéro de série indisponible : SN-1");

  // An entry: an available serial, or another product's, is refused; this product's that left
  // stock comes back in the entry's warehouse.
  const std::string used =
      "Numéro de série déjà utilisé : UNIQUE constraint failed: stock_serial_numbers.serial_number";
  EXPECT_EQ(apply(movement("entry", {sline(phone, "SN-2")})), used);
  EXPECT_EQ(apply(movement("entry", {sline(bolt, "SN-1")})), used);
  // The existing row is reused rather than a second one inserted: SN-1 keeps its first place in
  // `serials()` and only its warehouse changes to the entry's.
  EXPECT_EQ(apply(movement("entry", {sline(phone, "SN-1")}, w)), "");
  EXPECT_EQ(serials(), fmt::format("SN-1|{0}|{2}|available SN-2|{0}|1|available BX|{1}|1|available", phone, bolt, w));
  // Two entered and one left. The returned piece counts in the other warehouse, not here.
  EXPECT_EQ(quantity(kMain, phone), 1);

  // Lots: added up per (item, warehouse, number); "" is no lot.
  auto lline = [](int64_t it, double q, std::string_view lot, double cost) {
    return Json{{"itemId", it}, {"quantity", q}, {"lotNumber", lot}, {"unitCost", cost}};
  };
  // L1 gets 5 + 2 = 7 and the exit of 4 leaves 3. The lot keeps the cost of its first entry, 3,
  // whatever the later lines say (9 and 2), unlike the average cost of the stock row.
  EXPECT_EQ(apply(movement("entry", {lline(oil, 5, "L1", 3), lline(oil, 2, "L1", 9), lline(oil, 1, "", 1)})), "");
  EXPECT_EQ(apply(movement("exit", {lline(oil, 4, "L1", 2)})), "");
  EXPECT_THAT(test::sql_rows(app, "SELECT lot_number, warehouse_id, quantity, unit_cost FROM stock_lots ORDER BY id"),
              ElementsAre("L1|1|3|3"));
}

TEST_F(ValidationTest, AnExitTakesFromALotAtMostWhatItHoldsInThatWarehouse) {
  const int64_t oil = item("Huile", "lot");
  const int64_t w = warehouse("ORAN");
  auto lline = [&](double q, std::string_view lot) {
    return Json{{"itemId", oil}, {"quantity", q}, {"lotNumber", lot}, {"unitCost", 0}};
  };
  ASSERT_EQ(apply(movement("entry", {lline(5, "L1"), lline(1, "L2")})), "");
  // Without this stock the exit from this warehouse would fail the stock test and never reach the
  // lot test.
  set_stock(w, oil, 10);  // stock on hand there, but no lot ever entered it
  struct Case {
    std::vector<Json> lines;
    int64_t warehouse_id;
    std::string error;
  };
  // The main warehouse holds 6 in all, so 6 from L1 passes the stock test and fails on the lot's
  // 5. Lines are cumulative here too: after 3 are taken, 2.5 meets the 2 left, and the message
  // shows that running figure. The cases share one database, so the one that succeeds must stay
  // last.
  const std::vector<Case> cases = {
      {{lline(6, "L1")}, kMain, "Lot L1 insuffisant (disponible : 5)."},
      {{lline(3, "L1"), lline(2.5, "L1")}, kMain, "Lot L1 insuffisant (disponible : 2)."},
      {{lline(2, "NEW")}, kMain, "Lot NEW insuffisant (disponible : 0)."},
      {{lline(1, "L1")}, w, "Lot L1 insuffisant (disponible : 0)."},
      {{lline(1.00005, "L2")}, kMain, ""},  // the stock test's slack
  };
  for (const Case& c : cases) {
    Json lines = Json::array();
    for (const Json& l : c.lines) lines.push_back(l);
    EXPECT_EQ(apply(movement("exit", lines, c.warehouse_id)), c.error) << lines.dump();
  }
  // A refused exit left the lots and the stock as they were; nothing is ever below zero.
  EXPECT_THAT(test::sql_rows(app,
                             "SELECT lot_number, warehouse_id, CAST(round(quantity) AS INTEGER) FROM stock_lots "
                             "ORDER BY id"),
              ElementsAre("L1|1|5", "L2|1|0"));
  EXPECT_EQ(quantity(w, oil), 10);
  // The refused exit from NEW did not leave an empty lot behind.
  EXPECT_EQ(count("stock_lots"), 2);
}

TEST_F(ValidationTest, ALineWithASerialNumberMovesOnePiece) {
  const int64_t phone = item("Calculateur", "serial");
  const std::string one = "Une ligne avec numéro de série porte une quantité de 1.";
  auto sline = [&](double q, std::string_view serial) {
    return Json{{"itemId", phone}, {"quantity", q}, {"serialNumber", serial}};
  };
  // The quantity must be 1 already when the movement is recorded. 1.001 shows that the 0.0001
  // slack of the stock test does not stretch to it.
  for (double q : {5.0, 2.0, 0.5, 1.001}) {
    EXPECT_EQ(app.error("create_stock_entry", {{"input", movement("entry", {sline(q, "SN-1")})}}), one) << q;
  }
  // A draft recorded before the rule is refused at validation.
  const int64_t old = draft(movement("entry", {sline(1, "SN-1")}));
  // Recording would refuse a 5, so the draft is made with 1 and the line changed directly in the
  // table. Validation therefore has to check the quantity again.
  test::exec_sql(app, fmt::format("UPDATE stock_movement_lines SET quantity = 5 WHERE movement_id = {}", old));
  EXPECT_EQ(app.error("validate_stock_movement", {{"id", old}}), one);
  EXPECT_EQ(count("stock_serial_numbers"), 0);
  // Two pieces take two lines, each with its own serial.
  EXPECT_EQ(apply(movement("entry", {sline(1, "SN-1"), sline(1, "SN-2")})), "");
  EXPECT_EQ(quantity(kMain, phone), 2);
}

TEST_F(ValidationTest, NothingLeavesAnInactiveWarehouse) {
  const int64_t w = warehouse("ORAN");
  const std::string inactive = "L'entrepôt sélectionné est introuvable ou inactif.";
  set_stock(w, bolt, 10);
  // The draft has to be recorded while the warehouse is still active, since recording an exit from
  // an inactive one is refused too, as shown below.
  const int64_t exit = draft(movement("exit", {line(bolt, 1)}, w));
  app.ok("set_warehouse_status", {{"id", w}, {"status", "inactive"}});
  EXPECT_EQ(app.error("validate_stock_movement", {{"id", exit}}), inactive);
  EXPECT_EQ(app.error("create_stock_exit", {{"input", movement("exit", {line(bolt, 1)}, w)}}), inactive);
  // An unknown warehouse gets the same message as an inactive one.
  EXPECT_EQ(app.error("create_stock_exit", {{"input", movement("delivery", {line(bolt, 1)}, 999)}}), inactive);
  EXPECT_EQ(quantity(w, bolt), 10);
  // What comes in is still accepted there.
  EXPECT_EQ(apply(movement("entry", {line(bolt, 2)}, w)), "");
  EXPECT_EQ(quantity(w, bolt), 12);
}

TEST_F(ValidationTest, AFailureOnTheLastLineRestoresStockSerialsAndLots) {
  const int64_t phone = item("Calculateur", "serial");
  set_stock(kMain, bolt, 1, 4);
  int64_t id = 0;
  // The first two lines are valid and would write a serial, a lot and two stock rows. The third
  // lacks its serial, so the error comes after the others have been processed.
  const std::string err = apply(
      movement("entry",
               {Json{{"itemId", phone}, {"quantity", 1}, {"serialNumber", "S1"}, {"lotNumber", "L"}, {"unitCost", 9}},
                line(bolt, 2, 8), line(phone, 1)}),
      &id);
  EXPECT_EQ(err, "Un numéro de série est requis.");
  EXPECT_EQ(stock(kMain, bolt), "1|4");
  EXPECT_EQ(stock(kMain, phone), "none");
  // Counts cannot be negative, so a zero sum means both tables are empty.
  EXPECT_EQ(count("stock_serial_numbers") + count("stock_lots"), 0);
  EXPECT_EQ(app.ok("get_stock_movement", {{"id", id}})["status"], "draft");
}

}  // namespace
}  // namespace orv
