// Quotes and invoices through the command table: numbering, saving, reading, validation and the
// decoding of the forms' records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "sales/document_work.h"
#include "sales_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_int;
using test::sql_rows;
using test::sql_text;

// The tests drive the command table through the fixture's `app` and write rows by plain SQL where
// a state is wanted that the forms would not produce, such as a lowered counter or a text
// quantity. `client` is the base's customer, Nadia Benali in the expected records, and documents
// built by `input` carry the date 2026-03-05 unless a test changes it.
class DocumentsTest : public test::SalesTest {
 protected:
  // One valid line, wrapped in an array because `input` takes the document's lines that way. Its
  // amounts are 2 × 10 = 20.00 HT, 3.80 VAT and 23.80 TTC.
  Json one_line() { return Json::array({line("Filtre à huile", 2, 10, 19)}); }
  // Rows any save writes: documents, lines, counters' sum and the outbox.
  std::string footprint() {
    // Two footprints taken around a refused call must be equal. The counters' sum is part of it
    // because a number taken and not given back leaves no row behind, yet would leave a gap in the
    // series.
    return fmt::format("{}|{}|{}|{}", count("SELECT COUNT(*) FROM documents"),
                       count("SELECT COUNT(*) FROM document_lines"),
                       count("SELECT SUM(next_seq) FROM document_counters"), count("SELECT COUNT(*) FROM sync_queue"));
  }
};

// The draft invoice made between the two quotes does not move the quotes' sequence. It does not
// use up an invoice number either: the first invoice created as sent is still FAC000001.
TEST_F(DocumentsTest, QuotesAndInvoicesAreNumberedApartFromOne) {
  const int64_t q1 = create(input("quote", "draft", one_line()));
  const int64_t i1 = create(input("invoice", "draft", one_line()));
  const int64_t q2 = create(input("quote", "sent", one_line()));
  EXPECT_EQ(app.ok("get_document", {{"id", q1}})["number"], "DEV000001");
  // A draft invoice carries a provisional reference; the FAC series numbers issued invoices.
  EXPECT_EQ(app.ok("get_document", {{"id", i1}})["number"], "BROU-000001");
  EXPECT_EQ(app.ok("get_document", {{"id", q2}})["number"], "DEV000002");
  EXPECT_EQ(app.ok("get_document", {{"id", create(input("invoice", "sent", one_line()))}})["number"], "FAC000001");

  // The six digits are a least width, not a limit: 1000000 is written whole, with seven.
  // `next_seq` holds the number to give next, so once FAC1000000 is taken the counter stands at
  // 1000001.
  exec_sql(app, "UPDATE document_counters SET next_seq = 1000000 WHERE doc_type = 'invoice'");
  const int64_t big = create(input("invoice", "sent", one_line()));
  EXPECT_EQ(app.ok("get_document", {{"id", big}})["number"], "FAC1000000");
  EXPECT_EQ(count("SELECT next_seq FROM document_counters WHERE doc_type = 'invoice'"), 1000001);
}

// The numbering function is called directly because `create_document` refuses such a type earlier,
// with another message. The type is matched exactly: a capital, a leading space or an empty text
// is unknown, and the refusal quotes the text as received.
TEST_F(DocumentsTest, NumberingRefusesOtherTypesBeforeReading) {
  test::with_conn(app, [](db::Connection& conn) {
    for (std::string_view type : {"delivery", "Invoice", " quote", ""}) {
      auto n = next_document_number(conn, type);
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error(), fmt::format("Type de document inconnu : {}", type));
    }
  });
}

// A counter gone missing starts again after the numbers the file holds, and one that would give a
// stored number (lowered by hand here) skips to the number after the highest stored one: no
// creation ever fails on the number.
TEST_F(DocumentsTest, ACounterMissingOrBehindTheStoredNumbersGoesOnAfterThem) {
  // These take DEV000001 and DEV000002. With the counter's row gone, the next creation has to find
  // 2 as the highest stored number, give 3 and write the row again at 4.
  create(input("quote", "sent", one_line()));
  create(input("quote", "sent", one_line()));
  exec_sql(app, "DELETE FROM document_counters WHERE doc_type = 'quote'");
  EXPECT_EQ(app.ok("get_document", {{"id", create(input("quote", "sent", one_line()))}})["number"], "DEV000003");
  EXPECT_EQ(count("SELECT next_seq FROM document_counters WHERE doc_type = 'quote'"), 4);

  create(input("invoice", "sent", one_line()));
  create(input("invoice", "sent", one_line()));
  // A next number of 1 would give FAC000001, which is stored, and so is FAC000002. The preview in
  // `get_numbering_series` has to make the same skip as the creation, or the screen would announce
  // a number that is not the one given. Asking for it takes nothing: the creation after it still
  // receives FAC000003.
  exec_sql(app, "UPDATE document_counters SET next_seq = 1 WHERE doc_type = 'invoice'");
  EXPECT_EQ(app.ok("get_numbering_series")["nextInvoice"], "FAC000003");
  EXPECT_EQ(app.ok("get_document", {{"id", create(input("invoice", "sent", one_line()))}})["number"], "FAC000003");
  // An added computer's series alike.
  exec_sql(app, "INSERT INTO app_settings(key, value) VALUES('numbering_series', 'B');"
                "UPDATE documents SET number = 'FAC-B000001' WHERE number = 'FAC000001'");
  // The highest number is looked for within the computer's own series. FAC-B000001 is stored, so
  // the next is FAC-B000002, and the higher FAC000003 of the series without a letter does not
  // count.
  EXPECT_EQ(app.ok("get_document", {{"id", create(input("invoice", "sent", one_line()))}})["number"], "FAC-B000002");
}

TEST_F(DocumentsTest, AFailedCreationLeavesNothingAndTheNumberIsGivenAgain) {
  create(input("invoice", "draft", one_line()));
  const std::string before = footprint();
  // The first line is good and the second names a product that does not exist, so the failure
  // comes from the foreign key while lines are being inserted. By then the work has begun, and
  // going back to the earlier footprint takes a rollback of the whole creation, not just a check
  // made beforehand.
  Json lines = Json::array({line("Bougie", 1, 5, 19), line("Inconnu", 1, 5, 19, 99999)});
  EXPECT_EQ(app.error("create_document", {{"input", input("invoice", "draft", lines)}}),
            "Insertion ligne : FOREIGN KEY constraint failed");
  EXPECT_EQ(footprint(), before);
  // The first draft took BROU-000001. The failed one must not keep 2, so this draft is BROU-000002
  // and not BROU-000003.
  const int64_t next = create(input("invoice", "draft", one_line()));
  EXPECT_EQ(app.ok("get_document", {{"id", next}})["number"], "BROU-000002");
}

TEST_F(DocumentsTest, ADocumentReadsWithItsKeysInOrderAndItsAmounts) {
  exec_sql(app, fmt::format("UPDATE clients SET company_name = 'Auto Pièces Oran', nif = 'NIF1', email = 'n@x.dz'"
                            " WHERE id = {}",
                            client));
  const int64_t item = add_product("Plaquettes");
  // The amounts are chosen to need rounding. 3 × 0.333 = 0.999 becomes 1.00, with 0.19 VAT, so
  // 1.19 TTC; 0.125 becomes 0.13, with 0.13 VAT at 100 %, so 0.26 TTC. The document's totals are
  // the sums of these cents: 1.13, 0.32 and 1.45. The spaces around the first designation must
  // come back as typed.
  Json in =
      input("invoice", "draft",
            Json::array({line("  Plaquettes avant  ", 3, 0.333, 19, item), line("Main d'oeuvre", 1, 0.125, 100)}));
  // The positions go against the order in which the lines are sent, so the labour line, at 2, must
  // be read before the pads, at 5.
  in["lines"][0]["position"] = 5;
  in["lines"][1]["position"] = 2;
  in["dueDate"] = "2026-04-05";
  in["notes"] = "Livraison rapide";
  const int64_t id = create(in);
  Json d = app.ok("get_document", {{"id", id}});
  // The keys are expected in the record's own order, which is not alphabetical, so `Json` has to
  // keep the order of insertion. They are listed before `createdAt` is taken out for the
  // comparison below.
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "docType", "number", "clientId", "currencyCode", "currencySymbol",
                                           "clientName", "clientCompanyName", "clientAddress", "clientPhone",
                                           "clientEmail", "clientNif", "clientNis", "clientAi", "clientRc", "issueDate",
                                           "dueDate", "status", "subtotalHt", "taxTotal", "totalTtc", "notes",
                                           "cancellationReason", "isRemote", "convertedTo", "createdAt", "lines",
                                           "exchangeRate", "issuedCompany"));
  // The creation time comes from the clock and cannot be written in the expected text. It is
  // removed from the record and checked at the end by its length alone, the 19 characters of
  // "YYYY-MM-DD HH:MM:SS".
  const std::string created = d["createdAt"];
  d.erase("createdAt");
  const int64_t l1 = d["lines"][0]["id"], l2 = d["lines"][1]["id"];
  // The comparison is on the text, so the form of the numbers counts as well: a whole quantity is
  // written 3.0, not 3. Doubled braces in the pattern are fmt's way of writing a single one.
  EXPECT_EQ(dump_json(d),
            fmt::format(R"({{"id":{0},"docType":"invoice","number":"BROU-000001","clientId":{1},"currencyCode":"DZD",)"
                        R"("currencySymbol":"DA","clientName":"Nadia Benali","clientCompanyName":"Auto Pièces Oran",)"
                        R"("clientAddress":"Oran","clientPhone":"0550 12 34 56","clientEmail":"n@x.dz",)"
                        R"("clientNif":"NIF1","clientNis":null,"clientAi":null,"clientRc":null,)"
                        R"("issueDate":"2026-03-05","dueDate":"2026-04-05","status":"draft","subtotalHt":1.13,)"
                        R"("taxTotal":0.32,"totalTtc":1.45,"notes":"Livraison rapide","cancellationReason":null,)"
                        R"("isRemote":false,"convertedTo":null,"lines":[)"
                        R"({{"id":{2},"documentId":{0},"itemId":null,"variantId":null,"sku":null,"position":2,)"
                        R"("designation":"Main d'oeuvre","quantity":1.0,"unitPriceHt":0.125,"taxRate":100.0,)"
                        R"("lineTotalHt":0.13,"lineTotalTtc":0.26}},)"
                        R"({{"id":{3},"documentId":{0},"itemId":{4},"variantId":null,"sku":null,"position":5,)"
                        R"("designation":"  Plaquettes avant  ","quantity":3.0,"unitPriceHt":0.333,"taxRate":19.0,)"
                        R"("lineTotalHt":1.0,"lineTotalTtc":1.19}}],"exchangeRate":null,"issuedCompany":null}})",
                        id, client, l1, l2, item));
  EXPECT_EQ(created.size(), 19u);
}

TEST_F(DocumentsTest, PositionsCurrencyAndRemoteNotes) {
  // The first two lines keep the position `line` gives them and are stored at their places, 0 and
  // 1. The last two are set to 5 and 3, are stored as such and set the reading order, so d comes
  // before c.
  Json in = input("quote", "draft",
                  Json::array({line("a", 1, 1, 0), line("b", 1, 1, 0), line("c", 1, 1, 0), line("d", 1, 1, 0)}));
  in["lines"][2]["position"] = 5;
  in["lines"][3]["position"] = 3;
  in["currencyCode"] = "EUR";
  const int64_t id = create(in);
  Json d = app.ok("get_document", {{"id", id}});
  std::vector<std::string> order;
  for (const Json& l : d["lines"])
    order.push_back(fmt::format("{}{}", l["designation"].get<std::string>(), l["position"].get<int64_t>()));
  EXPECT_THAT(order, ::testing::ElementsAre("a0", "b1", "d3", "c5"));
  EXPECT_EQ(d["currencyCode"], "EUR");
  EXPECT_EQ(d["currencySymbol"], "€");
  // A code that is not known does not fail the read: the symbol falls back to the dinar's. The
  // code is written by SQL, on a document that answered with the euro sign just before.
  exec_sql(app, fmt::format("UPDATE documents SET currency_code = 'XYZ' WHERE id = {}", id));
  EXPECT_EQ(app.ok("get_document", {{"id", id}})["currencySymbol"], "DA");

  // A document is remote when its notes begin with one exact prefix, its closing space included.
  // The prefix alone is enough, but without that space, in another case or after a leading space
  // it does not count, and null notes are not remote.
  struct Case {
    Json notes;
    bool remote;
  };
  const Case cases[] = {{"Commande Miravex MX-1042", true}, {"Commande Miravex ", true},
                        {"Commande Miravex", false},        {"commande Miravex MX-1", false},
                        {" Commande Miravex MX-1", false},  {nullptr, false}};
  for (const Case& c : cases) {
    // The handle on the connection lives for one turn of the loop, and both the update and
    // `load_document` use the connection it holds. An empty optional is bound as NULL, which gives
    // the case of a document without notes.
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->run("UPDATE documents SET notes = ?1 WHERE id = ?2",
                             c.notes.is_null() ? std::optional<std::string>() : c.notes.get<std::string>(), id));
    auto doc = load_document(**conn, id);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->is_remote, c.remote) << dump_json(c.notes);
  }
}

TEST_F(DocumentsTest, DegradedRowsAndDamagedLines) {
  const int64_t id = create(input("quote", "draft", one_line()));
  // A client row gone (foreign keys off for the damage) leaves its fields null.
  exec_sql(app, fmt::format("PRAGMA foreign_keys = OFF; UPDATE documents SET client_id = 9999, converted_to = 'x'"
                            " WHERE id = {}; PRAGMA foreign_keys = ON;",
                            id));
  Json d = app.ok("get_document", {{"id", id}});
  EXPECT_TRUE(d["clientName"].is_null());
  EXPECT_TRUE(d["clientPhone"].is_null());
  // `converted_to` holds the text 'x' here, which is no id. It reads as null and lets the document
  // open, unlike the damaged quantity below, which fails the read.
  EXPECT_TRUE(d["convertedTo"].is_null());
  EXPECT_EQ(d["clientId"], 9999);

  // Lines that cannot be read fail the read: shown empty, a save would erase them.
  exec_sql(app, fmt::format("UPDATE document_lines SET quantity = 'beaucoup' WHERE document_id = {}", id));
  EXPECT_EQ(app.error("get_document", {{"id", id}}),
            fmt::format("Document introuvable ({}) : Invalid column type Text at index: 7, name: quantity", id));
  // One document with a damaged line fails the list of its whole type. The error is the same as
  // for the single read, behind the list's own prefix; its column index counts from zero.
  EXPECT_EQ(app.error("list_documents", {{"docType", "quote"}}),
            "Lecture documents : Invalid column type Text at index: 7, name: quantity");
  EXPECT_EQ(app.error("get_document", {{"id", 424242}}), "Document introuvable (424242) : Query returned no rows");
}

TEST_F(DocumentsTest, ListIsNewestFirstByType) {
  // The oldest date is created first, and the two other invoices share 2026-03-05. The date comes
  // first in the order, then the higher id, which gives second, first, older.
  Json a = input("invoice", "draft", one_line());
  a["issueDate"] = "2026-03-04";
  const int64_t older = create(a);
  const int64_t first = create(input("invoice", "draft", one_line()));
  const int64_t second = create(input("invoice", "draft", one_line()));
  create(input("quote", "draft", one_line()));
  std::vector<int64_t> ids;
  for (const Json& d : app.ok("list_documents", {{"docType", "invoice"}})) ids.push_back(d["id"]);
  EXPECT_THAT(ids, ::testing::ElementsAre(second, first, older));
  EXPECT_EQ(app.ok("list_documents", {{"docType", "quote"}}).size(), 1u);
  // Reading is more lenient than creating: a type that does not exist answers an empty list, where
  // `create_document` refuses it.
  EXPECT_EQ(app.ok("list_documents", {{"docType", "delivery"}}), Json::array());
  EXPECT_EQ(app.ok("get_document", {{"id", first}}), app.ok("list_documents", {{"docType", "invoice"}})[1]);
}

// The list reads lines and reasons for all its documents at once; each entry must still be, byte
// for byte, what reading that document alone answers.
TEST_F(DocumentsTest, ListEntriesAreTheDocumentsReadOneByOne) {
  const Json three =
      Json::array({line("Plaquettes", 1, 50, 19), line("Disque", 2, 80, 9), line("Main d’œuvre", 1, 30, 0)});
  std::vector<int64_t> invoices;
  // The dates come out as 07, 03, 05 and 05, so neither the creation order nor its reverse is the
  // list's order. The last two invoices share a date and are ordered by id, the later one first.
  for (int i = 0; i < 4; ++i) {
    Json in = input("invoice", "draft", i == 2 ? one_line() : three);
    in["issueDate"] = fmt::format("2026-03-0{}", i % 2 == 0 ? 7 - i : 2 + i);
    invoices.push_back(create(in));
    create(input("quote", "draft", three));  // interleaved ids of the other type
  }
  // Positions written against the id order, a document left without lines, and two reasons on one
  // invoice of which the later counts; another invoice's reason must not leak to its neighbours.
  exec_sql(app, fmt::format("UPDATE document_lines SET position = 10 - position WHERE document_id = {}", invoices[0]));
  exec_sql(app, fmt::format("DELETE FROM document_lines WHERE document_id = {}", invoices[1]));
  exec_sql(app, fmt::format("INSERT INTO document_cancellations (document_id, document_number, previous_status, reason)"
                            " VALUES ({0}, 'F', 'sent', 'Doublon'), ({1}, 'F', 'sent', 'Erreur « client »'),"
                            " ({0}, 'F', 'sent', 'Remise oubliée')",
                            invoices[3], invoices[2]));
  // Gives the raw text of a command's answer, so that key order and number form are compared too.
  // The answer is `{"ok":` + value + `}`: six characters are cut in front and one behind, hence
  // the size less 7.
  auto text = [&](std::string_view name, const Json& args) {
    const std::string answer = run_call_text(app.state(), name, &args);
    EXPECT_TRUE(answer.starts_with("{\"ok\":")) << answer;
    return answer.substr(6, answer.size() - 7);
  };
  // The expected list is put together from single reads, in the order the list itself gives. This
  // comparison therefore proves the content of the entries and not their order, which the dates
  // check further down.
  std::vector<std::string> one_by_one;
  for (const Json& d : app.ok("list_documents", {{"docType", "invoice"}})) {
    one_by_one.push_back(text("get_document", {{"id", d["id"]}}));
  }
  ASSERT_EQ(one_by_one.size(), invoices.size());
  const std::string expected = "[" + fmt::format("{}", fmt::join(one_by_one, ",")) + "]";
  EXPECT_EQ(text("list_documents", {{"docType", "invoice"}}), expected);
  // A shorter list in between leaves nothing of itself in the next long one.
  EXPECT_EQ(app.ok("list_documents", {{"docType", "quote"}}).size(), 4u);
  EXPECT_EQ(text("list_documents", {{"docType", "invoice"}}), expected);

  Json listed = Json::parse(expected);
  std::vector<std::string> dates;
  for (const Json& d : listed) dates.push_back(d["issueDate"]);
  EXPECT_THAT(dates, ::testing::ElementsAre("2026-03-07", "2026-03-05", "2026-03-05", "2026-03-03"));
  auto listed_one = [&](int64_t id) {
    for (const Json& d : listed) {
      if (d["id"] == id) return d;
    }
    return Json();
  };
  EXPECT_EQ(listed_one(invoices[0])["lines"].size(), 3u);
  // The three lines stood at 0, 1 and 2 and were moved to 10, 9 and 8, so the last one entered now
  // reads first.
  EXPECT_EQ(listed_one(invoices[0])["lines"][0]["designation"], "Main d’œuvre");
  EXPECT_EQ(listed_one(invoices[1])["lines"], Json::array());
  EXPECT_EQ(listed_one(invoices[2])["cancellationReason"], "Erreur « client »");
  EXPECT_EQ(listed_one(invoices[3])["cancellationReason"], "Remise oubliée");
  EXPECT_TRUE(listed_one(invoices[0])["cancellationReason"].is_null());
}

TEST_F(DocumentsTest, ValidationRefusesInOrderAndWritesNothing) {
  // Three clients that exist as rows but cannot be chosen: one archived, one merged into another,
  // one marked as system. They must be refused with the same words as an id that is not there at
  // all.
  const int64_t archived = add_client("Archivé");
  const int64_t merged = add_client("Fusionné");
  const int64_t system = add_client("Système");
  exec_sql(app, fmt::format("UPDATE clients SET archived_at = datetime('now') WHERE id = {};"
                            "UPDATE clients SET merged_into_id = {} WHERE id = {};"
                            "UPDATE clients SET is_system = 1 WHERE id = {};",
                            archived, client, merged, system));
  const int64_t item = add_product("Amortisseur");
  const int64_t other = add_product("Rotule");
  // The ids are fixed so that the cases can name them: 501 is an active variant of `item`, 502 an
  // inactive one, and 503 belongs to the other product.
  exec_sql(app, fmt::format("INSERT INTO item_variants (id, item_id, sku, active) VALUES (501, {0}, 'AM-G', 1),"
                            " (502, {0}, 'AM-D', 0), (503, {1}, 'RO-1', 1)",
                            item, other));
  // Each case starts from a fresh draft invoice that would pass, with a product on its line so
  // that the variant checks can be reached. A case that breaks two things at once shows which
  // check speaks first.
  auto with = [&](auto change) {
    Json in = input("invoice", "draft", Json::array({line("Pièce", 1, 10, 19, item)}));
    change(in);
    return in;
  };
  struct Case {
    Json in;
    std::string text;
  };
  const Case cases[] = {
      {with([](Json& j) { j["docType"] = "Invoice"; }), "Type de document invalide."},
      {with([](Json& j) { j["docType"] = "delivery"; }), "Type de document invalide."},
      {with([](Json& j) { j["status"] = "accepted"; }), "Statut de document invalide."},
      {with([](Json& j) {
         // "paid" is not a status a quote can have, so this stops at the status check. On an
         // invoice the same word is a known status and gets the message about payments instead.
         j["docType"] = "quote";
         j["status"] = "paid";
       }),
       "Statut de document invalide."},
      {with([](Json& j) { j["status"] = "Sent"; }), "Statut de document invalide."},
      // Only a payment makes an invoice paid; no document is dated ahead of today, a quote included.
      {with([](Json& j) { j["status"] = "paid"; }), "Enregistrez un paiement pour marquer ce document payé."},
      {with([](Json& j) { j["issueDate"] = "2099-01-01"; }),
       "La date d'émission ne peut pas être postérieure à aujourd'hui."},
      {with([](Json& j) {
         j["docType"] = "quote";
         j["issueDate"] = "2099-01-01";
       }),
       "La date d'émission ne peut pas être postérieure à aujourd'hui."},
      {with([&](Json& j) {
         // The empty lines are a second fault: the client is checked before the lines.
         j["clientId"] = archived;
         j["lines"] = Json::array();
       }),
       "Le client sélectionné n'existe pas."},
      {with([&](Json& j) { j["clientId"] = merged; }), "Le client sélectionné n'existe pas."},
      {with([&](Json& j) { j["clientId"] = system; }), "Le client sélectionné n'existe pas."},
      {with([](Json& j) { j["clientId"] = 777; }), "Le client sélectionné n'existe pas."},
      {with([](Json& j) { j["lines"] = Json::array(); }), "Un document doit contenir au moins une ligne."},
      {with([](Json& j) {
         // A no-break space counts as blank, like the space and the tab. The zero quantity beside
         // it shows that the designation is checked before the quantity.
         j["lines"][0]["designation"] = " \u00a0\t";
         j["lines"][0]["quantity"] = 0;
       }),
       "Chaque ligne doit avoir une désignation."},
      {with([](Json& j) { j["lines"][0]["quantity"] = 0; }), "La quantité doit être supérieure à zéro."},
      {with([](Json& j) { j["lines"][0]["unitPriceHt"] = -0.01; }), "Le prix unitaire ne peut pas être négatif."},
      {with([](Json& j) { j["lines"][0]["taxRate"] = 100.5; }), "Le taux TVA doit être compris entre 0 et 100 %."},
      {with([](Json& j) { j["lines"][0]["taxRate"] = -1; }), "Le taux TVA doit être compris entre 0 et 100 %."},
      {with([](Json& j) {
         // Each value is finite, but their product, 1e400, is beyond a double and becomes
         // infinity. The check has to look at the computed amounts and not just at the fields.
         j["lines"][0]["quantity"] = 1e200;
         j["lines"][0]["unitPriceHt"] = 1e200;
       }),
       "Les montants de la ligne sont trop grands ou invalides."},
      {with([](Json& j) {
         j["lines"][0].erase("itemId");
         j["lines"][0]["variantId"] = 501;
       }),
       "Une variante doit être rattachée à un produit."},
      {with([](Json& j) { j["lines"][0]["variantId"] = 503; }),
       "La variante sélectionnée n'existe pas pour ce produit."},
      {with([](Json& j) { j["lines"][0]["variantId"] = 9; }), "La variante sélectionnée n'existe pas pour ce produit."},
      {with([](Json& j) { j["lines"][0]["variantId"] = 502; }), "La variante sélectionnée est inactive."},
      {with([](Json& j) {
         // The SKU is compared with case: the variant's is AM-G, and "am-g" is refused.
         j["lines"][0]["variantId"] = 501;
         j["lines"][0]["sku"] = "am-g";
       }),
       "Le SKU de la ligne ne correspond pas à la variante."},
      // A later line is checked only once the earlier ones pass.
      {with([](Json& j) {
         // Within a line the designation is checked before the quantity. Checks run field by field
         // across the lines would report this blank designation first; run line by line, they stop
         // at the first line's quantity.
         j["lines"].push_back(line("", 1, 1, 0));
         j["lines"][0]["quantity"] = -1;
       }),
       "La quantité doit être supérieure à zéro."},
  };
  const std::string before = footprint();
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("create_document", {{"input", c.in}}), c.text) << dump_json(c.in);
  }
  EXPECT_EQ(footprint(), before);

  // What passes: price 0, rate 100, a matching SKU, a product with variants but no variant named.
  Json fine = with([](Json& j) {
    // Price 0 and rate 100 are the ends of the accepted ranges, and both are included.
    j["lines"][0]["unitPriceHt"] = 0;
    j["lines"][0]["taxRate"] = 100;
    j["lines"][0]["variantId"] = 501;
    j["lines"][0]["sku"] = "AM-G";
    j["lines"].push_back(line("Sans variante", 1, 1, 0));
  });
  fine["lines"][1]["itemId"] = item;
  create(fine);
}

TEST_F(DocumentsTest, TheIfuRegimeWantsVatAtZeroUnlessTheProductCarriesASpecialTax) {
  exec_sql(app, "UPDATE company SET fiscal_regime = 'ifu' WHERE id = 1");
  const int64_t plain = add_product("Huile");
  const int64_t taxed = add_product("Pneu");
  // Takes the first rate the file holds. With no row in `tax_rates` the subquery would give NULL,
  // and the product would be left without a special tax.
  exec_sql(app, fmt::format("UPDATE items SET special_tax_id = (SELECT MIN(id) FROM tax_rates) WHERE id = {}", taxed));
  const std::string ifu = "La TVA de base doit être à 0 % sous le régime IFU ; utilisez une taxe spéciale produit.";
  EXPECT_EQ(app.error("create_document", {{"input", input("quote", "draft", Json::array({line("Libre", 1, 10, 19)}))}}),
            ifu);
  EXPECT_EQ(app.error("create_document",
                      {{"input", input("quote", "draft", Json::array({line("Huile", 1, 10, 19, plain)}))}}),
            ifu);
  create(input("quote", "draft", Json::array({line("Libre", 1, 10, 0)})));
  const int64_t id = create(input("quote", "draft", Json::array({line("Pneu", 1, 10, 19, taxed)})));
  // The rate is kept as entered.
  EXPECT_EQ(app.ok("get_document", {{"id", id}})["lines"][0]["taxRate"], 19.0);
  // Only the exact text "ifu" is the regime.
  test::with_conn(app, [](db::Connection& conn) {
    ASSERT_TRUE(
        conn.exec("PRAGMA ignore_check_constraints = ON; UPDATE company SET fiscal_regime = 'IFU';"
                  "PRAGMA ignore_check_constraints = OFF;"));
  });
  create(input("quote", "draft", Json::array({line("Libre", 1, 10, 19)})));
  // Without a company row the regime cannot be read and the creation fails, even for a line at 0 %
  // that would pass under either regime.
  exec_sql(app, "DELETE FROM company");
  EXPECT_EQ(app.error("create_document", {{"input", input("quote", "draft", Json::array({line("Libre", 1, 10, 0)}))}}),
            "Lecture régime fiscal : Query returned no rows");
}

TEST_F(DocumentsTest, UpdateRewritesADraftOnly) {
  const int64_t id = create(input("quote", "draft", one_line()));
  const int64_t old_line = app.ok("get_document", {{"id", id}})["lines"][0]["id"];
  // 4 × 2.5 = 10.00 with 0.90 VAT, and 3.00 with 0.27, give the 13.00, 1.17 and 14.17 expected
  // below. The update also moves the quote to "accepted", which locks it: the same call made again
  // is refused.
  Json in = input("quote", "accepted", Json::array({line("Courroie", 4, 2.5, 9), line("Galet", 1, 3, 9)}));
  in["notes"] = "Remise négociée";
  in["issueDate"] = "2026-03-09";
  EXPECT_TRUE(app.ok("update_document", {{"id", id}, {"input", in}}).is_null());
  Json d = app.ok("get_document", {{"id", id}});
  EXPECT_EQ(d["number"], "DEV000001");
  EXPECT_EQ(d["status"], "accepted");
  EXPECT_EQ(d["subtotalHt"], 13.0);
  EXPECT_EQ(d["taxTotal"], 1.17);
  EXPECT_EQ(d["totalTtc"], 14.17);
  EXPECT_EQ(d["lines"].size(), 2u);
  // A save does not edit the stored lines but replaces them: the new rows have higher ids and the
  // old one is gone, as the count of 2 shows. A line id kept from before a save no longer leads to
  // a line.
  EXPECT_GT(d["lines"][0]["id"].get<int64_t>(), old_line);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_lines"), 2);

  EXPECT_EQ(app.error("update_document", {{"id", id}, {"input", in}}),
            "Ce document est verrouillé et ne peut plus être modifié.");
  EXPECT_EQ(app.error("update_document", {{"id", 999}, {"input", in}}),
            "Document introuvable (999) : Query returned no rows");
  // The stored invoice is still a draft; the refusal comes from the status sent. Neither an update
  // nor a creation can be used to cancel an invoice, and each has its own message.
  const int64_t draft = create(input("invoice", "draft", one_line()));
  EXPECT_EQ(app.error("update_document", {{"id", draft}, {"input", input("invoice", "cancelled", one_line())}}),
            "Cette facture est annulée et ne peut plus être modifiée.");
  EXPECT_EQ(app.error("create_document", {{"input", input("invoice", "cancelled", one_line())}}),
            "Une facture ne peut pas être créée directement comme annulée.");
}

TEST_F(DocumentsTest, AnUpdateMustNameTheStoredType) {
  const int64_t invoice = create(input("invoice", "draft", one_line()));
  test::sign_in_subaccount(app, R"(["quotes.edit","quotes.view"])");
  // Rewriting the draft invoice as a quote would have let it be issued as "accepted".
  EXPECT_EQ(app.error("update_document", {{"id", invoice}, {"input", input("quote", "accepted", one_line())}}),
            "Type de document invalide.");
  // With the type named correctly, the right asked for is that of invoices, which this session
  // does not have. Together the two calls show that rights on quotes do not open an invoice,
  // whichever type is sent.
  EXPECT_EQ(app.error("update_document", {{"id", invoice}, {"input", input("invoice", "draft", one_line())}}),
            test::denied("invoices.edit"));
  test::sign_in_subaccount(app, R"(["*"])");
  // The two columns are joined into one text: status "draft" and `stock_applied` 0. Neither
  // refused update changed them.
  EXPECT_EQ(sql_text(app, fmt::format("SELECT status || stock_applied FROM documents WHERE id = {}", invoice)),
            "draft0");
}

TEST_F(DocumentsTest, ReadingFollowsTheDocumentsOwnRight) {
  // Both documents are made before signing in to the subaccount, since a session with viewing
  // rights alone could not create them.
  const int64_t quote = create(input("quote", "draft", one_line()));
  const int64_t invoice = create(input("invoice", "draft", one_line()));
  test::sign_in_subaccount(app, R"(["quotes.view"])");
  EXPECT_EQ(app.ok("get_document", {{"id", quote}})["id"], quote);
  EXPECT_EQ(app.error("get_document", {{"id", invoice}}), test::denied("invoices.view"));
  EXPECT_EQ(app.error("list_documents", {{"docType", "invoice"}}), test::denied("invoices.view"));
  EXPECT_EQ(app.ok("list_documents", {{"docType", "quote"}}).size(), 1u);
  test::sign_in_subaccount(app, R"(["invoices.view"])");
  EXPECT_EQ(app.error("get_document", {{"id", quote}}), test::denied("quotes.view"));
  EXPECT_EQ(app.ok("get_document", {{"id", invoice}})["id"], invoice);
  test::sign_in_subaccount(app, R"(["clients.view"])");
  EXPECT_EQ(app.error("get_document", {{"id", quote}}), "Accès refusé pour cette session serveur.");
  // A session that may view neither type gets the same refusal for an id that exists and for one
  // that does not, so the answer does not tell which ids are in use.
  EXPECT_EQ(app.error("get_document", {{"id", 999}}), "Accès refusé pour cette session serveur.");
  EXPECT_EQ(app.error("create_document", {{"input", input("quote", "draft", one_line())}}),
            test::denied("quotes.create"));
  // This session has no right to create invoices either, yet it is told about the status: the
  // refusal of a cancelled invoice comes before the check of rights.
  EXPECT_EQ(app.error("create_document", {{"input", input("invoice", "cancelled", one_line())}}),
            "Une facture ne peut pas être créée directement comme annulée.");
}

TEST_F(DocumentsTest, RecordsDecodeFromObjectsOrArrays) {
  const Json l = line("Filtre", 1, 10, 0);
  // A record may also come as an array, its fields then known by place alone: 12 for a line and 8
  // for a document, whose last is the list of lines. The count must be exact, as the shortened and
  // lengthened copies below show.
  const Json line_array = Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, 0, "Filtre", 1, 10, 0, 0, 0});
  const Json in_array =
      Json::array({"quote", client, "DZD", "2026-03-05", nullptr, "draft", nullptr, Json::array({line_array})});
  const int64_t id = create(in_array);
  Json d = app.ok("get_document", {{"id", id}});
  EXPECT_EQ(d["lines"][0]["designation"], "Filtre");
  // A whole Document sent back decodes: its other keys are ignored.
  d["status"] = "sent";
  EXPECT_TRUE(app.ok("update_document", {{"id", id}, {"input", d}}).is_null());

  auto bad = [&](const Json& input) { return app.error("create_document", {{"input", input}}); };
  const std::string prefix = "invalid args `input` for command `create_document`: ";
  Json short_array = in_array;
  short_array.erase(7);
  Json long_array = in_array;
  long_array.push_back(1);
  Json short_line = in_array;
  short_line[7][0].erase(11);
  EXPECT_EQ(bad(short_array), prefix + "invalid length 7, expected struct DocumentInput with 8 elements");
  EXPECT_EQ(bad(long_array), prefix + "invalid length 9, expected fewer elements in array");
  EXPECT_EQ(bad(short_line), prefix + "invalid length 11, expected struct DocumentLine with 12 elements");
  EXPECT_EQ(bad("quote"), prefix + "invalid type: string \"quote\", expected struct DocumentInput");

  // Two fields are missing and `clientId` is reported first. The test then corrects one fault at a
  // time, and each correction brings out the next. A whole number written 1.0 is still no integer,
  // and a null `lines` is a wrong type, not a missing field.
  Json missing = input("quote", "draft", Json::array({l}));
  missing.erase("lines");
  missing.erase("clientId");
  EXPECT_EQ(bad(missing), prefix + "missing field `clientId`");
  missing["clientId"] = "1";
  EXPECT_EQ(bad(missing), prefix + "invalid type: string \"1\", expected i64");
  missing["clientId"] = 1.0;
  EXPECT_EQ(bad(missing), prefix + "invalid type: floating point `1.0`, expected i64");
  missing["clientId"] = client;
  EXPECT_EQ(bad(missing), prefix + "missing field `lines`");
  missing["lines"] = nullptr;
  EXPECT_EQ(bad(missing), prefix + "invalid type: null, expected a sequence");

  // The line totals must be present even though the document's amounts are computed from quantity,
  // price and rate.
  Json no_total = input("quote", "draft", Json::array({l}));
  no_total["lines"][0].erase("lineTotalHt");
  EXPECT_EQ(bad(no_total), prefix + "missing field `lineTotalHt`");
  Json null_position = input("quote", "draft", Json::array({l}));
  null_position["lines"][0]["position"] = nullptr;
  EXPECT_EQ(bad(null_position), prefix + "invalid type: null, expected i64");
  Json text_quantity = input("quote", "draft", Json::array({l}));
  // The missing designation is not the fault reported: the values present are decoded first, and
  // absent fields are looked for afterwards.
  text_quantity["lines"][0]["quantity"] = "2";
  text_quantity["lines"][0].erase("designation");
  EXPECT_EQ(bad(text_quantity), prefix + "invalid type: string \"2\", expected f64");

  // A `Json` object built in code holds a key once, so the repeated key has to come from text.
  // `parse_json` must let it through for the decoder to be able to refuse it.
  auto parsed = parse_json(fmt::format(R"({{"input":{{"docType":"quote","docType":"invoice"}}}})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(app.call("create_document", *parsed)["error"], prefix + "duplicate field `docType`");

  // Both arguments are wrong, and the error names `id`: it is decoded before `input`.
  EXPECT_EQ(app.error("update_document", {{"id", 1.5}, {"input", 3}}),
            "invalid args `id` for command `update_document`: invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(app.error("list_documents", {{"docType", nullptr}}),
            "invalid args `docType` for command `list_documents`: invalid type: null, expected a string");
  EXPECT_EQ(app.error("get_document"),
            "invalid args `id` for command `get_document`: command get_document missing required key id");
}

}  // namespace
}  // namespace orv
