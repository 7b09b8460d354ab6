// The mirror of the marketplace's own invoices: the identifier rules, every column replaced on a
// repeat with its creation time kept, the whole element kept as sorted JSON, and no local
// document made.
#include <gtest/gtest.h>

#include "marketplace/sync/marketplace_invoices.h"
#include "parties/parties_test_util.h"

namespace orv {
namespace {

using test::sql_int;
using test::sql_rows;
using test::TestApp;

// Takes the connection for this one call and lets go of it on return, before the tests read the
// tables. A failed lock comes back as the error.
Result<void> upsert(TestApp& app, const Json& invoices) {
  auto conn = app.state().db->lock();
  if (!conn) return fail(conn.error());
  return upsert_marketplace_invoice(**conn, invoices);
}

// Ordering by id gives the rows in the order they were inserted. The sync time differs from run to
// run, so it is reduced to 1 when set.
constexpr std::string_view kColumns =
    "SELECT remote_id, invoice_number, origin, status, currency, remote_order_id, subtotal, tax, total, payload_json, "
    "issued_at, remote_updated_at, last_synced_at IS NOT NULL FROM marketplace_invoices ORDER BY id";

TEST(MarketplaceInvoices, InvoicesAreMirroredByTheirIdAndRewrittenWholeOnARepeat) {
  TestApp app;
  const int64_t documents_before = sql_int(app, "SELECT COUNT(*) FROM documents");
  // Seven elements give two rows: the null, fractional, boolean, array and missing ids are passed
  // over without failing the call.
  ASSERT_TRUE(upsert(app, Json::parse(R"([
    {"id": 88, "number": "MKT-88", "origin": "web", "status": "issued", "currency": "EUR", "order_id": "1234",
     "subtotal": 100.5, "tax": -3, "total": 97.5, "issued_at": "2024-05-01", "updated_at": "2024-05-02",
     "extra": {"z": 1, "a": [true]}},
    {"id": "", "order_id": 1234, "subtotal": "7", "total": 1},
    {"id": null}, {"id": 8.5}, {"id": true}, {"id": [1]}, {"number": "no id"}
  ])")));
  // In the second row the numeric order_id 1234 reads as null, the text subtotal "7" as 0 and the
  // currency falls back to DZD, while the payload keeps what was sent.
  EXPECT_EQ(sql_rows(app, kColumns),
            (std::vector<std::string>{
                R"(88|MKT-88|web|issued|EUR|1234|100.5|-3|97.5|{"currency":"EUR","extra":{"a":[true],"z":1},)"
                R"("id":88,"issued_at":"2024-05-01","number":"MKT-88","order_id":"1234","origin":"web",)"
                R"("status":"issued","subtotal":100.5,"tax":-3,"total":97.5,"updated_at":"2024-05-02"}|2024-05-01|)"
                R"(2024-05-02|1)",
                R"(||<null>|<null>|DZD|<null>|0|0|1|{"id":"","order_id":1234,"subtotal":"7","total":1}|<null>|)"
                R"(<null>|1)"}));
  // A date far in the past shows below whether the repeat kept the creation time.
  test::exec_sql(app, "UPDATE marketplace_invoices SET created_at='2000-01-01 00:00:00'");

  // The text id "88" is the same invoice as the number 88; an empty id replaces the empty one.
  ASSERT_TRUE(upsert(app, Json::parse(R"([{"id": "88", "status": "paid", "total": 120}, {"id": "", "number": "E"}])")));
  // Nothing is merged from the first pass: without a currency or subtotal in the repeat, EUR
  // becomes DZD and 100.5 becomes 0.
  EXPECT_EQ(sql_rows(app, kColumns),
            (std::vector<std::string>{
                R"(88||<null>|paid|DZD|<null>|0|0|120|{"id":"88","status":"paid","total":120}|<null>|<null>|1)",
                R"(|E|<null>|<null>|DZD|<null>|0|0|0|{"id":"","number":"E"}|<null>|<null>|1)"}));
  EXPECT_EQ(sql_rows(app, "SELECT DISTINCT created_at FROM marketplace_invoices"),
            (std::vector<std::string>{"2000-01-01 00:00:00"}));

  // An object in place of a list succeeds and changes nothing, so the count stays at 2.
  EXPECT_TRUE(upsert(app, Json{{"id", 99}}));
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM marketplace_invoices"), 2);
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM documents"), documents_before);
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM sync_queue"), 0);
}

}  // namespace
}  // namespace orv
