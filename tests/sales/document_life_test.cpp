// An invoice's life after saving: issuing takes stock and posts once, status changes, cancellation
// with its outbox and audit rows, deletion, and the conversion of a quote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "sales/document_work.h"
#include "sales_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_rows;
using test::sql_text;

// Runs the app's document commands end to end against a stocked product and checks the traces they
// leave: stock on hand, journal entries, outbox, audit rows and counters. The fixture gives each
// test one product with 10 units in the main warehouse, so expected quantities are 10 less what
// was issued. Most steps go through named commands; direct SQL puts rows into states the commands
// refuse to produce. The helpers read the tables back as "a|b|c" strings, so column order matters.
// The last test calls the posting functions on a bare connection, without documents.
class DocumentLifeTest : public test::SalesTest {
 protected:
  // The base set-up comes first, since the product and the stock need the app it prepares. The
  // stock of 10 is what the tests count from: an invoice for 2 leaves 8, and a request for 11 is
  // the smallest whole quantity that is refused.
  void SetUp() override {
    SalesTest::SetUp();
    item = add_product("Batterie 70Ah", 1000, 19);
    set_stock(main_warehouse(), item, 10);
  }
  // One line of the stocked product. The default of 2 at 1000 with 19 % VAT gives 2000 net, 380
  // VAT and 2380 in all, the figures expected in the entries; 3 gives 3000, 570 and 3570.
  Json lines(double quantity = 2) { return Json::array({line("Batterie 70Ah", quantity, 1000, 19, item)}); }
  // Issued after an invoice of today, an invoice may not be dated earlier.
  static Json dated_today(Json in) {
    // The input is taken by value, so the caller's copy keeps its own date.
    in["issueDate"] = local_date_today();
    return in;
  }
  double on_hand() { return stock(main_warehouse(), item); }
  // Entries of the sales journal for the invoice: "status|reference|debit|credit".
  std::vector<std::string> entries(int64_t id) {
    // Each row holds six fields: status, reference, entry date, description, total debit and total
    // credit. Status is not filtered, so a reversed entry is still listed beside the one that
    // replaced it.
    return sql_rows(app, fmt::format("SELECT e.status, e.reference, e.entry_date, e.description, e.total_debit,"
                                     " e.total_credit FROM journal_entries e JOIN accounting_journals j"
                                     " ON j.id = e.journal_id WHERE j.code = 'VE' AND e.source_type = 'invoice'"
                                     " AND e.source_id = {} ORDER BY e.id",
                                     id));
  }
  std::vector<std::string> entry_lines(int64_t id) {
    // Rows come in the order the lines were written, so the tests also fix that order: client,
    // sale, then VAT. A missing party is shown as "-". Unlike entries(), this does not filter on
    // the journal.
    return sql_rows(app,
                    fmt::format("SELECT a.code, l.label, l.debit, l.credit, COALESCE(l.party_type, '-'),"
                                " COALESCE(l.party_id, '-') FROM journal_lines l JOIN accounts a ON a.id = l.account_id"
                                " JOIN journal_entries e ON e.id = l.entry_id WHERE e.source_type = 'invoice'"
                                " AND e.source_id = {} ORDER BY l.id",
                                id));
  }
  std::string status(int64_t id) {
    return sql_text(app, fmt::format("SELECT status FROM documents WHERE id = {}", id));
  }
  // Turns the error member of the JSON answer into a failed Result, so a test can assert success
  // directly or compare the message through test::refusal.
  Result<void> set_status(int64_t id, std::string_view s) {
    Json r = app.call("set_document_status", {{"id", id}, {"status", s}});
    if (r.contains("error")) return fail(r["error"].get<std::string>());
    return {};
  }

  // Set anew by SetUp for each test, as GoogleTest builds a fresh fixture every time. Lines
  // carrying this id are the ones that move stock.
  int64_t item = 0;
};

// An invoice created directly as sent must do the whole issue in one command: stock goes from 10
// to 8, and one entry debits the client 2380 against 2000 of sale and 380 of VAT.
TEST_F(DocumentLifeTest, AnInvoiceCreatedIssuedTakesStockAndPostsWithItsNumber) {
  const int64_t id = create(input("invoice", "sent", lines()));
  EXPECT_EQ(on_hand(), 8);
  EXPECT_THAT(entries(id), ::testing::ElementsAre("posted|FAC000001|2026-03-05|Facture client|2380|2380"));
  EXPECT_THAT(entry_lines(id), ::testing::ElementsAre("411000|Créance client|2380|0|client|-",
                                                      "700000|Vente|0|2000|-|-", "445700|TVA collectée|0|380|-|-"));
  // The insert and the stock flag each queue the invoice.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'invoice' AND local_id = {}", id)),
            2);
  // A quote never takes stock nor posts, whatever its status.
  create(input("quote", "accepted", lines()));
  // Both figures are still those of the invoice above; an accepted quote for the same 2 units
  // would have brought stock to 6 and the entries to two.
  EXPECT_EQ(on_hand(), 8);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 1);
}

// The draft is saved first so that the tables are not empty: a refused creation must leave the
// earlier rows alone as well as add none of its own.
TEST_F(DocumentLifeTest, AStockRefusalAtCreationLeavesNoDocumentAndNoUsedNumber) {
  create(input("invoice", "draft", lines()));
  EXPECT_EQ(app.error("create_document", {{"input", input("invoice", "sent", lines(11))}}),
            fmt::format("Stock insuffisant pour le produit {} : disponible 10, demandé 11.", item));
  // The single document, line and queue row all belong to the draft. A second one of any of them
  // would mean that the refused invoice was partly kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_lines"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'invoice'"), 1);
  EXPECT_EQ(on_hand(), 10);
  // The draft took no invoice number.
  const int64_t next = create(input("invoice", "sent", lines()));
  // Getting the first number also shows that the refused invoice gave back the one it may have
  // drawn, so the series has no gap.
  EXPECT_EQ(app.ok("get_document", {{"id", next}})["number"], "FAC000001");
}

// Issuing through an update must use the new input, not the saved draft. The quantity becomes 3,
// so stock falls from 10 to 7 and the entry totals 3 × 1190 = 3570, dated by the new issue date.
TEST_F(DocumentLifeTest, ADraftUpdatedToSentPostsWithItsNewNumberAsReference) {
  const int64_t id = create(input("invoice", "draft", lines()));
  EXPECT_EQ(on_hand(), 10);
  EXPECT_TRUE(entries(id).empty());
  Json in = input("invoice", "sent", lines(3));
  in["issueDate"] = "2026-03-10";
  app.ok("update_document", {{"id", id}, {"input", in}});
  EXPECT_EQ(on_hand(), 7);
  EXPECT_THAT(entries(id),
              ::testing::ElementsAre("posted|FAC000001|2026-03-10|Facture client|3570|3570"));
  // It never goes back to draft; its other status changes repeat nothing.
  EXPECT_EQ(test::refusal(set_status(id, "draft")), "Une facture émise ne peut pas revenir en brouillon.");
  ASSERT_TRUE(set_status(id, "overdue"));
  EXPECT_EQ(on_hand(), 7);
  EXPECT_EQ(entries(id).size(), 1u);
  EXPECT_EQ(status(id), "overdue");
}

// Set back to draft by an earlier version, an invoice once issued still stands for the stock it
// took and the entry it posted: it can be neither edited nor deleted, so nothing is billed or
// taken twice; nor is it set to draft again.
TEST_F(DocumentLifeTest, AnInvoiceOnceIssuedStaysIssuedInDraft) {
  // The two refusals expected below: one for edits, one for deletion. They stay apart because the
  // deletion message points to cancellation as the way out.
  const std::string locked = "Ce document est verrouillé et ne peut plus être modifié.";
  const std::string issued = "Une facture émise ne peut pas être supprimée. Utilisez l'annulation avec un motif.";
  const int64_t quote = create(input("quote", "accepted", lines(4)));
  // The conversion issues the invoice at once: stock falls from 10 to 6 and the entry debits the
  // client 4 × 1190 = 4760.
  const int64_t invoice = app.ok("convert_quote_to_invoice", {{"quoteId", quote}});
  // Written by SQL because the status command refuses this change, as the next line checks.
  exec_sql(app, fmt::format("UPDATE documents SET status = 'draft' WHERE id = {}", invoice));
  EXPECT_EQ(test::refusal(set_status(invoice, "draft")), "Une facture émise ne peut pas revenir en brouillon.");
  // The lock holds whichever status the edit asks for. Accepting "draft" would change billed
  // lines, and accepting "sent" would issue the goods a second time.
  EXPECT_EQ(app.error("update_document", {{"id", invoice}, {"input", input("invoice", "draft", lines(1))}}), locked);
  EXPECT_EQ(app.error("update_document", {{"id", invoice}, {"input", input("invoice", "sent", lines(1))}}), locked);
  EXPECT_EQ(app.error("delete_document", {{"id", invoice}}), issued);
  // Still the 4 units of the quote, so neither refused update replaced the lines with its single
  // unit.
  EXPECT_EQ(app.ok("get_document", {{"id", invoice}})["lines"][0]["quantity"], 4.0);
  EXPECT_EQ(app.ok("get_document", {{"id", quote}})["convertedTo"], invoice);
  // The invoice being in draft does not free the quote; another conversion would bill the same 4
  // units twice.
  EXPECT_EQ(app.error("convert_quote_to_invoice", {{"quoteId", quote}}), "Ce devis a déjà été converti en facture.");
  EXPECT_EQ(on_hand(), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 1);
  // One posting of 4760 on the client account. A repeated issue would have raised this sum.
  EXPECT_EQ(count("SELECT CAST(SUM(debit) AS INTEGER) FROM journal_lines l JOIN accounts a ON a.id = l.account_id"
                  " WHERE a.code = '411000'"),
            4760);

  // Either trace of an issue is enough: the stock flag alone (an invoice of 0 posts no entry), or
  // an entry alone, reversed or not.
  const int64_t free_of_charge =
      create(dated_today(input("invoice", "sent", Json::array({line("Geste commercial", 1, 0, 0)}))));
  // Saved as a draft, so it took no stock; the entry inserted next is its one trace of an issue.
  const int64_t posted_only = create(input("invoice", "draft", lines()));
  // The entry is inserted already reversed, the weakest form of this trace: even then the invoice
  // counts as issued.
  exec_sql(app, fmt::format("INSERT INTO journal_entries (journal_id, entry_date, description, source_type,"
                            " source_id, status) SELECT id, '2026-03-05', 'Facture client', 'invoice', {}, 'reversed'"
                            " FROM accounting_journals"
                            " WHERE code = 'VE'",
                            posted_only));
  // This invoice has the opposite trace: it went through the issue but, with a total of 0, has no
  // entry.
  exec_sql(app, fmt::format("UPDATE documents SET status = 'draft' WHERE id = {}", free_of_charge));
  EXPECT_EQ(app.error("delete_document", {{"id", free_of_charge}}), issued);
  EXPECT_EQ(app.error("delete_document", {{"id", posted_only}}), issued);
  EXPECT_EQ(app.error("update_document", {{"id", free_of_charge}, {"input", input("invoice", "draft", lines())}}),
            locked);

  // A draft never issued is edited and deleted as before.
  const int64_t draft = create(input("invoice", "draft", lines()));
  app.ok("update_document", {{"id", draft}, {"input", input("invoice", "draft", lines(3))}});
  app.ok("delete_document", {{"id", draft}});
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM documents WHERE id = {}", draft)), 0);
  // Only the 4 converted units are out. The draft of 2, then 3, never touched stock, and the free
  // line names no product.
  EXPECT_EQ(on_hand(), 6);
}

// Walks one invoice through refused and accepted changes, then a quote and a cancelled invoice.
// The steps share stock and numbers, so their order matters: the invoice is issued once, and the
// later checks rely on the 8 units left.
TEST_F(DocumentLifeTest, StatusChangesFollowTheStoredTypeAndItsLocks) {
  const int64_t id = create(input("invoice", "draft", lines()));
  // Cancelling has its own command because it needs a reason and must undo stock and entry; a
  // plain status change would do neither.
  EXPECT_EQ(test::refusal(set_status(id, "cancelled")), "Statut de document invalide.");
  // Status names are matched with their case, so "Sent" is unknown.
  EXPECT_EQ(test::refusal(set_status(id, "Sent")), "Statut de document invalide.");
  // A valid status, but for quotes: the allowed set depends on the type of the document.
  EXPECT_EQ(test::refusal(set_status(id, "accepted")), "Statut de document invalide.");
  // A shortage leaves the invoice a draft.
  exec_sql(app, fmt::format("UPDATE stock_items SET quantity = 1 WHERE item_id = {}", item));
  // With 1 unit on hand and 2 asked, the change is refused as a whole: the checks that follow find
  // the draft status kept and no entry.
  EXPECT_EQ(test::refusal(set_status(id, "sent")),
            fmt::format("Stock insuffisant pour le produit {} : disponible 1, demandé 2.", item));
  EXPECT_EQ(status(id), "draft");
  EXPECT_TRUE(entries(id).empty());
  exec_sql(app, fmt::format("UPDATE stock_items SET quantity = 10 WHERE item_id = {}", item));
  ASSERT_TRUE(set_status(id, "sent"));
  // Asking again for the status already held succeeds but issues nothing more. With the change to
  // overdue, stock still shows a single exit of 2, from 10 to 8.
  ASSERT_TRUE(set_status(id, "sent"));
  ASSERT_TRUE(set_status(id, "overdue"));
  EXPECT_EQ(on_hand(), 8);
  // Issued by the change of status, the draft is dated that day.
  EXPECT_THAT(entries(id), ::testing::ElementsAre(
                               fmt::format("posted|FAC000001|{}|Facture client|2380|2380", local_date_today())));
  // Paid comes of its payments only; paid by its status, as earlier versions stored it, it is locked.
  EXPECT_EQ(test::refusal(set_status(id, "paid")), "Enregistrez un paiement pour marquer ce document payé.");
  exec_sql(app, fmt::format("UPDATE documents SET status = 'paid' WHERE id = {}", id));
  EXPECT_EQ(test::refusal(set_status(id, "sent")), "Ce document est verrouillé et son statut ne peut plus changer.");

  const int64_t quote = create(input("quote", "draft", lines()));
  // For a quote "paid" is simply unknown, whereas an invoice is told to record a payment.
  EXPECT_EQ(test::refusal(set_status(quote, "paid")), "Statut de document invalide.");
  // The command accepts this status without creating an invoice, and from then on the quote is
  // locked like a converted one.
  ASSERT_TRUE(set_status(quote, "converted"));
  EXPECT_EQ(test::refusal(set_status(quote, "sent")), "Ce document est verrouillé et son statut ne peut plus changer.");
  EXPECT_EQ(on_hand(), 8);
  EXPECT_EQ(test::refusal(set_status(999, "sent")), "Document introuvable (999) : Query returned no rows");

  // The first invoice was issued with today's date, so this one has to be dated today too or its
  // creation would be refused.
  const int64_t cancelled = create(dated_today(input("invoice", "sent", lines(1))));
  app.ok("cancel_document", {{"id", cancelled}, {"reason", "Erreur de saisie"}});
  EXPECT_EQ(test::refusal(set_status(cancelled, "sent")), "Cette facture est annulée et son statut ne peut plus changer.");

  // The gate follows the stored type and comes after the read.
  test::sign_in_subaccount(app, R"(["quotes.edit"])");
  // The invoice is stored as paid and so locked, yet the answer is about the missing right: the
  // right is checked before the lock.
  EXPECT_EQ(test::refusal(set_status(id, "draft")), test::denied("invoices.edit"));
  // An unknown id has no stored type from which to choose the right, so it is reported as not
  // found even to this restricted session.
  EXPECT_EQ(test::refusal(set_status(999, "sent")), "Document introuvable (999) : Query returned no rows");
}

// Follows a cancellation through every table it touches. The invoice is for 2 units and 2380, and
// each effect of its issue must be matched by an opposite one rather than erased.
TEST_F(DocumentLifeTest, CancellationReversesTheEntryReturnsTheStockAndQueuesTheInvoice) {
  const int64_t id = create(input("invoice", "sent", lines()));
  // Empties the queue of what the issue put there, so that the rows read later come from the
  // cancellation alone.
  exec_sql(app, "DELETE FROM sync_queue");
  std::string accented;
  // 500 letters of two bytes each in UTF-8, or 1000 bytes, so the limit must count characters. The
  // no-break space, space and tab put around them must be trimmed before counting, or the reason
  // would be too long.
  for (int i = 0; i < 500; ++i) accented += "é";
  app.ok("cancel_document", {{"id", id}, {"reason", "\u00a0 " + accented + "\t"}});
  EXPECT_EQ(status(id), "cancelled");
  // The previous status is kept here because the document row itself now says only "cancelled".
  // SQLite's length() counts characters in text, hence 500.
  EXPECT_THAT(sql_rows(app,
                       "SELECT document_number, previous_status, new_status, length(reason), user_id"
                       " FROM document_cancellations"),
              ::testing::ElementsAre("FAC000001|sent|cancelled|500|<null>"));
  // Exactly one audit row is expected for the invoice module, with the status before and after as
  // small JSON objects and a context as long as the trimmed reason.
  EXPECT_THAT(
      sql_rows(app,
               "SELECT action, module, object_type, object_id, reference, before_json, after_json,"
               " length(context), result, user_id FROM audit_events WHERE module = 'invoices'"),
      ::testing::ElementsAre(fmt::format(
          R"(cancel|invoices|invoice|{}|FAC000001|{{"status":"sent"}}|{{"status":"cancelled"}}|500|success|<null>)",
          id)));
  // The movement has id 2 because the exit made at issue was the first. It is queued ahead of the
  // invoice, and both rows start as pending with no attempt.
  EXPECT_THAT(sql_rows(app,
                       "SELECT entity_type, local_id, operation, status, attempts, length(sync_id), last_error"
                       " FROM sync_queue"),
              ::testing::ElementsAre("stock_movement|2|upsert|pending|0|32|<null>",
                                     fmt::format("invoice|{}|upsert|pending|0|32|<null>", id)));
  // The value is stored in a table and outlasts the command, so it has to read "0" again once the
  // cancellation is done.
  EXPECT_EQ(sql_text(app, "SELECT value FROM sync_runtime WHERE key = 'suppress_outbox'"), "0");
  // The goods are back, by a validated entry movement that names the invoice and gives back its
  // exit.
  EXPECT_EQ(on_hand(), 10);
  // Both movements remain, with the same warehouse, item and quantity of 2 but opposite types.
  // Their references are built from the invoice number with the prefixes FAC-STK- and ANN-.
  EXPECT_THAT(sql_rows(app,
                       "SELECT m.reference, m.movement_type, m.warehouse_id, m.status, m.source_type, m.source_id,"
                       " l.item_id, l.variant_id, l.quantity FROM stock_movements m"
                       " JOIN stock_movement_lines l ON l.movement_id = m.id"),
              ::testing::ElementsAre(
                  fmt::format("FAC-STK-FAC000001|exit|{}|validated|invoice|{}|{}|<null>|2", main_warehouse(), id, item),
                  fmt::format("ANN-FAC000001|entry|{}|validated|invoice|{}|{}|<null>|2", main_warehouse(), id, item)));
  // The sale leaves the books: its entry is reversed by a counter-entry dated today.
  EXPECT_EQ(sql_rows(app, fmt::format("SELECT status FROM journal_entries WHERE source_type = 'invoice'"
                                      " AND source_id = {}",
                                      id)),
            std::vector<std::string>{"reversed"});
  // The counter-entry is found by its link to the original. The date is compared inside SQL with
  // the local day, which gives 1 when they agree.
  EXPECT_EQ(sql_rows(app,
                     "SELECT c.entry_date = date('now', 'localtime'), c.status, c.total_debit, c.total_credit"
                     " FROM journal_entries c JOIN journal_entries o ON c.reverses_entry_id = o.id"
                     " WHERE o.source_type = 'invoice'"),
            std::vector<std::string>{"1|posted|2380|2380"});
  // Each account must come back to zero over both entries, for instance 2380 − 2380 on 411000.
  // Rounding to six decimals absorbs the residue of floating-point sums.
  EXPECT_EQ(sql_rows(app,
                     "SELECT a.code, ROUND(SUM(l.debit - l.credit), 6) FROM journal_lines l"
                     " JOIN accounts a ON a.id = l.account_id GROUP BY a.code ORDER BY a.code"),
            (std::vector<std::string>{"411000|0", "445700|0", "700000|0"}));
  EXPECT_EQ(app.ok("get_document", {{"id", id}})["cancellationReason"], accented);
  // A second cancellation is refused, otherwise the 2 units would be returned again and stock
  // would reach 12.
  EXPECT_EQ(app.error("cancel_document", {{"id", id}, {"reason", "encore"}}), "Cette facture est déjà annulée.");
}

// Several calls break more than one rule at once, so the message received tells which check runs
// first: the reason, then the existence of the document, its type, its draft status and lastly the
// right needed for a paid one.
TEST_F(DocumentLifeTest, CancellationRefusalsInOrder) {
  const int64_t draft = create(input("invoice", "draft", lines()));
  const int64_t sent = create(input("invoice", "sent", lines(1)));
  // Paid by its status, as rows stored by earlier versions are.
  const int64_t paid = create(input("invoice", "sent", lines(1)));
  exec_sql(app, fmt::format("UPDATE documents SET status = 'paid' WHERE id = {}", paid));
  const int64_t quote = create(input("quote", "sent", lines()));
  // Expects a refusal and returns its message; the cancellations meant to succeed call the app
  // directly.
  auto cancel = [&](int64_t id, std::string_view reason) {
    return app.error("cancel_document", {{"id", id}, {"reason", reason}});
  };
  // The ideographic space counts as blank too, so this reason is empty once trimmed. The unknown
  // id shows that the reason is checked before the document is read.
  EXPECT_EQ(cancel(999, " \u3000 "), "Le motif d'annulation est obligatoire.");
  // One character over the limit; the cancellation test covers the accepted 500.
  EXPECT_EQ(cancel(999, std::string(501, 'x')), "Le motif d'annulation ne peut pas dépasser 500 caractères.");
  EXPECT_EQ(cancel(999, "x"), "Facture introuvable (999) : Query returned no rows");
  EXPECT_EQ(cancel(quote, "x"), "Seules les factures peuvent être annulées.");
  test::sign_in_subaccount(app, R"(["invoices.cancel"])");
  EXPECT_EQ(cancel(draft, "x"), "Supprimez un brouillon au lieu de l'annuler.");
  // The right to cancel is not enough for a paid invoice, which asks for "invoices.admin".
  EXPECT_EQ(cancel(paid, "x"), test::denied("invoices.admin"));
  // A status that invoices do not normally take, written by SQL to reach the last refusal: neither
  // draft, cancelled, nor one that may be cancelled.
  exec_sql(app, fmt::format("UPDATE documents SET status = 'refused' WHERE id = {}", draft));
  EXPECT_EQ(cancel(draft, "x"), "Le statut actuel ne permet pas l'annulation.");
  app.ok("cancel_document", {{"id", sent}, {"reason", "Client parti"}});
  // The session now holds this right alone, which shows that it covers cancelling without
  // "invoices.cancel".
  test::sign_in_subaccount(app, R"(["invoices.admin"])");
  EXPECT_EQ(app.call("cancel_document", {{"id", paid}, {"reason", "Retour"}})["ok"], nullptr);
  EXPECT_EQ(
      sql_text(app, fmt::format("SELECT previous_status FROM document_cancellations WHERE document_id = {}", paid)),
      "paid");
  // One row for the sent invoice and one for the paid one; none of the refused calls left any.
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_cancellations"), 2);
}

// Cancelling the sale while a payment stands would leave money received against an invoice no
// longer in the books, so payments have to be undone first.
TEST_F(DocumentLifeTest, AnInvoiceUnderPostedPaymentsIsNotCancelled) {
  const int64_t id = create(input("invoice", "sent", lines()));
  const int64_t bank = count("SELECT id FROM accounts WHERE code = '512000'");
  // A part payment of 100 out of 2380: the refusal does not wait for the invoice to be fully paid,
  // whose status is still "sent" below.
  const Json payment = {
      {"documentType", "invoice"}, {"documentId", id},          {"paymentDate", "2026-03-06"}, {"amount", 100},
      {"currencyCode", "DZD"},     {"treasuryAccountId", bank}, {"paymentMethod", "cheque"},    {"reference", nullptr},
      {"notes", nullptr}};
  const int64_t paid = app.ok("create_payment", {{"input", payment}}).get<int64_t>();
  EXPECT_EQ(app.error("cancel_document", {{"id", id}, {"reason", "Litige"}}),
            "Annulez d'abord les paiements de cette facture.");
  EXPECT_EQ(status(id), "sent");
  EXPECT_EQ(on_hand(), 8);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_cancellations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries WHERE status = 'reversed'"), 0);
  // Its payment cancelled, it may be.
  app.ok("delete_payment", {{"id", paid}});
  app.ok("cancel_document", {{"id", id}, {"reason", "Litige"}});
  EXPECT_EQ(on_hand(), 10);
}

// The draft is saved at 19 % before the regime changes, so a check made only at saving would miss
// it. Issuing has to check again, and a refusal must leave status, stock and journal as they were.
TEST_F(DocumentLifeTest, IssuingADraftChecksTheRegimeOfTheDayOfIssue) {
  const int64_t draft = create(input("invoice", "draft", lines()));
  exec_sql(app, "UPDATE company SET fiscal_regime = 'ifu' WHERE id = 1");
  const Result<void> issued = set_status(draft, "sent");
  ASSERT_FALSE(issued) << "a draft at 19 % was issued under IFU";
  EXPECT_EQ(issued.error(), "La TVA de base doit être à 0 % sous le régime IFU ; utilisez une taxe spéciale produit.");
  EXPECT_EQ(status(draft), "draft");
  EXPECT_EQ(on_hand(), 10);
  EXPECT_TRUE(entries(draft).empty());
  // An invoice already issued under the real regime keeps moving between its statuses.
  exec_sql(app, "UPDATE company SET fiscal_regime = 'real' WHERE id = 1");
  // Created while the regime is back to real, since under IFU its 19 % would be refused.
  const int64_t sent = create(input("invoice", "sent", lines(1)));
  exec_sql(app, "UPDATE company SET fiscal_regime = 'ifu' WHERE id = 1");
  // Moving from sent to overdue is no issue, so the regime is not checked again.
  EXPECT_TRUE(set_status(sent, "overdue"));
  // The same product at 0 % may be saved and issued under IFU, so the rule concerns the rate and
  // not the item.
  const int64_t untaxed = create(input("invoice", "draft", Json::array({line("Batterie 70Ah", 1, 1000, 0, item)})));
  EXPECT_TRUE(set_status(untaxed, "sent"));
}

TEST_F(DocumentLifeTest, DeletionRemovesDraftsAndUnsentOutboxRows) {
  // An accepted quote can still be deleted: it took no stock and posted nothing, so there is
  // nothing to undo.
  const int64_t quote = create(input("quote", "accepted", lines()));
  exec_sql(
      app,
      fmt::format("INSERT INTO sync_queue (entity_type, local_id, operation, updated_at, sync_id, status) VALUES"
                  " ('quote', {0}, 'upsert', 'x', 's1', 'sent'), ('quote', {0}, 'upsert', 'x', 's2', 'failed'),"
                  " ('quote', {0}, 'upsert', 'x', 's3', 'conflict'), ('invoice', {0}, 'upsert', 'x', 's4', 'pending')",
                  quote));
  app.ok("delete_document", {{"id", quote}});
  // The "failed" and "conflict" rows go with the quote; the "sent" one stays. The pending invoice
  // row stays as well, since it shares the id but not the type: rows must be matched on both.
  EXPECT_THAT(sql_rows(app, fmt::format("SELECT entity_type, sync_id FROM sync_queue WHERE local_id = {} AND "
                                        "entity_type IN ('quote', 'invoice') ORDER BY id",
                                        quote)),
              ::testing::ElementsAre("quote|s1", "invoice|s4"));
  // The number and last status survive in the audit row, as the document itself is gone; there is
  // no state after, hence the null.
  EXPECT_THAT(
      sql_rows(app,
               "SELECT action, module, object_type, reference, before_json, after_json, context"
               " FROM audit_events WHERE module = 'invoices'"),
      ::testing::ElementsAre(R"(delete|invoices|quote|DEV000001|{"status":"accepted"}|<null>|local draft deletion)"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_lines"), 0);
  EXPECT_EQ(sql_text(app, "SELECT value FROM sync_runtime WHERE key = 'suppress_outbox'"), "0");

  const int64_t sent = create(input("invoice", "sent", lines()));
  EXPECT_EQ(app.error("delete_document", {{"id", sent}}),
            "Une facture émise ne peut pas être supprimée. Utilisez l'annulation avec un motif.");
  EXPECT_EQ(app.error("delete_document", {{"id", 999}}), "Document introuvable (999) : Query returned no rows");
  test::sign_in_subaccount(app, R"(["quotes.edit"])");
  // The invoice is issued and could not be deleted anyway, but the missing right is reported
  // first.
  EXPECT_EQ(app.error("delete_document", {{"id", sent}}), test::denied("invoices.edit"));
  EXPECT_EQ(app.error("delete_document", {{"id", 999}}), "Document introuvable (999) : Query returned no rows");
}

// Covers what the invoice takes from the quote (lines, notes, totals, length of the term) and what
// it gets anew (number, date, status). With the counter at 8, its number must be FAC000008.
TEST_F(DocumentLifeTest, AQuoteConvertsOnceIntoAnIssuedInvoice) {
  exec_sql(app, "UPDATE document_counters SET next_seq = 8 WHERE doc_type = 'invoice'");
  // The second line names no product, so the conversion takes 2 units and not 3. Its 0.125 rounds
  // to 0.13 net and 0.13 VAT, hence the line total of 0.26 checked below.
  Json in =
      input("quote", "accepted", Json::array({line("Batterie 70Ah", 2, 1000, 19, item), line("Pose", 1, 0.125, 100)}));
  // 27 days after the quote's issue date of 2026-03-05; the invoice keeps this gap, not the date
  // itself.
  in["dueDate"] = "2026-04-01";
  in["notes"] = "Devis validé";
  const int64_t quote = create(in);
  // Stored amounts are copied as they stand.
  exec_sql(app, fmt::format("UPDATE documents SET subtotal_ht = 2000.13, tax_total = 380.13, total_ttc = 2380.25"
                            " WHERE id = {}",
                            quote));
  // The totals just stored do not add up: 2000.13 + 380.13 is 2380.26, not 2380.25. The invoice
  // must carry 2380.25 unchanged, and its entry credits VAT with 2380.25 − 2000.13 = 380.12.
  const int64_t invoice = app.ok("convert_quote_to_invoice", {{"quoteId", quote}});
  Json q = app.ok("get_document", {{"id", quote}});
  Json d = app.ok("get_document", {{"id", invoice}});
  EXPECT_EQ(q["status"], "converted");
  EXPECT_EQ(q["convertedTo"], invoice);
  EXPECT_EQ(d["number"], "FAC000008");
  EXPECT_EQ(d["status"], "sent");
  // Dated the day of the conversion, with the quote's term of 27 days.
  EXPECT_EQ(d["issueDate"], local_date_today());
  EXPECT_EQ(d["dueDate"], sql_text(app, fmt::format("SELECT date('{}', '+27 days')", local_date_today())));
  EXPECT_EQ(d["notes"], "Devis validé");
  EXPECT_EQ(d["totalTtc"], 2380.25);
  EXPECT_EQ(d["lines"].size(), 2u);
  EXPECT_EQ(d["lines"][1]["lineTotalTtc"], 0.26);
  EXPECT_EQ(on_hand(), 8);
  // The VAT line takes what the rounded totals leave, so the entry balances.
  EXPECT_THAT(entry_lines(invoice),
              ::testing::ElementsAre("411000|Créance client|2380.25|0|client|-", "700000|Vente|0|2000.13|-|-",
                                     "445700|TVA collectée|0|380.12|-|-"));
  EXPECT_EQ(app.error("convert_quote_to_invoice", {{"quoteId", quote}}), "Ce devis a déjà été converti en facture.");
  // The document exists but is an invoice, so the refusal is about its type and names its id.
  EXPECT_EQ(app.error("convert_quote_to_invoice", {{"quoteId", invoice}}),
            fmt::format("Le document {} n'est pas un devis.", invoice));
  EXPECT_EQ(app.error("convert_quote_to_invoice", {{"quoteId", 999}}),
            "Document introuvable (999) : Query returned no rows");
}

TEST_F(DocumentLifeTest, AFailedConversionLeavesTheQuoteAndTheCounter) {
  // 11 units against 10 on hand. The quote's "refused" status is not what stops it, as the
  // conversion succeeds further down once the quantity is 1.
  const int64_t quote = create(input("quote", "refused", lines(11)));
  EXPECT_EQ(app.error("convert_quote_to_invoice", {{"quoteId", quote}}),
            fmt::format("Stock insuffisant pour le produit {} : disponible 10, demandé 11.", item));
  EXPECT_EQ(status(quote), "refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE doc_type = 'invoice'"), 0);
  // Still 1, so the failed attempt used no invoice number.
  EXPECT_EQ(count("SELECT next_seq FROM document_counters WHERE doc_type = 'invoice'"), 1);

  // A quote whose invoice is gone (deleted by an earlier version) converts again; a caller holding
  // only "invoices.create" may.
  exec_sql(app, fmt::format("UPDATE document_lines SET quantity = 1 WHERE document_id = {}", quote));
  test::sign_in_subaccount(app, R"(["invoices.create"])");
  const int64_t first = app.ok("convert_quote_to_invoice", {{"quoteId", quote}});
  // Full rights again, for reading the quote and the second conversion.
  test::sign_in_subaccount(app, R"(["*"])");
  // Removes just the invoice row by SQL, as the delete command would refuse an issued one.
  exec_sql(app, fmt::format("DELETE FROM documents WHERE id = {}", first));
  Json q = app.ok("get_document", {{"id", quote}});
  EXPECT_EQ(q["status"], "converted");
  // The quote keeps its converted status but no longer leads to an invoice. It is the existence of
  // that invoice, not the status, that bars a new conversion.
  EXPECT_TRUE(q["convertedTo"].is_null());
  const int64_t second = app.ok("convert_quote_to_invoice", {{"quoteId", quote}});
  EXPECT_NE(second, first);
  test::sign_in_subaccount(app, R"(["quotes.view"])");
  // Here the right is checked before the read: the unknown id is not reported, unlike in status
  // changes and deletion, where the right depends on the stored type.
  EXPECT_EQ(app.error("convert_quote_to_invoice", {{"quoteId", 999}}), "Accès refusé pour cette session serveur.");
}

// Under the IFU regime an invoice made from a quote is held to the rule of a typed one.
TEST_F(DocumentLifeTest, AConversionUnderIfuBillsNoVatATypedInvoiceCouldNot) {
  // A second product is needed because the special tax is set on the item: this one will have it,
  // the battery will not.
  const int64_t taxed = add_product("Pneu", 500, 19);
  set_stock(main_warehouse(), taxed, 10);
  // All three quotes are saved before the change of regime. They differ in what IFU looks at: 19 %
  // without special tax, 19 % on an item that gets one, and 0 %.
  const int64_t quote = create(input("quote", "accepted", lines()));
  const int64_t special = create(input("quote", "accepted", Json::array({line("Pneu", 1, 500, 19, taxed)})));
  const int64_t plain = create(input("quote", "accepted", Json::array({line("Batterie 70Ah", 1, 1000, 0, item)})));
  exec_sql(app, "UPDATE company SET fiscal_regime = 'ifu' WHERE id = 1");
  exec_sql(app, fmt::format("UPDATE items SET special_tax_id = (SELECT MIN(id) FROM tax_rates) WHERE id = {}", taxed));
  EXPECT_EQ(app.error("convert_quote_to_invoice", {{"quoteId", quote}}),
            "La TVA de base doit être à 0 % sous le régime IFU ; utilisez une taxe spéciale produit.");
  // The refusal must undo the whole conversion: quote status, invoice, number, entry and stock are
  // each checked.
  EXPECT_EQ(status(quote), "accepted");
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE doc_type = 'invoice'"), 0);
  EXPECT_EQ(count("SELECT next_seq FROM document_counters WHERE doc_type = 'invoice'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 0);
  EXPECT_EQ(on_hand(), 10);
  // What a typed invoice may carry converts.
  app.ok("convert_quote_to_invoice", {{"quoteId", special}});
  app.ok("convert_quote_to_invoice", {{"quoteId", plain}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE doc_type = 'invoice'"), 2);
}

// A total of 0 gives no line with a positive amount, so posting is skipped while the issue still
// succeeds. The later change to overdue must not try to post either.
TEST_F(DocumentLifeTest, ZeroInvoicesAreIssuedWithoutAnEntry) {
  const int64_t id = create(input("invoice", "sent", Json::array({line("Geste commercial", 1, 0, 0)})));
  EXPECT_TRUE(entries(id).empty());
  ASSERT_TRUE(set_status(id, "overdue"));
}

// Calls the posting functions directly with source ids 1 to 4, for which no document is created.
// The amounts are given as net, VAT and total. The steps build on each other, as accounts switched
// off stay off until they are restored.
TEST_F(DocumentLifeTest, PostingNeedsItsAccountsAndAlwaysBalances) {
  test::with_conn(app, [&](db::Connection& conn) {
    // The stored VAT of 1 × 0.125 at 100 % is a cent off the total less the net: the VAT line takes
    // what the totals leave.
    EXPECT_TRUE(post_invoice_journal_entry(conn, 2, "FAC000002", "2026-03-05", {0.13, 0.13, 0.25}));
    // VAT that rounds to nothing leaves its line out; the sale then takes what the total leaves.
    EXPECT_TRUE(post_invoice_journal_entry(conn, 3, "FAC000003", "2026-03-05", {1000, 0.004, 1000.004}));
    // An invoice of no amount has no entry; the issuing paths skip it.
    EXPECT_EQ(test::refusal(post_invoice_journal_entry(conn, 4, "FAC000004", "2026-03-05", {0, 0, 0})),
              "Chaque ligne doit contenir un débit ou un crédit positif.");
    // Same zero amounts as the refusal above, but this function treats them as nothing to post and
    // succeeds.
    EXPECT_TRUE(post_issued_invoice(conn, 4, "FAC000004", "2026-03-05", {0, 0, 0}));

    ASSERT_TRUE(conn.run("UPDATE accounts SET is_active = 0 WHERE code IN ('700000', '445700')"));
    // An inactive account is treated as one that does not exist, so nothing can be posted to it.
    EXPECT_EQ(test::refusal(find_postable_account(conn, "700000")), "Compte 700000 introuvable : Query returned no rows");
    // Both accounts are inactive and the sale account is the one reported, so it is looked up
    // before the VAT account.
    EXPECT_EQ(test::refusal(post_invoice_journal_entry(conn, 1, "FAC000001", "2026-03-05", {1000, 190, 1190})),
              "Compte 700000 introuvable : Query returned no rows");
    // Only the sale account is restored. The VAT account stays inactive to the end, so the later
    // postings that succeed are those without VAT.
    ASSERT_TRUE(conn.run("UPDATE accounts SET is_active = 1 WHERE code = '700000'"));
    // Without VAT the VAT account is not looked up.
    EXPECT_TRUE(post_invoice_journal_entry(conn, 1, "FAC000001", "2026-03-05", {1000, 0, 1000}));
    // The accounts are looked up before the source's entry is looked for.
    EXPECT_EQ(test::refusal(post_invoice_journal_entry(conn, 1, "FAC000001", "2026-03-05", {5, 5, 10})),
              "Compte 445700 introuvable : Query returned no rows");
    // Source 1 already has its entry, so this call succeeds without adding one; the lines read
    // next still show 1000 and no 7.
    EXPECT_TRUE(post_invoice_journal_entry(conn, 1, "FAC000001", "2026-03-05", {7, 0, 7}));
  });
  EXPECT_THAT(entry_lines(1),
              ::testing::ElementsAre("411000|Créance client|1000|0|client|-", "700000|Vente|0|1000|-|-"));
  // The VAT credit is 0.25 − 0.13 = 0.12 in place of the 0.13 passed in, which keeps debit and
  // credit equal.
  EXPECT_THAT(entry_lines(2), ::testing::ElementsAre("411000|Créance client|0.25|0|client|-", "700000|Vente|0|0.13|-|-",
                                                     "445700|TVA collectée|0|0.12|-|-"));
  // The 0.004 of VAT rounds to zero and gets no line, so the sale is credited with the full
  // 1000.004 instead of the net 1000.
  EXPECT_THAT(entry_lines(3),
              ::testing::ElementsAre("411000|Créance client|1000.004|0|client|-", "700000|Vente|0|1000.004|-|-"));
  EXPECT_TRUE(entry_lines(4).empty());
  // A reversed entry no longer counts: the invoice is posted anew.
  exec_sql(app, "UPDATE journal_entries SET status = 'reversed' WHERE source_type = 'invoice' AND source_id = 3");
  test::with_conn(app, [&](db::Connection& conn) {
    EXPECT_TRUE(post_invoice_journal_entry(conn, 3, "FAC000003", "2026-03-05", {1000, 0, 1000}));
  });
  // The reversed entry and the new one: posting anew adds an entry and leaves the old one in
  // place.
  EXPECT_EQ(entries(3).size(), 2u);
}

}  // namespace
}  // namespace orv
