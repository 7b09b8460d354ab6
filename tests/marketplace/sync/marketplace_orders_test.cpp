// Marketplace orders made into local invoices, called directly on the program's connection as the
// pull calls them (lock held, outbox off): the lenient readers, the line amounts, the mirror, the
// buyer, the invoice and its re-import, and the orders that end or skip the import.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "marketplace/sync/marketplace_orders.h"
#include "marketplace/sync/remote_identities.h"
#include "parties/parties_test_util.h"

namespace orv {
namespace {

using test::sql_int;
using test::sql_rows;
using test::sql_text;
using test::TestApp;

// Runs the import on one application shared by the whole suite, so rows left by one test are there
// for the next. The tests therefore use order ids of their own, and a check that counts a whole
// table holds only while the tests before it leave that table empty.
class MarketplaceOrders : public ::testing::Test {
 protected:
  // Created when the suite starts and deleted when it ends, so nothing may use it from a static
  // initialiser.
  static inline TestApp* app = nullptr;
  static void SetUpTestSuite() { app = new TestApp(); }
  static void TearDownTestSuite() { delete app; }

  // Follows the pull's sequence: lock, outbox off, import, outbox on. The lock is held until
  // return, so the tables are read after this call and not from within it.
  static Result<void> import(const Json& orders) {
    auto conn = app->state().db->lock();
    if (!conn) return fail(conn.error());
    TRY(set_suppress_outbox(**conn, true));
    // The result is kept instead of being passed through TRY: an early return on a failed import
    // would leave the outbox off for the later tests, which share this application.
    auto r = import_marketplace_order(**conn, orders);
    TRY(set_suppress_outbox(**conn, false));
    return r;
  }
  // ASSERT_TRUE leaves this helper only. The test is marked as failed, but its body goes on after
  // the call.
  static void imported(const Json& orders) {
    auto r = import(orders);
    ASSERT_TRUE(r) << r.error();
  }
  // Searches by the order's mapping and not by invoice number, because the number is built from
  // the order's code when there is one, and two orders can carry the same code.
  static int64_t invoice_of(std::string_view order_id) {
    return sql_int(
        *app,
        fmt::format("SELECT local_id FROM remote_mappings WHERE entity_type='order' AND remote_id='{}'", order_id));
  }
  static Json document(int64_t id) { return app->ok("get_document", {{"id", id}}); }
};

TEST(MarketplaceOrderValues, LenientReadersTakeOnlyWhatTheirRulesAllow) {
  // The text reader takes strings and integers that fit in a signed 64-bit value:
  // 9223372036854775807 passes, while 18446744073709551615 does not. 4.0 and 1e3 are whole, but
  // they are floating-point values in JSON and are refused.
  const Json values = Json::parse(R"(["", "abc", 42, -7, 9223372036854775807, 18446744073709551615, 4.0, 1e3,
                                       true, null, {"a":1}, [1], "{\"k\":[1]}", "[1,2]", "nope"])");
  std::vector<std::string> texts, fields;
  for (const Json& v : values) {
    // The quotes tell an empty string, shown as '', from no value, shown as a dash.
    auto t = json_to_opt_string(&v);
    texts.push_back(t ? "'" + *t + "'" : "-");
    auto f = parse_json_field(&v);
    fields.push_back(f ? dump_json(*f) : "-");
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"''", "'abc'", "'42'", "'-7'", "'9223372036854775807'", "-", "-", "-", "-",
                                             "-", "-", "-", "'{\"k\":[1]}'", "'[1,2]'", "'nope'"}));
  // An object is taken directly or as text, but an array only as text: [1] gives nothing while
  // "[1,2]" is parsed. Text that is not JSON gives nothing and no error.
  EXPECT_EQ(fields, (std::vector<std::string>{"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", R"({"a":1})", "-",
                                              R"({"k":[1]})", "[1,2]", "-"}));
  // A null pointer gives no value in both readers, as a JSON null does.
  EXPECT_EQ(json_to_opt_string(nullptr), std::nullopt);
  EXPECT_EQ(parse_json_field(nullptr), std::nullopt);
}

TEST(MarketplaceOrderValues, LineAmountsFollowTheFirstPresentKeys) {
  struct Case {
    const char* line;
    double q, unit, total;
  };
  // `price` is read as the amount of the whole line, not of one piece: 300 for a quantity of 2
  // gives a unit price of 150. A missing unit price is the line total divided by the quantity (280
  // / 2 = 140), and a missing total is the product (2 x 150 = 300). `price` is also looked at
  // before `total`, so -50 gives 0 and the 80 beside it is not used.
  const Case cases[] = {
      {R"({"quantity":2,"unit_price":150})", 2, 150, 300},
      {R"({"quantity":2,"line_total":280})", 2, 140, 280},
      {R"({"quantity":2,"price":300})", 2, 150, 300},
      {R"({"quantity":2,"total":90,"unitPrice":"12"})", 2, 45, 90},         // a present text spoils the candidate
      {R"({"quantity":4,"unit_price":10,"line_total":35})", 4, 10, 35},     // both given: kept as they are
      {R"({"quantity":0,"unit_price":5})", 0.01, 5, 0.05},                  // at least 0.01
      {R"({"quantity":"3","lineTotal":30})", 1, 30, 30},                    // a text quantity counts as absent
      {R"({"quantity":3,"unit_price_ht":-1,"line_total_ht":9})", 3, 3, 9},  // a negative candidate is unusable
      {R"({"quantity":2,"price":-50,"total":80})", 2, 0, 0},                // `price` is a number: negative gives 0
      {R"({"unit_price":null,"total":12})", 1, 12, 12},
      {R"({})", 1, 0, 0},
      {R"("not a line")", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RemoteLineAmounts a = remote_line_amounts(Json::parse(c.line));
    // Compared with a small tolerance, since a product such as 0.01 x 5 need not be exactly 0.05
    // in binary.
    EXPECT_DOUBLE_EQ(a.quantity, c.q);
    EXPECT_DOUBLE_EQ(a.unit_price, c.unit);
    EXPECT_DOUBLE_EQ(a.line_total, c.total);
  }
}

// Imports one order, checks each table it reaches, then changes the local rows and the order and
// imports it again, to separate what a repeat overwrites from what it keeps.
TEST_F(MarketplaceOrders, AnOrderGivesItsMirrorBuyerMappingsAndInvoiceAndAPullAgainRewritesThem) {
  // last_insert_rowid() ties remote product 900 to the item inserted just before it, so the two
  // statements must stay together in this order. Product 901 is left without a mapping on purpose,
  // for the second line.
  test::exec_sql(*app,
                 "INSERT INTO items(reference, designation) VALUES('FLT-1','Filtre');"
                 "INSERT INTO remote_mappings(entity_type, local_id, remote_id) "
                 "VALUES('item', last_insert_rowid(), '900')");
  const int64_t item =
      sql_int(*app, "SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id='900'");
  // Cleared after the setup, so that the zero count further down speaks for the import alone.
  test::exec_sql(*app, "DELETE FROM sync_queue");
  // The two lines differ in form: ids as numbers then as text, a unit price then a line total, and
  // a second line without a name. The order has no subtotal, so the fallbacks are used.
  Json order = Json::parse(R"({
    "id": 1234, "order_from": "app", "status": "confirmed", "payment_status": "paid", "delivery_status": "new",
    "customer": {"id": 417, "name": "Karim Benali", "phone": "0550 11 22 33", "email": "karim@x.dz"},
    "shipping_address": {"city": "Oran", "line": "3 rue A"}, "billing_address": "{\"city\":\"Alger\"}",
    "tax": 0, "shipping": 500, "discount": 100, "grand_total": 3100, "payment": {"method": "cod"},
    "created_at": "2024-05-03T10:22:11Z", "updated_at": "2024-05-04T08:00:00Z",
    "details": [
      {"id": 1, "product_id": 900, "sku": "FLT-1", "name": "Filtre à huile", "quantity": 2, "unit_price": 1000,
       "tax": 0, "variant": {"size": "M"}, "metadata": {"k": 1}},
      {"id": "2", "product_id": "901", "variant_sku": "V-2", "quantity": 1, "line_total": 700}
    ]})");
  imported(Json::array({order}));

  // With no subtotal sent, the mirror takes the grand total, 3100, where the invoice below adds up
  // its lines to 2700. The shipping address is stored as an object, but the billing address, sent
  // as text, stays a quoted JSON string.
  EXPECT_EQ(sql_rows(*app,
                     "SELECT remote_id, order_number, origin, status, payment_status, delivery_status, "
                     "customer_remote_id, customer_json, billing_address_json, shipping_address_json, subtotal, "
                     "tax, shipping, discount, total, currency, payment_json, metadata_json, remote_version, "
                     "remote_updated_at FROM marketplace_orders WHERE remote_id='1234'"),
            (std::vector<std::string>{
                R"(1234|<null>|app|confirmed|paid|new|417|{"email":"karim@x.dz","id":417,"name":"Karim Benali",)"
                R"("phone":"0550 11 22 33"}|"{\"city\":\"Alger\"}"|{"city":"Oran","line":"3 rue A"}|3100|0|)"
                R"(500|100|3100|DZD|{"method":"cod"}|{}|<null>|2024-05-04T08:00:00Z)"}));
  // The second line takes its sku from variant_sku and a default name, and its unit price is 700 /
  // 1. Missing variant and metadata become empty objects, not nulls.
  EXPECT_EQ(sql_rows(*app,
                     "SELECT l.remote_id, remote_product_id, sku, name, quantity, unit_price, l.tax, l.discount, "
                     "l.total, variant_json, l.metadata_json FROM marketplace_order_lines l JOIN "
                     "marketplace_orders o ON o.id=l.marketplace_order_id WHERE o.remote_id='1234' ORDER BY l.id"),
            (std::vector<std::string>{R"(1|900|FLT-1|Filtre à huile|2|1000|0|0|2000|{"size":"M"}|{"k":1})",
                                      "2|901|V-2|Produit Miravex|1|700|0|0|700|{}|{}"}));

  const int64_t client = sql_int(*app,
                                 "SELECT client_id FROM client_remote_identities WHERE source='marketplace' AND "
                                 "remote_id='417'");
  // The same buyer is written two ways: the identity table has the bare id 417 beside a source
  // column, while the mapping puts the source in front of the id.
  EXPECT_EQ(sql_text(*app, fmt::format("SELECT remote_id FROM remote_mappings WHERE entity_type='client' AND "
                                       "local_id={}",
                                       client)),
            "marketplace:417");
  const int64_t invoice = invoice_of("1234");
  ASSERT_GT(invoice, 0);

  // The list may hold invoices of other tests, so this one is picked by its id. If it is not
  // found, `listed` stays null and the is_object check stops the test before the fields are read.
  Json listed;
  for (const Json& d : app->ok("list_documents", {{"docType", "invoice"}})) {
    if (d["id"] == invoice) listed = d;
  }
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(listed["number"], "MX-FAC-1234");
  EXPECT_EQ(listed["isRemote"], true);
  EXPECT_EQ(listed["clientId"], client);
  EXPECT_EQ(listed["clientName"], "Karim Benali");
  EXPECT_EQ(listed["status"], "paid");
  EXPECT_EQ(listed["issueDate"], "2024-05-03");
  EXPECT_EQ(listed["currencyCode"], "DZD");
  EXPECT_EQ(listed["subtotalHt"], 2700.0);  // no subtotal sent: the sum of the lines
  EXPECT_EQ(listed["taxTotal"], 0.0);
  // The parts agree with the total sent: 2700 + 0 tax + 500 shipping - 100 discount = 3100.
  EXPECT_EQ(listed["totalTtc"], 3100.0);
  EXPECT_EQ(listed["notes"], "Commande Miravex 1234 — livraison 500.00 DZD — remise 100.00 DZD");
  // Product 900 leads to the local item through its mapping; 901 has none, so its line is kept
  // with a null item. The 500 and 100 belong to the order and so repeat on both rows.
  EXPECT_EQ(sql_rows(*app, fmt::format("SELECT item_id, position, designation, quantity, unit_price_ht, tax_rate, "
                                       "line_total_ht, line_total_ttc, shipping_total, discount_total, stock_applied "
                                       "FROM document_lines JOIN documents d ON d.id=document_id WHERE d.id={} "
                                       "ORDER BY position",
                                       invoice)),
            (std::vector<std::string>{fmt::format("{}|0|Filtre à huile|2|1000|0|2000|2000|500|100|0", item),
                                      "<null>|1|Produit Miravex|1|700|0|700|700|500|100|0"}));
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM journal_entries"), 0);
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM sync_queue"), 0);

  // Changed on the desktop and queued meanwhile: the next pull overwrites it and drops the entries.
  test::exec_sql(*app,
                 fmt::format("UPDATE documents SET status='cancelled', notes='x' WHERE id={0};"
                             "INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) "
                             "VALUES('invoice', {0}, 'upsert', 'now', 'failed', 'q1'), "
                             "('invoice', {0}, 'upsert', 'now', 'sent', 'q2')",
                             invoice));
  // The order sends neither a currency nor metadata, so these values show that a repeat keeps what
  // the mirror already has for them.
  test::exec_sql(*app,
                 "UPDATE marketplace_orders SET currency='EUR', metadata_json='{\"m\":1}', "
                 "created_at='2000-01-01 00:00:00' WHERE remote_id='1234'");
  // The server's pending state must turn the local 'cancelled' back into 'sent'.
  order["payment_status"] = "pending";
  order["code"] = "WEB-77";
  // Removes the 700 line, so the invoice's subtotal must fall from 2700 to 2000.
  order["details"].erase(1);
  imported(Json::array({order}));

  EXPECT_EQ(invoice_of("1234"), invoice);
  const Json again = document(invoice);
  EXPECT_EQ(again["number"], "MX-FAC-1234");  // the number is kept
  EXPECT_EQ(again["status"], "sent");
  EXPECT_EQ(again["notes"], "Commande Miravex WEB-77 — livraison 500.00 DZD — remise 100.00 DZD");
  EXPECT_EQ(again["lines"].size(), 1u);
  EXPECT_EQ(again["subtotalHt"], 2000.0);
  // The line count of 1 shows that the old lines were replaced: had the repeat added to them,
  // there would be more.
  EXPECT_EQ(sql_rows(*app,
                     "SELECT order_number, currency, metadata_json, created_at, "
                     "(SELECT COUNT(*) FROM marketplace_order_lines WHERE marketplace_order_id=o.id) "
                     "FROM marketplace_orders o WHERE remote_id='1234'"),
            (std::vector<std::string>{R"(WEB-77|EUR|{"m":1}|2000-01-01 00:00:00|1)"}));
  // The failed entry q1 is dropped, while q2, already sent, stays as a record.
  EXPECT_EQ(sql_rows(*app, "SELECT sync_id, status FROM sync_queue"), (std::vector<std::string>{"q2|sent"}));
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM marketplace_orders WHERE remote_id='1234'"), 1);
  // Leaves the shared queue empty for the tests that follow.
  test::exec_sql(*app, "DELETE FROM sync_queue");
}

TEST_F(MarketplaceOrders, BuyersAreTheCustomerElseAGuestOfTheOrder) {
  // Order 55 has no customer, so the name comes from its shipping address and the identity from
  // the order id. In 57, remote_id wins over the id 3 beside it.
  imported(Json::parse(R"([
    {"id": 55, "shipping_address": {"name": "Samir", "address": "Blida"}},
    {"id": 56, "customer": {"id": "417", "name": "Karim"}},
    {"id": 57, "customer": {"remote_id": "m-9", "id": 3, "name": "Nadia"}},
    {"id": 58, "customer": {"remote_id": null, "id": 4}}
  ])"));
  // Joins the client to its mapping, so a single expected row also shows that the buyer has
  // exactly one client mapping.
  const auto client_of = [](std::string_view order) {
    return sql_rows(*app, fmt::format("SELECT c.contact_name, m.remote_id FROM documents d JOIN clients c ON "
                                      "c.id=d.client_id JOIN remote_mappings m ON m.entity_type='client' AND "
                                      "m.local_id=c.id WHERE d.id={}",
                                      invoice_of(order)));
  };
  EXPECT_EQ(client_of("55"), (std::vector<std::string>{"Samir|marketplace-order-guest:55"}));
  EXPECT_EQ(client_of("57"), (std::vector<std::string>{"Nadia|marketplace:m-9"}));
  // A null remote id is a present key: the guest rule applies, not the `id` beside it.
  EXPECT_EQ(client_of("58"), (std::vector<std::string>{"Client invité commande #58|marketplace-order-guest:58"}));
  // The mirror leaves this column null for the text id "417", though the number 417 filled it for
  // order 1234. The buyer lookup accepts both forms, so order 56 still reaches the same client.
  EXPECT_EQ(sql_text(*app, "SELECT COALESCE(customer_remote_id,'<null>') FROM marketplace_orders WHERE remote_id='56'"),
            "<null>");
  EXPECT_EQ(sql_int(*app, fmt::format("SELECT client_id FROM documents WHERE id={}", invoice_of("56"))),
            sql_int(*app, "SELECT client_id FROM client_remote_identities WHERE identity_key='marketplace:417'"));
  // Without a name, one is made from the customer's id, or from the order's id when there is no
  // customer at all.
  imported(Json::parse(R"([{"id": 59, "customer": {"id": 8080}}, {"id": 60}])"));
  EXPECT_EQ(client_of("59"), (std::vector<std::string>{"Client marketplace #8080|marketplace:8080"}));
  EXPECT_EQ(client_of("60"), (std::vector<std::string>{"Client invité commande #60|marketplace-order-guest:60"}));
}

TEST_F(MarketplaceOrders, DatesStatusesAndAmountsFollowTheirRules) {
  const std::string today = local_date_today();
  struct Case {
    const char* order;  // without its id
    std::string date, status;
    double subtotal, total;
    size_t lines;
  };
  // The first date key present decides, even when its value is unusable: an epoch date, blanks or
  // the number 7 give today, not the next key. A usable date is cut to its day, and "2024" stays
  // as it is. The status match is exact, so "Paid" gives 'sent'. Without a usable total it is
  // worked out: 300 + 200 + 100 - 50 = 550, and a negative grand_total leads there too, without
  // trying the 999 in `total`.
  const std::vector<Case> cases = {
      {R"({"date":"1970-01-01T00:00:00Z","created_at":"2024-01-02"})", today, "sent", 0, 0, 0},
      {R"({"date":"   ","payment_status":"Paid"})", today, "sent", 0, 0, 0},
      {R"({"date":7,"createdAt":"2024-02-02"})", today, "sent", 0, 0, 0},
      {R"({"orderDate":"2024","payment_status":"paid"})", "2024", "paid", 0, 0, 0},
      {R"({"updated_at":"2024-03-04 12:00:00"})", "2024-03-04", "sent", 0, 0, 0},
      {R"({"details":[{"quantity":1,"price":300},{"quantity":1,"price":200}],"shipping":100,"discount":50})", today,
       "sent", 500, 550, 2},
      {R"({"details":[{"quantity":1,"price":300},{"quantity":1,"price":200}],"shipping":100,"discount":50,
           "grand_total":-10,"total":999})",
       today, "sent", 500, 550, 2},
      {R"({"details":[{"price":300}],"subtotal":-5,"tax":-3,"shipping":"10","discount":900,"total":40})", today, "sent",
       300, 40, 1},
      {R"({"details":{"price":300},"subtotal":120,"tax":19})", today, "sent", 120, 139, 0},
  };
  // Ids follow the order of the cases, starting at 701. The check after the loop reads 708, the
  // eighth case, so a case inserted before that one would shift it.
  int64_t id = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    Json order = Json::parse(c.order);
    order["id"] = ++id;
    imported(Json::array({order}));
    const Json d = document(invoice_of(std::to_string(id)));
    EXPECT_EQ(d["issueDate"], c.date);
    EXPECT_EQ(d["status"], c.status);
    EXPECT_DOUBLE_EQ(d["subtotalHt"].get<double>(), c.subtotal);
    EXPECT_DOUBLE_EQ(d["totalTtc"].get<double>(), c.total);
    EXPECT_EQ(d["lines"].size(), c.lines);
  }
  // The text shipping "10" counts as 0, while the discount of 900 is kept although it exceeds the
  // 300 of the lines.
  EXPECT_EQ(sql_text(*app, fmt::format("SELECT notes FROM documents WHERE id={}", invoice_of("708"))),
            "Commande Miravex 708 — livraison 0.00 DZD — remise 900.00 DZD");
}

TEST_F(MarketplaceOrders, UnusableIdsAreSkippedAndATextIdEndsTheImportAfterTheOrdersBeforeIt) {
  // Ids of an unusable type are passed over, but the text "802" stops the loop with an error: 801
  // is already imported by then and 803 is never reached.
  auto r = import(Json::parse(R"([{"code":"no-id"}, {"id":null}, {"id":5.5}, {"id":true}, {"id":{"v":1}}, {"id":[1]},
                                  {"id":801}, {"id":"802"}, {"id":803}])"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Commande distante sans identifiant");
  EXPECT_GT(invoice_of("801"), 0);
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM marketplace_orders WHERE remote_id IN ('802','803','no-id')"), 0);
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM documents WHERE number='MX-FAC-no-id'"), 0);
  // Not a list: nothing to import.
  EXPECT_TRUE(import(Json{{"id", 804}}));
  // A JSON null is treated like any other value that is not a list, and succeeds.
  EXPECT_TRUE(import(nullptr));
}

TEST_F(MarketplaceOrders, ADeletedImportedInvoiceIsMadeAgainAtTheNextPullOfItsOrder) {
  const Json order = Json::parse(R"({"id":810,"details":[{"name":"Plaquettes","quantity":1,"price":1200}]})");
  imported(Json::array({order}));
  const int64_t first = invoice_of("810");
  // With no payment status in the order the invoice arrives as 'sent', so it is put back to draft
  // before it is deleted.
  app->ok("set_document_status", {{"id", first}, {"status", "draft"}});
  app->ok("delete_document", {{"id", first}});
  ASSERT_EQ(sql_int(*app, fmt::format("SELECT COUNT(*) FROM documents WHERE id={}", first)), 0);

  imported(Json::array({order}));
  const int64_t again = invoice_of("810");
  EXPECT_NE(again, first);
  const Json d = document(again);
  // The number can be used again because the deleted row no longer holds it; document numbers are
  // unique.
  EXPECT_EQ(d["number"], "MX-FAC-810");
  EXPECT_EQ(d["lines"].size(), 1u);
  // The order's mapping now leads to the new invoice, and no second mapping was added beside it.
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM remote_mappings WHERE entity_type='order' AND remote_id='810'"), 1);
}

// An order's invoice marked paid here (its whole total taken in cash) stays paid through the next
// pulls of the order the server still calls pending, with its push to the server still waiting; a
// part payment leaves the order's own state in place.
TEST_F(MarketplaceOrders, APullOfTheOrderNeverLowersTheStatusItsInvoicesPaymentsSettle) {
  const Json order = Json::parse(
      R"({"id":100,"code":"CMD-100","payment_status":"pending","details":[{"name":"Filtre","quantity":1,"price":2400}]})");
  imported(Json::array({order}));
  const int64_t invoice = invoice_of("100");
  ASSERT_EQ(document(invoice)["status"], "sent");
  // The account is found by its code, so the test does not depend on row ids.
  const int64_t cash = sql_int(*app, "SELECT id FROM accounts WHERE code = '530000'");
  Json payment = {{"documentType", "invoice"}, {"documentId", invoice}, {"paymentDate", local_date_today()},
                  {"amount", 1000},           {"currencyCode", "DZD"},  {"treasuryAccountId", cash},
                  {"paymentMethod", "cash"},   {"reference", nullptr},   {"notes", nullptr}};
  app->ok("create_payment", {{"input", payment}});
  imported(Json::array({order}));
  EXPECT_EQ(document(invoice)["status"], "sent");  // 1,000 of 2,400: still owed

  // 1,000 + 1,400 reaches the 2,400 total exactly, which settles the invoice.
  payment["amount"] = 1400;
  app->ok("create_payment", {{"input", payment}});
  ASSERT_EQ(document(invoice)["status"], "paid");
  // The second pull starts from the row the first one rewrote, so a status that survives just one
  // rewrite would fail here.
  for (int pull = 0; pull < 2; ++pull) {
    imported(Json::array({order}));
    EXPECT_EQ(document(invoice)["status"], "paid") << "pull " << pull;
  }
  // Checks for at least one entry, since the exact number queued by the payments is not what
  // matters here.
  EXPECT_GE(sql_int(*app, fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type='invoice' AND local_id={} "
                                      "AND status='pending'",
                                      invoice)),
            1);
}

TEST_F(MarketplaceOrders, DatabaseFailuresEndTheImportWithTheirOwnText) {
  // Two orders with one code: the second breaks the unique invoice number.
  auto r = import(Json::parse(R"([{"id":820,"code":"DUP"},{"id":821,"code":"DUP"}])"));
  ASSERT_FALSE(r);
  // Both orders ask for the number MX-FAC-DUP. The database's message reaches the caller
  // unchanged, so this text depends on the table and column names.
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: documents.number");
  EXPECT_GT(invoice_of("820"), 0);
  // Its mirror was written before the invoice failed; the statements already run stay.
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM marketplace_orders WHERE remote_id='821'"), 1);

  // Line ids must be unique within one order, not across orders: id 1 was also used by a line of
  // order 1234.
  r = import(Json::parse(R"([{"id":822,"details":[{"id":1,"price":1},{"id":1,"price":2}]}])"));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "UNIQUE constraint failed: marketplace_order_lines.marketplace_order_id, marketplace_order_lines.remote_id");
}

}  // namespace
}  // namespace orv
