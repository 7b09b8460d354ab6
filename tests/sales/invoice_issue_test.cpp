// What issuing an invoice fixes for good: its number and date (drafts carry a provisional
// reference), its parties as they stood, its stock exit as movements that its cancellation gives
// back, and its dinar value when it is in another currency.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/clock.h"
#include "sales/document_work.h"
#include "sales_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_rows;
using test::sql_text;

class InvoiceIssueTest : public test::SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    today = local_date_today();
    item = add_product("Batterie 70Ah", 1000, 19);
    set_stock(main_warehouse(), item, 10);
  }
  Json lines(double quantity = 2) { return Json::array({line("Batterie 70Ah", quantity, 1000, 19, item)}); }
  Json doc(int64_t id) { return app.ok("get_document", {{"id", id}}); }
  std::string set_status(int64_t id, std::string_view status, std::optional<std::string> date = std::nullopt) {
    Json args = {{"id", id}, {"status", status}};
    if (date) args["issueDate"] = *date;
    Json r = app.call("set_document_status", args);
    return r.contains("error") ? r["error"].get<std::string>() : "ok";
  }
  // The sales entry of an invoice: "reference|date|debit of 411000".
  std::string entry(int64_t id) {
    return sql_text(app, fmt::format("SELECT e.reference || '|' || e.entry_date || '|' || printf('%.2f', l.debit) FROM journal_entries e"
                                     " JOIN journal_lines l ON l.entry_id = e.id JOIN accounts a ON a.id = l.account_id"
                                     " WHERE e.source_type = 'invoice' AND e.source_id = {} AND a.code = '411000'"
                                     " AND e.reverses_entry_id IS NULL",
                                     id));
  }
  // Balance of an account over every entry that counts (posted, and reversed ones with their
  // counter-entries).
  // A bank transfer in euros on the invoice.
  void pay_in_euros(int64_t id, double amount, std::string_view date) {
    app.ok("create_payment", {{"input",
                               {{"documentType", "invoice"},
                                {"documentId", id},
                                {"paymentDate", date},
                                {"amount", amount},
                                {"currencyCode", "EUR"},
                                {"treasuryAccountId", count("SELECT id FROM accounts WHERE code = '512000'")},
                                {"paymentMethod", "bank_transfer"},
                                {"reference", nullptr},
                                {"notes", nullptr}}}});
  }
  std::string balance(std::string_view code) {
    return sql_text(app, fmt::format("SELECT printf('%.2f', ROUND(COALESCE(SUM(l.debit - l.credit), 0), 2) + 0.0) FROM journal_lines l"
                                     " JOIN accounts a ON a.id = l.account_id JOIN journal_entries e ON e.id = l.entry_id"
                                     " WHERE a.code = '{}' AND e.status IN ('posted', 'reversed')",
                                     code));
  }

  std::string today;
  int64_t item = 0;
};

TEST_F(InvoiceIssueTest, ADraftTakesItsNumberAndItsDateWhenItIsIssued) {
  test::ClockAt clock{2026, 12, 17};
  today = local_date_today();
  const int64_t deleted = create(input("invoice", "draft", lines()));
  const int64_t draft = create(input("invoice", "draft", lines()));
  EXPECT_EQ(doc(deleted)["number"], "BROU-000001");
  EXPECT_EQ(doc(draft)["number"], "BROU-000002");
  // A quote keeps its own series.
  EXPECT_EQ(doc(create(input("quote", "draft", lines())))["number"], "DEV000001");
  app.ok("delete_document", {{"id", deleted}});

  // Issued while the draft waits, the next invoice is the first number; the draft, issued after
  // it, takes the second and the day it is issued, not the day it was written.
  const int64_t issued = create(input("invoice", "sent", lines(1)));
  EXPECT_EQ(doc(issued)["number"], "FAC000001");
  EXPECT_EQ(set_status(draft, "sent"), "ok");
  Json d = doc(draft);
  EXPECT_EQ(d["number"], "FAC000002");
  EXPECT_EQ(d["issueDate"], today);
  EXPECT_EQ(entry(draft), fmt::format("FAC000002|{}|2380.00", today));

  // A date earlier than the last issued invoice's is refused, and leaves the draft as it was; so
  // is a day to come.
  const int64_t late = create(input("invoice", "draft", lines(1)));
  clock.move_to(2026, 12, 20);
  exec_sql(app, fmt::format("UPDATE documents SET issue_date = '2026-12-19' WHERE id = {}", issued));
  EXPECT_EQ(set_status(late, "sent", "2026-12-18"),
            "La date d'émission (18/12/2026) ne peut pas précéder celle de la dernière facture émise (19/12/2026).");
  EXPECT_EQ(set_status(late, "sent", "2026-12-21"), "La date d'émission ne peut pas être postérieure à aujourd'hui.");
  EXPECT_EQ(doc(late)["number"], "BROU-000003");
  EXPECT_EQ(doc(late)["status"], "draft");
  EXPECT_EQ(count("SELECT next_seq FROM document_counters WHERE doc_type = 'invoice'"), 3);
  // Given no date it is dated today; a later creation may not come before it.
  EXPECT_EQ(set_status(late, "sent"), "ok");
  EXPECT_EQ(doc(late)["issueDate"], "2026-12-20");
  Json early = input("invoice", "sent", lines(1));
  early["issueDate"] = "2026-12-19";
  EXPECT_EQ(app.error("create_document", {{"input", early}}),
            "La date d'émission (19/12/2026) ne peut pas précéder celle de la dernière facture émise (20/12/2026).");
  EXPECT_EQ(set_status(create(input("invoice", "draft", lines(1))), "sent", "2026-02-30"), "Date invalide : issueDate");

  // Issued through the form's update, the draft takes the date the form sends.
  const int64_t edited = create(input("invoice", "draft", lines(1)));
  Json in = input("invoice", "sent", lines(1));
  in["issueDate"] = "2026-12-20";
  app.ok("update_document", {{"id", edited}, {"input", in}});
  EXPECT_EQ(doc(edited)["number"], "FAC000004");
  EXPECT_EQ(entry(edited), "FAC000004|2026-12-20|1190.00");

  // A draft stored with an invoice number by an earlier version keeps it, and is dated and posted
  // by the rule of every draft: the day it is issued, not the day it was written (a month that
  // may be closed); its number then lies below invoices dated before it.
  const int64_t old = create(input("invoice", "draft", lines(1)));
  const int64_t older = create(input("invoice", "draft", lines(1)));
  exec_sql(app, fmt::format("UPDATE documents SET number = 'FAC000090', issue_date = '2026-11-15' WHERE id = {};"
                            "UPDATE documents SET number = 'FAC000091', issue_date = '2026-11-16' WHERE id = {}",
                            old, older));
  clock.move_to(2026, 12, 22);
  EXPECT_EQ(set_status(old, "sent"), "ok");
  EXPECT_EQ(doc(old)["number"], "FAC000090");
  EXPECT_EQ(doc(old)["issueDate"], "2026-12-22");
  EXPECT_EQ(entry(old), "FAC000090|2026-12-22|1190.00");
  EXPECT_EQ(set_status(older, "sent", "2026-11-16"),
            "La date d'émission (16/11/2026) ne peut pas précéder celle de la dernière facture émise (22/12/2026).");
  EXPECT_EQ(count("SELECT next_seq FROM document_counters WHERE doc_type = 'invoice'"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries WHERE reference LIKE 'FAC00009_' AND entry_date < '2026-12-01'"),
            0);
}

// A day typed in the future is refused; a file that already holds such an invoice issues nothing
// before it until that invoice is cancelled, and never dates a draft or a conversion after today.
TEST_F(InvoiceIssueTest, AnInvoiceDatedAfterTodayHoldsTheSeriesOnlyUntilItIsCancelled) {
  test::ClockAt clock{2026, 12, 17};
  const std::string future = "La date d'émission ne peut pas être postérieure à aujourd'hui.";
  Json slip = input("invoice", "sent", lines(1));
  slip["issueDate"] = "2062-12-17";
  EXPECT_EQ(app.error("create_document", {{"input", slip}}), future);
  slip["issueDate"] = "2026-12-31";
  EXPECT_EQ(app.error("create_document", {{"input", slip}}), future);
  const int64_t draft = create(input("invoice", "draft", lines(1)));
  EXPECT_EQ(app.error("update_document", {{"id", draft}, {"input", slip}}), future);
  EXPECT_EQ(set_status(draft, "sent", "2026-12-18"), future);
  EXPECT_EQ(count("SELECT next_seq FROM document_counters WHERE doc_type = 'invoice'"), 1);
  EXPECT_EQ(doc(draft)["status"], "draft");

  // Stored before the day was checked: 31/12 typed on 17/12.
  const int64_t stored = create(input("invoice", "sent", lines(1)));
  exec_sql(app, fmt::format("UPDATE documents SET issue_date = '2026-12-31' WHERE id = {}", stored));
  const std::string held =
      "La facture FAC000001 est datée du 31/12/2026, après aujourd'hui : annulez-la pour émettre de nouvelles "
      "factures.";
  Json q = input("quote", "accepted", lines(1));
  const int64_t quote = create(q);
  EXPECT_EQ(set_status(draft, "sent"), held);
  EXPECT_EQ(app.error("convert_quote_to_invoice", {{"quoteId", quote}}), held);
  EXPECT_EQ(app.error("create_document", {{"input", input("invoice", "sent", lines(1))}}), held);

  app.ok("cancel_document", {{"id", stored}, {"reason", "Date erronée"}});
  EXPECT_EQ(set_status(draft, "sent"), "ok");
  EXPECT_EQ(doc(draft)["issueDate"], "2026-12-17");
  EXPECT_EQ(doc(draft)["number"], "FAC000002");
  const int64_t converted = app.ok("convert_quote_to_invoice", {{"quoteId", quote}}).get<int64_t>();
  EXPECT_EQ(entry(converted), "FAC000003|2026-12-17|1190.00");
  // Its payment is taken today.
  app.ok("create_payment", {{"input",
                             {{"documentType", "invoice"},
                              {"documentId", converted},
                              {"paymentDate", "2026-12-17"},
                              {"amount", 1190},
                              {"currencyCode", "DZD"},
                              {"treasuryAccountId", count("SELECT id FROM accounts WHERE code = '530000'")},
                              {"paymentMethod", "cash"},
                              {"reference", nullptr},
                              {"notes", nullptr}}}});
  EXPECT_EQ(doc(converted)["status"], "paid");
}

TEST_F(InvoiceIssueTest, AnIssuedInvoiceKeepsItsPartiesAsTheyWere) {
  exec_sql(app, fmt::format("UPDATE clients SET company_name = 'Garage Benali', nif = 'NIF-OLD', nis = 'NIS-OLD',"
                            " ai = 'AI-OLD', rc = 'RC-OLD' WHERE id = {}",
                            client));
  exec_sql(app, "UPDATE company SET name = 'Pièces Auto Oran', nif = 'CO-NIF', rc = 'CO-RC' WHERE id = 1");
  exec_sql(app, "DELETE FROM sync_queue");
  const int64_t invoice = create(input("invoice", "sent", Json::array({line("Batterie 70Ah", 1, 1000, 0, item)})));
  // The copy queues nothing: the insert and the stock flag are the issue's two rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'invoice'"), 2);
  const int64_t draft = create(input("invoice", "draft", lines(1)));
  const int64_t quote = create(input("quote", "sent", lines(1)));
  const int64_t older = create(input("invoice", "sent", lines(1)));
  // An invoice issued before the copy existed has none.
  exec_sql(app, fmt::format("DELETE FROM document_issue_parties WHERE document_id = {}", older));

  exec_sql(app, fmt::format("UPDATE clients SET nif = 'NIF-NEW', address = 'Alger' WHERE id = {}", client));
  exec_sql(app, "UPDATE company SET name = 'Nouvelle raison', nif = 'CO-NIF-2', fiscal_regime = 'ifu' WHERE id = 1");
  Json d = doc(invoice);
  EXPECT_EQ(d["clientNif"], "NIF-OLD");
  EXPECT_EQ(d["clientAddress"], "Oran");
  EXPECT_EQ(d["clientCompanyName"], "Garage Benali");
  ASSERT_TRUE(d["issuedCompany"].is_object());
  EXPECT_EQ(d["issuedCompany"]["name"], "Pièces Auto Oran");
  EXPECT_EQ(d["issuedCompany"]["nif"], "CO-NIF");
  EXPECT_EQ(d["issuedCompany"]["rc"], "CO-RC");
  // The regime of the day of issue decides the print's IFU note.
  EXPECT_EQ(d["issuedCompany"]["fiscalRegime"], "real");
  for (int64_t live : {draft, quote, older}) {
    Json l = doc(live);
    EXPECT_EQ(l["clientNif"], "NIF-NEW") << l["number"];
    EXPECT_TRUE(l["issuedCompany"].is_null()) << l["number"];
  }
  // The list reads the same copy.
  Json listed = app.ok("list_documents", {{"docType", "invoice"}});
  std::map<int64_t, std::string> nif_by_id;
  for (const Json& l : listed) nif_by_id[l["id"].get<int64_t>()] = l["clientNif"].get<std::string>();
  EXPECT_EQ(nif_by_id[invoice], "NIF-OLD");
  EXPECT_EQ(nif_by_id[older], "NIF-NEW");

  // A purge of the client file leaves the issued invoice naming its buyer.
  app.ok("purge_all_clients", Json::object());
  d = doc(invoice);
  EXPECT_EQ(d["clientCompanyName"], "Garage Benali");
  EXPECT_EQ(d["clientNif"], "NIF-OLD");
  EXPECT_EQ(doc(older)["clientName"], "Historique client supprimé");
}

TEST_F(InvoiceIssueTest, ConversionsAreDatedTheDayTheyAreMade) {
  Json q = input("quote", "accepted", lines());
  q["issueDate"] = "2025-12-20";
  q["dueDate"] = "2026-01-19";
  const int64_t quote = create(q);
  const int64_t invoice = app.ok("convert_quote_to_invoice", {{"quoteId", quote}});
  Json d = doc(invoice);
  EXPECT_EQ(d["issueDate"], today);
  // The quote's term of 30 days runs from the day of the invoice.
  EXPECT_EQ(d["dueDate"], sql_text(app, fmt::format("SELECT date('{}', '+30 days')", today)));
  EXPECT_EQ(entry(invoice), fmt::format("FAC000001|{}|2380.00", today));
  EXPECT_EQ(doc(quote)["issueDate"], "2025-12-20");

  const int64_t note = app.ok("create_delivery_note",
                              {{"input",
                                {{"clientId", client},
                                 {"issueDate", "2025-12-28"},
                                 {"status", "delivered"},
                                 {"notes", nullptr},
                                 {"lines", Json::array({{{"position", 0},
                                                         {"designation", "Batterie 70Ah"},
                                                         {"quantity", 1},
                                                         {"itemId", item}}})}}}})
                           .get<int64_t>();
  const int64_t billed = app.ok("convert_delivery_note_to_invoice", {{"deliveryNoteId", note}});
  EXPECT_EQ(doc(billed)["issueDate"], today);
  EXPECT_EQ(entry(billed), fmt::format("FAC000002|{}|1190.00", today));
}

// Two warehouses give, the cancellation gives each its share back at the exit's cost, and the
// movements account for every unit on hand.
TEST_F(InvoiceIssueTest, TheStockExitIsAMovementThatTheCancellationGivesBack) {
  const int64_t depot = add_warehouse("DEPOT");
  set_stock(main_warehouse(), item, 3);
  set_stock(depot, item, 5);
  // The stock on hand as movements: opening entries.
  exec_sql(app, fmt::format("INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status)"
                            " VALUES ('OUV-1', 'entry', {0}, '2026-01-01', 'validated'),"
                            " ('OUV-2', 'entry', {1}, '2026-01-01', 'validated');"
                            "INSERT INTO stock_movement_lines (movement_id, item_id, quantity, unit_cost)"
                            " SELECT id, {2}, CASE reference WHEN 'OUV-1' THEN 3 ELSE 5 END, 40 FROM stock_movements",
                            main_warehouse(), depot, item));
  // Each warehouse's goods leave at that row's average cost, whatever the catalogue's purchase cost.
  exec_sql(app, fmt::format("UPDATE items SET purchase_cost = 612.5 WHERE id = {}", item));
  exec_sql(app, fmt::format("UPDATE stock_items SET average_cost = CASE warehouse_id WHEN {} THEN 580 ELSE 610.5 END"
                            " WHERE item_id = {}",
                            main_warehouse(), item));
  const int64_t id = create(input("invoice", "sent", lines(6)));
  EXPECT_THAT(sql_rows(app,
                       "SELECT m.reference, m.movement_type, m.warehouse_id, m.movement_date, m.status, m.source_type,"
                       " m.source_id, l.item_id, l.quantity, l.unit_cost FROM stock_movements m"
                       " JOIN stock_movement_lines l ON l.movement_id = m.id WHERE m.source_type = 'invoice'"
                       " ORDER BY m.id"),
              ::testing::ElementsAre(
                  fmt::format("FAC-STK-FAC000001|exit|{}|2026-03-05|validated|invoice|{}|{}|3|580", main_warehouse(),
                              id, item),
                  fmt::format("FAC-STK-FAC000001-2|exit|{}|2026-03-05|validated|invoice|{}|{}|3|610.5", depot, id,
                              item)));
  // The exits are pushed as any movement is.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'stock_movement'"), 4);
  EXPECT_EQ(stock(main_warehouse(), item), 0);
  EXPECT_EQ(stock(depot, item), 2);

  // The cost changed since: the goods come back at what they left at, each to its warehouse.
  exec_sql(app, fmt::format("UPDATE items SET purchase_cost = 700 WHERE id = {}", item));
  exec_sql(app, fmt::format("UPDATE stock_items SET average_cost = 720 WHERE item_id = {}", item));
  app.ok("cancel_document", {{"id", id}, {"reason", "Erreur"}});
  EXPECT_THAT(sql_rows(app,
                       "SELECT m.reference, m.movement_type, m.warehouse_id, m.movement_date, l.quantity, l.unit_cost"
                       " FROM stock_movements m JOIN stock_movement_lines l ON l.movement_id = m.id"
                       " WHERE m.reference LIKE 'ANN-%' ORDER BY m.id"),
              ::testing::ElementsAre(fmt::format("ANN-FAC000001|entry|{}|{}|3|580", main_warehouse(), today),
                                     fmt::format("ANN-FAC000001-2|entry|{}|{}|3|610.5", depot, today)));
  EXPECT_EQ(stock(main_warehouse(), item), 3);
  EXPECT_EQ(stock(depot, item), 5);

  // A second sale from one warehouse: the movements replay to the stock of every warehouse.
  create(input("invoice", "sent", lines(4)));
  const std::vector<std::string> replayed = sql_rows(
      app,
      "SELECT m.warehouse_id, l.item_id, SUM(CASE WHEN m.movement_type = 'entry' THEN l.quantity ELSE -l.quantity END)"
      " FROM stock_movements m JOIN stock_movement_lines l ON l.movement_id = m.id WHERE m.status = 'validated'"
      " GROUP BY m.warehouse_id, l.item_id ORDER BY m.warehouse_id");
  EXPECT_EQ(replayed, sql_rows(app, "SELECT warehouse_id, item_id, quantity FROM stock_items WHERE quantity <> 0 OR"
                                    " warehouse_id IN (SELECT warehouse_id FROM stock_movements) ORDER BY warehouse_id"));
}

TEST_F(InvoiceIssueTest, AnInvoiceIssuedBeforeItsExitsWereWrittenIsGivenBackAsBefore) {
  const int64_t depot = add_warehouse("DEPOT");
  set_stock(main_warehouse(), item, 0);
  set_stock(depot, item, 4);
  const int64_t id = create(input("invoice", "sent", lines(4)));
  // What an earlier release left: the stock taken, no exit movement.
  exec_sql(app, fmt::format("DELETE FROM stock_movements WHERE source_type = 'invoice' AND source_id = {}", id));
  app.ok("cancel_document", {{"id", id}, {"reason", "Erreur"}});
  EXPECT_EQ(stock(main_warehouse(), item), 4);
  EXPECT_EQ(stock(depot, item), 0);
  EXPECT_EQ(sql_text(app, "SELECT reference || '|' || movement_date FROM stock_movements WHERE movement_type = 'entry'"),
            "ANN-FAC000001|" + today);
}

TEST_F(InvoiceIssueTest, ADeliveredNoteWhoseInvoiceIsCancelledIsBilledAgain) {
  const Json note_input = {{"clientId", client},
                           {"issueDate", "2026-03-05"},
                           {"status", "delivered"},
                           {"notes", nullptr},
                           {"lines", Json::array({{{"position", 0},
                                                   {"designation", "Batterie 70Ah"},
                                                   {"quantity", 3},
                                                   {"itemId", item}}})}};
  const int64_t note = app.ok("create_delivery_note", {{"input", note_input}}).get<int64_t>();
  EXPECT_EQ(stock(main_warehouse(), item), 7);
  const int64_t first = app.ok("convert_delivery_note_to_invoice", {{"deliveryNoteId", note}});
  EXPECT_EQ(app.error("convert_delivery_note_to_invoice", {{"deliveryNoteId", note}}),
            "Ce bon de livraison est déjà converti en facture.");
  app.ok("cancel_document", {{"id", first}, {"reason", "Mauvais prix"}});
  Json n = app.ok("get_delivery_note", {{"id", note}});
  EXPECT_TRUE(n["convertedTo"].is_null());
  EXPECT_EQ(n["status"], "delivered");
  // The goods stay with the client: the note took them, neither invoice gives or takes any.
  EXPECT_EQ(stock(main_warehouse(), item), 7);
  const int64_t second = app.ok("convert_delivery_note_to_invoice", {{"deliveryNoteId", note}});
  EXPECT_NE(second, first);
  EXPECT_EQ(app.ok("get_delivery_note", {{"id", note}})["convertedTo"], second);
  EXPECT_EQ(stock(main_warehouse(), item), 7);
  EXPECT_EQ(balance("411000"), "3570.00");
}

TEST_F(InvoiceIssueTest, AForeignCurrencyInvoiceIsIssuedWithItsRateAndPostsDinars) {
  Json in = input("invoice", "sent", lines());
  in["currencyCode"] = "EUR";
  EXPECT_EQ(app.error("create_document", {{"input", in}}),
            "Le taux de change en dinars est obligatoire pour émettre une facture en EUR.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
  for (double bad : {0.0, -3.0, 2e12}) {
    EXPECT_EQ(app.error("create_document", {{"input", in}, {"exchangeRate", bad}}),
              "Taux de change invalide : exchangeRate");
  }
  // 2 × 10.00 EUR at 19 %: 20.00 + 3.80 = 23.80 EUR, at 146.3317 DZD.
  in["lines"] = Json::array({line("Batterie 70Ah", 2, 10, 19, item)});
  const int64_t id = app.ok("create_document", {{"input", in}, {"exchangeRate", 146.3317}}).get<int64_t>();
  Json d = doc(id);
  EXPECT_EQ(d["totalTtc"], 23.8);
  EXPECT_EQ(d["exchangeRate"], 146.3317);
  EXPECT_EQ(sql_rows(app, fmt::format("SELECT a.code, l.debit, l.credit FROM journal_lines l JOIN accounts a"
                                      " ON a.id = l.account_id JOIN journal_entries e ON e.id = l.entry_id"
                                      " WHERE e.source_type = 'invoice' AND e.source_id = {} ORDER BY l.id",
                                      id)),
            (std::vector<std::string>{"411000|3482.69|0", "700000|0|2926.63", "445700|0|556.06"}));
  // Paid in three parts of the invoice's currency, it leaves nothing on the receivable.
  for (double part : {7.93, 7.93, 7.94}) {  // 1160.41 DZD each at the rate
    pay_in_euros(id, part, "2026-03-06");
  }
  EXPECT_EQ(doc(id)["status"], "paid");
  EXPECT_EQ(balance("411000"), "0.00");
  EXPECT_EQ(balance("512000"), "3482.69");
  EXPECT_EQ(sql_rows(app, "SELECT e.total_debit FROM payments p JOIN journal_entries e ON e.id = p.journal_entry_id"
                          " ORDER BY p.id"),
            (std::vector<std::string>{"1160.41", "1160.41", "1161.87"}));
  // The dashboard counts its dinars beside a dinar invoice.
  create(input("invoice", "sent", lines(1)));
  const Json stats = app.ok("get_dashboard_stats", Json::object());
  EXPECT_NEAR(stats["totalRevenue"].get<double>(), 2926.63 + 1000, 1e-6);  // HT
  EXPECT_NEAR(stats["totalRevenueTtc"].get<double>(), 3482.69 + 1190, 1e-6);
}

// 13.35 EUR at 146.5 is 1,955.775 DZD exactly, which the binary product puts a hair below: the
// posting, the payment that settles the invoice and the dashboard all read 1,955.78. An invoice an
// earlier release posted at 1,955.77 keeps it, on the dashboard too.
TEST_F(InvoiceIssueTest, AForeignInvoicesDinarsAreTheDecimalProductEverywhere) {
  test::ClockAt clock{2026, 3, 20};
  Json in = input("invoice", "sent", Json::array({line("Joint de culasse", 1, 13.35, 0)}));
  in["currencyCode"] = "EUR";
  const int64_t id = app.ok("create_document", {{"input", in}, {"exchangeRate", 146.5}}).get<int64_t>();
  EXPECT_EQ(sql_rows(app, fmt::format("SELECT a.code, l.debit, l.credit FROM journal_lines l JOIN accounts a"
                                      " ON a.id = l.account_id JOIN journal_entries e ON e.id = l.entry_id"
                                      " WHERE e.source_type = 'invoice' AND e.source_id = {} ORDER BY l.id",
                                      id)),
            (std::vector<std::string>{"411000|1955.78|0", "700000|0|1955.78"}));
  Json stats = app.ok("get_dashboard_stats", Json::object());
  EXPECT_NEAR(stats["totalRevenue"].get<double>(), 1955.78, 1e-9);
  EXPECT_NEAR(stats["totalRevenueTtc"].get<double>(), 1955.78, 1e-9);

  for (double part : {5.0, 8.35}) {
    pay_in_euros(id, part, "2026-03-20");
  }
  EXPECT_EQ(sql_rows(app, "SELECT e.total_debit FROM payments p JOIN journal_entries e ON e.id = p.journal_entry_id"
                          " ORDER BY p.id"),
            (std::vector<std::string>{"732.5", "1223.28"}));
  EXPECT_EQ(doc(id)["status"], "paid");
  EXPECT_EQ(balance("411000"), "0.00");

  // Posted by an earlier release from the binary product: the dashboard reads what was posted.
  const int64_t earlier = app.ok("create_document", {{"input", in}, {"exchangeRate", 146.5}}).get<int64_t>();
  exec_sql(app, fmt::format("UPDATE journal_lines SET debit = CASE WHEN debit > 0 THEN 1955.77 ELSE 0 END, credit = "
                            "CASE WHEN credit > 0 THEN 1955.77 ELSE 0 END WHERE entry_id = (SELECT id FROM "
                            "journal_entries WHERE source_type = 'invoice' AND source_id = {0});"
                            "UPDATE journal_entries SET total_debit = 1955.77, total_credit = 1955.77 WHERE "
                            "source_type = 'invoice' AND source_id = {0}",
                            earlier));
  stats = app.ok("get_dashboard_stats", Json::object());
  EXPECT_NEAR(stats["totalRevenue"].get<double>(), 1955.78 + 1955.77, 1e-9);
  EXPECT_NEAR(stats["totalRevenueTtc"].get<double>(), 1955.78 + 1955.77, 1e-9);
}

TEST_F(InvoiceIssueTest, RatesAreKeptOnForeignDocumentsOnlyAndOldOnesStayReadable) {
  // A dinar document keeps no rate, whatever the form sent.
  const int64_t dinar =
      app.ok("create_document", {{"input", input("invoice", "sent", lines(1))}, {"exchangeRate", 3}}).get<int64_t>();
  EXPECT_TRUE(doc(dinar)["exchangeRate"].is_null());
  EXPECT_EQ(entry(dinar), "FAC000001|2026-03-05|1190.00");
  // A quote in euros may wait for its rate; its conversion may not.
  Json quote = input("quote", "accepted", Json::array({line("Batterie 70Ah", 1, 10, 0, item)}));
  quote["currencyCode"] = "EUR";
  const int64_t without = create(quote);
  EXPECT_EQ(app.error("convert_quote_to_invoice", {{"quoteId", without}}),
            "Le taux de change en dinars est obligatoire pour émettre une facture en EUR.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE doc_type = 'invoice'"), 1);
  const int64_t rated = app.ok("create_document", {{"input", quote}, {"exchangeRate", 150}}).get<int64_t>();
  const int64_t invoice = app.ok("convert_quote_to_invoice", {{"quoteId", rated}});
  EXPECT_EQ(doc(invoice)["exchangeRate"], 150.0);
  EXPECT_EQ(entry(invoice), fmt::format("FAC000002|{}|1500.00", today));
  // An invoice in euros stored without a rate by an earlier release reads and moves on as before.
  exec_sql(app, fmt::format("UPDATE documents SET exchange_rate = NULL WHERE id = {}", invoice));
  EXPECT_EQ(set_status(invoice, "overdue"), "ok");
  EXPECT_TRUE(doc(invoice)["exchangeRate"].is_null());
}

}  // namespace
}  // namespace orv
