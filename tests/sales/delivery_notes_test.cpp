// Delivery notes: saving with BL numbers, reading, the stock exit of a delivered note and its
// conversion into an invoice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "sales_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_rows;
using test::sql_text;

// Drives the delivery note commands through the app, then reads back the rows they leave in notes,
// stock, counters and the journal. The fixture stocks 5 oils and 10 filters; a test builds a note
// as JSON, saves it and usually takes it from draft to delivered, where the stock leaves, and
// sometimes on to an invoice, where it does not leave again. Refusals are checked by comparing a
// footprint of the tables before and after the command. States the commands themselves refuse to
// create, such as a delivered note with a free line, are written with SQL.
class DeliveryNotesTest : public test::SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    wh = main_warehouse();
    oil = add_product("Huile 5W30", 1500, 19);
    filter = add_product("Filtre à air", 250, 9);
    // The expected figures below rest on these quantities: a request for 5.5 oils must just fail,
    // 2 oils leave 3 and 3 filters leave 7.
    set_stock(wh, oil, 5);
    set_stock(wh, filter, 10);
  }
  // Position is 7 on each line on purpose: the tests read back 0, 1 and so on, which shows that
  // the saved position comes from the order of the list and not from the input. Without an item
  // the itemId key is left out rather than sent as null.
  static Json dline(std::string_view designation, double quantity, std::optional<int64_t> item = std::nullopt) {
    Json l = {{"position", 7}, {"designation", designation}, {"quantity", quantity}};
    if (item) l["itemId"] = *item;
    return l;
  }
  // Gives a complete input, so that a test can overwrite or erase a single key and reach one rule
  // at a time.
  Json note(std::string_view status, Json lines) const {
    return {
        {"clientId", client}, {"issueDate", "2026-03-05"}, {"status", status}, {"notes", nullptr}, {"lines", lines}};
  }
  int64_t create_note(const Json& in) {
    Json id = app.ok("create_delivery_note", {{"input", in}});
    // An answer that is not an integer becomes -1 instead of throwing here, so the test goes on to
    // its own expectations.
    return id.is_number_integer() ? id.get<int64_t>() : -1;
  }
  // Uses call, which returns the answer either way, so one helper serves both accepted and refused
  // deliveries. The word "ok" is the helper's own and stands for an answer without an error key.
  std::string deliver(int64_t id) {
    Json r = app.call("set_delivery_note_status", {{"id", id}, {"status", "delivered"}});
    return r.contains("error") ? r["error"].get<std::string>() : "ok";
  }
  // The sum of the counters shows whether a failed command used up a number. Quantities are scaled
  // before the cast to an integer so that small fractions still count: the starting 15 units read
  // 1500000, and a loss of 0.00005 would change that by 5.
  std::string footprint() {
    return fmt::format("{}|{}|{}|{}|{}", count("SELECT COUNT(*) FROM delivery_notes"),
                       count("SELECT COUNT(*) FROM delivery_note_lines"),
                       count("SELECT SUM(next_seq) FROM document_counters"),
                       count("SELECT COUNT(*) FROM stock_movements"),
                       count("SELECT CAST(SUM(quantity) * 100000 AS INTEGER) FROM stock_items"));
  }

  int64_t wh = 0, oil = 0, filter = 0;
};

TEST_F(DeliveryNotesTest, SavedNotesReadBackWithTheirKeysAndOrders) {
  Json in = note("draft", Json::array({dline("  Huile  ", 2, oil), dline("Chiffons", 1)}));
  in["issueDate"] = "2026-03-05";
  in["notes"] = "  à livrer  ";
  const int64_t id = create_note(in);
  Json n = app.ok("get_delivery_note", {{"id", id}});
  std::vector<std::string> keys;
  for (auto it = n.begin(); it != n.end(); ++it) keys.push_back(it.key());
  // The order is part of the check. It is not alphabetical, so Json has to keep its keys in the
  // order they were inserted.
  EXPECT_THAT(keys,
              ::testing::ElementsAre("id", "number", "clientId", "clientName", "clientCompanyName", "clientAddress",
                                     "clientPhone", "clientEmail", "clientNif", "clientNis", "clientAi", "clientRc",
                                     "issueDate", "status", "convertedTo", "notes", "createdAt", "updatedAt", "lines"));
  EXPECT_EQ(n["number"], "BL000001");
  EXPECT_EQ(n["issueDate"], "2026-03-05");
  // Notes keep their outer spaces as typed, whereas the designation of a line is trimmed, as the
  // next check shows.
  EXPECT_EQ(n["notes"], "  à livrer  ");
  EXPECT_EQ(n["clientName"], "Nadia Benali");
  // Comparing the dumped text also fixes the order of the keys and the form of the numbers: a
  // quantity sent as the integer 2 comes back as 2.0. The sent position 7 has become 0 and 1.
  EXPECT_EQ(
      dump_json(n["lines"]),
      fmt::format(
          R"([{{"id":{},"deliveryNoteId":{},"itemId":{},"position":0,"designation":"Huile","quantity":2.0}},)"
          R"({{"id":{},"deliveryNoteId":{},"itemId":null,"position":1,"designation":"Chiffons","quantity":1.0}}])",
          n["lines"][0]["id"].get<int64_t>(), id, oil, n["lines"][1]["id"].get<int64_t>(), id));
  // The counter holds the next number to give, so it stands at 2 once BL000001 is taken.
  EXPECT_EQ(count("SELECT next_seq FROM document_counters WHERE doc_type = 'delivery'"), 2);

  // Lines of equal position come by id; a missing client leaves its fields null.
  exec_sql(app, fmt::format("UPDATE delivery_note_lines SET position = 0 WHERE delivery_note_id = {};"
                            "PRAGMA foreign_keys = OFF; UPDATE delivery_notes SET client_id = 999 WHERE id = {};"
                            "PRAGMA foreign_keys = ON;",
                            id, id));
  // With foreign keys switched off for a moment, the note now points to client 999, which does not
  // exist. Reading must still find the note, so the client may not be a condition for returning
  // it.
  n = app.ok("get_delivery_note", {{"id", id}});
  EXPECT_EQ(n["lines"][0]["designation"], "Huile");
  EXPECT_TRUE(n["clientName"].is_null());
  EXPECT_TRUE(n["clientRc"].is_null());

  Json later = note("draft", Json::array({dline("x", 1)}));
  later["issueDate"] = "2026-03-06";
  const int64_t b = create_note(later);
  const int64_t c = create_note(later);
  std::vector<int64_t> ids;
  for (const Json& x : app.ok("list_delivery_notes")) ids.push_back(x["id"]);
  // The latest issue date comes first and, on equal dates, the highest id: c and b are both of 6
  // March, and id is of 5 March.
  EXPECT_THAT(ids, ::testing::ElementsAre(c, b, id));

  // Lines that cannot be read fail the read rather than showing the note empty.
  exec_sql(app, fmt::format("UPDATE delivery_note_lines SET quantity = 'x' WHERE delivery_note_id = {}", id));
  // SQLite keeps 'x' as text even in a numeric column, so the typed read fails. The index counts
  // from 0, which makes quantity the sixth column. One such note also fails the whole list,
  // although the two others are readable.
  EXPECT_EQ(app.error("get_delivery_note", {{"id", id}}),
            "Bon de livraison introuvable : Lecture lignes BL : Invalid column type Text at index: 5, name: quantity");
  EXPECT_EQ(app.error("list_delivery_notes"),
            "Lecture BL : Lecture lignes BL : Invalid column type Text at index: 5, name: quantity");
  EXPECT_EQ(app.error("get_delivery_note", {{"id", 404}}), "Bon de livraison introuvable : Query returned no rows");
}

TEST_F(DeliveryNotesTest, ValidationComesBeforeTheGateAndFailuresLeaveNothing) {
  // This user may only view. Getting a validation text below, and not the refusal of the right, is
  // what proves that the input is checked first.
  test::sign_in_subaccount(app, R"(["delivery_notes.view"])");
  struct Case {
    Json in;
    std::string text;
  };
  // This input breaks two rules, no client and no lines, and expects the client's message, so the
  // client is checked before the lines. Likewise, the case with a blank designation and a quantity
  // of 0 on the same line expects the designation's message.
  Json no_client = note("draft", Json::array());
  no_client["clientId"] = 0;
  Json blank_date = note("draft", Json::array({dline("x", 1)}));
  blank_date["issueDate"] = " ";
  const Case cases[] = {
      {no_client, "Le client est obligatoire."},
      {blank_date, "La date est obligatoire."},
      {note("Draft", Json::array({dline("x", 1)})), "Statut de bon de livraison invalide."},
      {note("livré", Json::array({dline("x", 1)})), "Statut de bon de livraison invalide."},
      {note("draft", Json::array()), "Ajoutez au moins un article."},
      {note("draft", Json::array({dline("x", 1), dline("   ", 0)})),
       "La désignation de chaque article est obligatoire."},
      {note("draft", Json::array({dline("x", -1)})), "La quantité doit être supérieure à zéro."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("create_delivery_note", {{"input", c.in}}), c.text) << dump_json(c.in);
    // The test has saved no note yet, so the same text here shows that an update checks its input
    // before it looks for the note.
    EXPECT_EQ(app.error("update_delivery_note", {{"id", 1}, {"input", c.in}}), c.text);
  }
  // A quantity of 0.001 is above zero and therefore valid. With nothing left to object to in the
  // input, the missing right is what gets reported.
  EXPECT_EQ(app.error("create_delivery_note", {{"input", note("draft", Json::array({dline("x", 0.001)}))}}),
            test::denied("delivery_notes.create"));
  EXPECT_EQ(app.error("set_delivery_note_status", {{"id", 1}, {"status", "Delivered"}}), "Statut de BL invalide.");
  // All rights from here on, so that the next failures come from the database and not from the
  // gate.
  test::sign_in_subaccount(app, R"(["*"])");

  const std::string before = footprint();
  Json bad_client = note("draft", Json::array({dline("x", 1)}));
  bad_client["clientId"] = 999;
  EXPECT_EQ(app.error("create_delivery_note", {{"input", bad_client}}), "Création BL : FOREIGN KEY constraint failed");
  // The first line is good and the second names an unknown product, so the failure comes after the
  // note and a line have been written. The unchanged footprint shows that all of it is rolled
  // back, and the number BL000001 given to the next good note shows that the counter is too.
  EXPECT_EQ(
      app.error("create_delivery_note", {{"input", note("draft", Json::array({dline("x", 1), dline("y", 1, 999)}))}}),
      "Création ligne BL : FOREIGN KEY constraint failed");
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(app.ok("get_delivery_note", {{"id", create_note(note("draft", Json::array({dline("x", 1)})))}})["number"],
            "BL000001");
}

TEST_F(DeliveryNotesTest, UpdatesAndDeletionsOfDraftsOnly) {
  const int64_t id = create_note(note("draft", Json::array({dline("Huile", 1, oil)})));
  EXPECT_EQ(app.error("update_delivery_note",
                      {{"id", id}, {"input", note("draft", Json::array({dline("a", 1), dline("b", 1, 999)}))}}),
            "Création ligne BL : FOREIGN KEY constraint failed");
  EXPECT_EQ(app.ok("get_delivery_note", {{"id", id}})["lines"].size(), 1u);
  // An update replaces the lines as a whole and keeps the number given at creation.
  app.ok("update_delivery_note", {{"id", id}, {"input", note("draft", Json::array({dline("Filtre", 2, filter)}))}});
  Json n = app.ok("get_delivery_note", {{"id", id}});
  EXPECT_EQ(n["lines"][0]["designation"], "Filtre");
  EXPECT_EQ(n["number"], "BL000001");
  EXPECT_EQ(app.error("update_delivery_note", {{"id", 404}, {"input", note("draft", Json::array({dline("a", 1)}))}}),
            "BL introuvable : Query returned no rows");

  ASSERT_EQ(deliver(id), "ok");
  EXPECT_EQ(app.error("update_delivery_note", {{"id", id}, {"input", note("draft", Json::array({dline("a", 1)}))}}),
            "Ce bon de livraison ne peut plus être modifié.");
  EXPECT_EQ(app.error("delete_delivery_note", {{"id", id}}), "Un bon de livraison livré ne peut pas être supprimé.");
  // Deleting an unknown id succeeds and answers null, unlike updating one, which is an error.
  EXPECT_TRUE(app.ok("delete_delivery_note", {{"id", 404}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM delivery_notes"), 1);
  const int64_t draft = create_note(note("draft", Json::array({dline("x", 1)})));
  app.ok("delete_delivery_note", {{"id", draft}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM delivery_notes"), 1);
  // The line left belongs to the delivered note; the draft's line went with the draft.
  EXPECT_EQ(count("SELECT COUNT(*) FROM delivery_note_lines"), 1);
}

TEST_F(DeliveryNotesTest, MarkingDeliveredWritesOneValidatedMovement) {
  // The goods leave at their stock row's average cost, not the catalogue's purchase cost.
  exec_sql(app, fmt::format("UPDATE items SET purchase_cost = 900 WHERE id = {}", oil));
  // The two costs differ so that the movement line tells which one was used: 880 is expected, not
  // 900. The filter's average cost is not set here, and its line expects 0.
  exec_sql(app, fmt::format("UPDATE stock_items SET average_cost = 880 WHERE item_id = {}", oil));
  Json in = note("draft", Json::array({dline("Huile", 2, oil), dline("Filtre", 3, filter)}));
  // A date other than the default, to show that the movement is dated from the note.
  in["issueDate"] = "2026-02-28";
  const int64_t id = create_note(in);
  ASSERT_EQ(deliver(id), "ok");
  // The query has no filter, so matching a single row also proves that both lines went into one
  // movement. COALESCE turns a null user into '-' to make it visible in the row.
  EXPECT_THAT(sql_rows(app,
                       "SELECT reference, movement_type, warehouse_id, movement_date, status, source_type, source_id,"
                       " notes, COALESCE(user_id, '-'), validated_at IS NOT NULL FROM stock_movements"),
              ::testing::ElementsAre(fmt::format("BL-STK-BL000001|delivery|{}|2026-02-28|validated|delivery_note|{}|"
                                                 "Sortie automatique après validation du bon de livraison|-|1",
                                                 wh, id)));
  // The COALESCE over four columns gives '-' only when all of them are null, so one field checks
  // that no variant, sku, lot or serial number was written.
  EXPECT_THAT(sql_rows(app,
                       "SELECT item_id, quantity, unit_cost, COALESCE(variant_id, sku, lot_number, serial_number, '-')"
                       " FROM stock_movement_lines ORDER BY id"),
              ::testing::ElementsAre(fmt::format("{}|2|880|-", oil), fmt::format("{}|3|0|-", filter)));
  EXPECT_EQ(stock(wh, oil), 3);
  EXPECT_EQ(stock(wh, filter), 7);
  EXPECT_EQ(sql_text(app, fmt::format("SELECT status FROM delivery_notes WHERE id = {}", id)), "delivered");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'stock_movement'"), 1);
  EXPECT_EQ(deliver(id), "Ce bon de livraison est déjà marqué comme livré.");
  // Delivery is final: going back to draft is refused with the same text as delivering twice.
  EXPECT_EQ(app.error("set_delivery_note_status", {{"id", id}, {"status", "draft"}}),
            "Ce bon de livraison est déjà marqué comme livré.");
  EXPECT_EQ(deliver(404), "BL introuvable : Query returned no rows");
}

TEST_F(DeliveryNotesTest, EveryExitRefusalLeavesTheNoteDraft) {
  const int64_t lot = add_product("Pneu suivi", 100, 19);
  const int64_t archived = add_product("Ancien", 100, 19);
  const int64_t nowhere = add_product("Sans ligne de stock", 100, 19);
  // Any value that is not null in deleted_at marks the product as deleted, so 'x' will do.
  exec_sql(app, fmt::format("UPDATE items SET tracking_mode = 'lot' WHERE id = {}; UPDATE items SET deleted_at = 'x'"
                            " WHERE id = {};",
                            lot, archived));
  struct Case {
    Json lines;
    std::string text;
  };
  // Messages about the product use its catalogue name, while the one for a free line uses the
  // line's designation and counts lines from 1. With two lines of 3 oils, the first leaves 5 - 3 =
  // 2 and the second is refused. In the last case 0.00005 is small enough to pass the shortage
  // check against 0 where 1 was not, so the refusal comes from the missing stock row instead.
  const Case cases[] = {
      {Json::array({dline("Huile", 1, oil), dline("Filtre", 1, filter), dline("Chiffon", 1)}),
       "La ligne 3 (Chiffon) doit être liée à un produit Orvanta."},
      {Json::array({dline("Ancien pneu", 1, archived)}), "Le produit « Ancien » est archivé ou supprimé."},
      {Json::array({dline("Pneu", 1, lot)}),
       "Le produit « Pneu suivi » nécessite un lot ou un numéro de série avant la sortie automatique."},
      {Json::array({dline("Huile", 5.5, oil)}), "Stock insuffisant pour « Huile 5W30 » : disponible 5, demandé 5.5."},
      {Json::array({dline("x", 1, nowhere)}),
       "Stock insuffisant pour « Sans ligne de stock » : disponible 0, demandé 1."},
      // One product on two lines is checked against what the first line leaves.
      {Json::array({dline("Huile", 3, oil), dline("Huile encore", 3, oil)}),
       "Stock insuffisant pour « Huile 5W30 » : disponible 2, demandé 3."},
      {Json::array({dline("x", 0.00005, nowhere)}),
       fmt::format("La ligne de stock du produit {} est introuvable.", nowhere)},
  };
  for (const Case& c : cases) {
    const int64_t id = create_note(note("draft", c.lines));
    // Taken after the draft is saved, since saving it changes the counts and the counter.
    const std::string before = footprint();
    EXPECT_EQ(deliver(id), c.text);
    EXPECT_EQ(footprint(), before);
    EXPECT_EQ(sql_text(app, fmt::format("SELECT status FROM delivery_notes WHERE id = {}", id)), "draft");
    // Saved as delivered, the same note takes the same exit and is refused the same way.
    EXPECT_EQ(app.error("update_delivery_note", {{"id", id}, {"input", note("delivered", c.lines)}}), c.text);
    EXPECT_EQ(app.error("create_delivery_note", {{"input", note("delivered", c.lines)}}), c.text);
    EXPECT_EQ(footprint(), before);
  }
  const int64_t id = create_note(note("draft", Json::array({dline("Huile", 1, oil)})));
  exec_sql(app, fmt::format("UPDATE warehouses SET status = 'inactive' WHERE id = {}", wh));
  // A second warehouse exists, yet the exit is refused: it is not used in place of the inactive
  // main one.
  add_warehouse("W2");
  EXPECT_EQ(deliver(id), "Aucun entrepôt principal actif n’est configuré.");
}

// There are two ways to deliver by saving: creating the note as delivered takes 5 to 3, and
// updating a draft to delivered takes 3 to 2. Each writes its own movement, and marking the first
// note again is refused rather than taking stock twice.
TEST_F(DeliveryNotesTest, ANoteSavedDeliveredTakesItsStockOnce) {
  const int64_t id = create_note(note("delivered", Json::array({dline("Huile", 2, oil)})));
  EXPECT_EQ(stock(wh, oil), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), 1);
  const int64_t draft = create_note(note("draft", Json::array({dline("Huile", 1, oil)})));
  app.ok("update_delivery_note", {{"id", draft}, {"input", note("delivered", Json::array({dline("Huile", 1, oil)}))}});
  EXPECT_EQ(stock(wh, oil), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), 2);
  EXPECT_EQ(deliver(id), "Ce bon de livraison est déjà marqué comme livré.");
}

TEST_F(DeliveryNotesTest, OnlyTheNotesOwnMovementCountsAsItsExit) {
  const int64_t id = create_note(note("draft", Json::array({dline("Huile", 2, oil)})));
  // This movement has the reference the note's exit would get, but no source pointing to the note.
  // It must not pass for the exit already made: the delivery tries to write its own, hits the
  // unique reference, and both stock and status stay as they were.
  exec_sql(app,
           fmt::format("INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status)"
                       " VALUES ('BL-STK-BL000001', 'exit', {}, '2026-01-01', 'draft')",
                       wh));
  EXPECT_EQ(deliver(id), "UNIQUE constraint failed: stock_movements.reference");
  EXPECT_EQ(stock(wh, oil), 5);
  EXPECT_EQ(sql_text(app, fmt::format("SELECT status FROM delivery_notes WHERE id = {}", id)), "draft");
}

TEST_F(DeliveryNotesTest, ADeliveredNoteIsBilledOnceAtCurrentPrices) {
  const int64_t id = create_note(note("draft", Json::array({dline("Huile", 2, oil), dline("Filtre", 1, filter)})));
  EXPECT_EQ(app.error("convert_delivery_note_to_invoice", {{"deliveryNoteId", id}}),
            "Marquez d’abord le bon comme livré avant de le convertir.");
  ASSERT_EQ(deliver(id), "ok");
  // A free line (written here: the exit refuses one) is billed at 0 and 0 %.
  exec_sql(app, fmt::format("INSERT INTO delivery_note_lines (delivery_note_id, position, designation, quantity)"
                            " VALUES ({}, 2, 'Chiffons', 3)",
                            id));
  // Archiving the product after the goods left must not prevent billing them.
  exec_sql(app, fmt::format("UPDATE items SET archived_at = 'x' WHERE id = {}", filter));
  const int64_t invoice = app.ok("convert_delivery_note_to_invoice", {{"deliveryNoteId", id}});
  Json d = app.ok("get_document", {{"id", invoice}});
  EXPECT_EQ(d["number"], "FAC000001");
  EXPECT_EQ(d["status"], "sent");
  // Billed today, whatever day the goods left.
  EXPECT_EQ(d["issueDate"], local_date_today());
  EXPECT_TRUE(d["dueDate"].is_null());
  // 2 x 1500 + 1 x 250 = 3250 before tax. VAT is 19 % of 3000, 570, plus 9 % of 250, 22.5, so
  // 592.5, and the total is 3842.5. The free line adds nothing.
  EXPECT_EQ(d["subtotalHt"], 3250.0);
  EXPECT_EQ(d["taxTotal"], 592.5);
  EXPECT_EQ(d["totalTtc"], 3842.5);
  std::vector<std::string> lines;
  for (const Json& l : d["lines"])
    lines.push_back(dump_json(l["position"]) + " " + l["designation"].get<std::string>() + " " +
                    dump_json(l["unitPriceHt"]) + " " + dump_json(l["lineTotalTtc"]));
  EXPECT_THAT(lines, ::testing::ElementsAre("0 Huile 1500.0 3570.0", "1 Filtre 250.0 272.5", "2 Chiffons 0.0 0.0"));
  // The invoice is marked as having had its stock applied, because the note's delivery already
  // took it. Without the mark, a later status change could take the goods a second time; the check
  // after "overdue" expects the oil still at 3.
  EXPECT_EQ(count(fmt::format("SELECT stock_applied FROM documents WHERE id = {}", invoice)), 1);
  EXPECT_THAT(sql_rows(app, fmt::format("SELECT reference, total_debit, status FROM journal_entries"
                                        " WHERE source_type = 'invoice' AND source_id = {}",
                                        invoice)),
              ::testing::ElementsAre("FAC000001|3842.5|posted"));
  // Conversion is recorded in convertedTo alone; the status remains delivered. That is why both
  // refusals below name the conversion and not the delivery.
  EXPECT_EQ(app.ok("get_delivery_note", {{"id", id}})["convertedTo"], invoice);
  EXPECT_EQ(app.ok("get_delivery_note", {{"id", id}})["status"], "delivered");
  EXPECT_EQ(app.error("convert_delivery_note_to_invoice", {{"deliveryNoteId", id}}),
            "Ce bon de livraison est déjà converti en facture.");
  EXPECT_EQ(app.error("set_delivery_note_status", {{"id", id}, {"status", "delivered"}}),
            "Ce bon de livraison est déjà converti en facture.");
  // Still 2 after the refused second conversion, so that attempt used no invoice number.
  EXPECT_EQ(count("SELECT next_seq FROM document_counters WHERE doc_type = 'invoice'"), 2);
  // Its later status changes take nothing again.
  app.ok("set_document_status", {{"id", invoice}, {"status", "overdue"}});
  EXPECT_EQ(stock(wh, oil), 3);
  EXPECT_EQ(app.error("convert_delivery_note_to_invoice", {{"deliveryNoteId", 404}}),
            "Bon de livraison introuvable : Query returned no rows");
}

// Under the IFU regime the product's stored rate would bill VAT that a typed invoice may not carry.
TEST_F(DeliveryNotesTest, AConversionUnderIfuBillsNoVatATypedInvoiceCouldNot) {
  const int64_t id = create_note(note("delivered", Json::array({dline("Huile", 2, oil), dline("Filtre", 1, filter)})));
  const int64_t free_line = create_note(note("draft", Json::array({dline("Chiffons", 3)})));
  // Set with SQL because delivering a line without a product is refused.
  exec_sql(app, fmt::format("UPDATE delivery_notes SET status = 'delivered' WHERE id = {}", free_line));
  exec_sql(app, "UPDATE company SET fiscal_regime = 'ifu' WHERE id = 1");
  // The footprint includes the sum of the counters, so it also shows that the refused conversion
  // gives out no invoice number.
  const std::string before = footprint();
  EXPECT_EQ(app.error("convert_delivery_note_to_invoice", {{"deliveryNoteId", id}}),
            "La TVA de base doit être à 0 % sous le régime IFU ; utilisez une taxe spéciale produit.");
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 0);
  EXPECT_TRUE(app.ok("get_delivery_note", {{"id", id}})["convertedTo"].is_null());
  // Products with a special tax, or at 0 %, and free lines are billed.
  app.ok("convert_delivery_note_to_invoice", {{"deliveryNoteId", free_line}});
  // Each product gets a different way past the rule: the oil a special tax, whichever has the
  // lowest id, and the filter a rate of 0.
  exec_sql(app, fmt::format("UPDATE items SET special_tax_id = (SELECT MIN(id) FROM tax_rates) WHERE id = {};"
                            " UPDATE items SET tax_rate = 0 WHERE id = {}",
                            oil, filter));
  const int64_t invoice = app.ok("convert_delivery_note_to_invoice", {{"deliveryNoteId", id}});
  // 19 % of 2 x 1500 is 570: the oil is still billed at its stored rate, and the filter adds
  // nothing at 0 %.
  EXPECT_EQ(app.ok("get_document", {{"id", invoice}})["taxTotal"], 570.0);
}

// Saved as delivered, a note takes its goods out of stock: that needs the right to mark it
// delivered, as for the status change.
TEST_F(DeliveryNotesTest, SavingAsDeliveredNeedsTheRightToValidate) {
  const int64_t draft = create_note(note("draft", Json::array({dline("Huile", 1, oil)})));
  test::sign_in_subaccount(app, R"(["delivery_notes.view", "delivery_notes.create"])");
  const std::string before = footprint();
  const Json delivered = note("delivered", Json::array({dline("Huile", 2, oil)}));
  EXPECT_EQ(app.error("create_delivery_note", {{"input", delivered}}), test::denied("delivery_notes.validate"));
  EXPECT_EQ(app.error("update_delivery_note", {{"id", draft}, {"input", delivered}}),
            test::denied("delivery_notes.validate"));
  EXPECT_EQ(footprint(), before);
  // The refused update left the draft's line at 1, not the 2 it was sent.
  EXPECT_EQ(app.ok("get_delivery_note", {{"id", draft}})["lines"][0]["quantity"], 1.0);
  // Drafts need no more than before.
  create_note(note("draft", Json::array({dline("Huile", 2, oil)})));
  app.ok("update_delivery_note", {{"id", draft}, {"input", note("draft", Json::array({dline("Huile", 3, oil)}))}});

  test::sign_in_subaccount(app, R"(["delivery_notes.create", "delivery_notes.validate"])");
  create_note(delivered);
  app.ok("update_delivery_note", {{"id", draft}, {"input", delivered}});
  // Both saves take 2 oils, so 5 - 2 - 2 = 1. The draft held 3 by then, so the update takes the
  // quantity it was sent and not the one stored before.
  EXPECT_EQ(stock(wh, oil), 1);
}

TEST_F(DeliveryNotesTest, AZeroNoteConvertsWithoutAnEntry) {
  const int64_t id = create_note(note("draft", Json::array({dline("Chiffons", 3)})));
  exec_sql(app, fmt::format("UPDATE delivery_notes SET status = 'delivered' WHERE id = {}", id));
  const int64_t invoice = app.ok("convert_delivery_note_to_invoice", {{"deliveryNoteId", id}});
  // The source type is left out of the condition, so an entry of any type with this id would fail
  // the check.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM journal_entries WHERE source_id = {}", invoice)), 0);
  exec_sql(app, fmt::format("DELETE FROM delivery_note_lines"));
  const int64_t empty = create_note(note("draft", Json::array({dline("x", 1)})));
  // A note without lines cannot be saved through the command, so the lines are removed afterwards
  // and the status is set directly.
  exec_sql(app, fmt::format("DELETE FROM delivery_note_lines WHERE delivery_note_id = {0};"
                            " UPDATE delivery_notes SET status = 'delivered' WHERE id = {0}",
                            empty));
  EXPECT_EQ(app.error("convert_delivery_note_to_invoice", {{"deliveryNoteId", empty}}),
            "Impossible de convertir un bon sans article.");
}

TEST_F(DeliveryNotesTest, RecordsDecodeFromObjectsOrArrays) {
  // In an array, values are matched by place: client, date, status, notes and lines, and within a
  // line the item comes third and the position fourth. The position 3 sent here is read back as 0,
  // as with objects.
  const int64_t id = create_note(Json::array(
      {client, "2026-03-05", "draft", nullptr, Json::array({Json::array({nullptr, nullptr, oil, 3, "Huile", 1})})}));
  EXPECT_EQ(app.ok("get_delivery_note", {{"id", id}})["lines"][0]["position"], 0);
  // The position is required even though its value is replaced on saving.
  Json no_position = note("draft", Json::array({dline("x", 1)}));
  no_position["lines"][0].erase("position");
  const std::string prefix = "invalid args `input` for command `create_delivery_note`: ";
  EXPECT_EQ(app.error("create_delivery_note", {{"input", no_position}}), prefix + "missing field `position`");
  // With two fields missing, the error names issueDate, which comes before lines in the record.
  Json missing = note("draft", Json::array());
  missing.erase("issueDate");
  missing.erase("lines");
  EXPECT_EQ(app.error("create_delivery_note", {{"input", missing}}), prefix + "missing field `issueDate`");
  EXPECT_EQ(app.error("create_delivery_note", {{"input", Json::array({client, "d", "draft", nullptr})}}),
            prefix + "invalid length 4, expected struct DeliveryNoteInput with 5 elements");
}

}  // namespace
}  // namespace orv
