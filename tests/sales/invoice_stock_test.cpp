// Taking an invoice's goods out of stock, on documents and stock rows written by the tests: every
// group is checked against all active warehouses before any row changes, then taken default
// warehouse first.
#include <gtest/gtest.h>

#include "sales/document_work.h"
#include "sales_test_util.h"

namespace orv {
namespace {

using test::exec_sql;

// Each test writes stock rows and document lines by SQL, runs apply_document_stock through apply()
// and reads the rows back. SetUp leaves one invoice of status 'sent' in doc_, and add_line(),
// apply() and applied() work on whichever id doc_ holds. A test that needs a second invoice
// therefore assigns new_document() to doc_ before it adds lines. Lines come first, then apply(),
// because the helper reads what the document holds at that moment.
class InvoiceStockTest : public test::SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    main_ = main_warehouse();
    doc_ = new_document();
  }

  // The number is made from ++numbers_, so the documents of one test are T1, T2 and so on and do
  // not collide. A failed insert is reported and gives -1.
  int64_t new_document() {
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn);
    auto id = (*conn)->insert(
        "INSERT INTO documents (doc_type, number, client_id, issue_date, status) VALUES ('invoice', ?1, ?2, "
        "'2026-03-05',"
        " 'sent')",
        fmt::format("T{}", ++numbers_), client);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }

  // An item of std::nullopt is stored as NULL and stands for a free line; a variant is passed
  // together with its item. The line goes to the current doc_.
  void add_line(std::optional<int64_t> item, double quantity, std::optional<int64_t> variant = std::nullopt) {
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        (*conn)->run("INSERT INTO document_lines (document_id, item_id, variant_id, designation, quantity)"
                     " VALUES (?1, ?2, ?3, 'ligne', ?4)",
                     doc_, item, variant, quantity));
  }

  // Runs the helper inside a transaction that commits only when it succeeds, as the commands do.
  Result<void> apply() {
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn);
    // tx is declared after conn, so on return it is destroyed first, while the connection is still
    // held.
    auto tx = db::Transaction::begin(**conn);
    EXPECT_TRUE(tx);
    auto r = apply_document_stock(**conn, doc_);
    if (r) {
      EXPECT_TRUE(tx->commit());
    }
    return r;
  }

  int64_t applied() { return count(fmt::format("SELECT stock_applied FROM documents WHERE id = {}", doc_)); }

  int64_t main_ = 0;
  int64_t doc_ = 0;
  int numbers_ = 0;
};

TEST_F(InvoiceStockTest, TakesTheDefaultWarehouseFirstThenByWarehouseId) {
  const int64_t item = add_product("Disque");
  // The default is a later warehouse: the flag, not the id, comes first.
  exec_sql(app, "UPDATE warehouses SET is_default = 0");
  const int64_t second = add_warehouse("W2", true);
  set_stock(main_, item, 4);
  set_stock(second, item, 3);
  // Two lines of one item form one group of 3 + 2 = 5. The default warehouse gives its 3 and falls
  // to 0, then main_ gives the other 2 and keeps 4 - 2 = 2.
  add_line(item, 3);
  add_line(item, 2);
  ASSERT_TRUE(apply());
  EXPECT_EQ(stock(second, item), 0);
  EXPECT_EQ(stock(main_, item), 2);
  EXPECT_EQ(applied(), 1);
  // Once only, even with no warehouse left active.
  exec_sql(app, "UPDATE warehouses SET status = 'inactive'");
  // Success here shows that stock_applied is looked at before the warehouses, since a document not
  // yet applied is refused when none is active.
  ASSERT_TRUE(apply());
  EXPECT_EQ(stock(main_, item), 2);
}

TEST_F(InvoiceStockTest, AvailabilitySumsActiveWarehousesNegativesIncluded) {
  const int64_t item = add_product("Rotule");
  const int64_t other = add_warehouse("W2");
  const int64_t closed = add_warehouse("W3", false, "inactive");
  set_stock(main_, item, -2);
  set_stock(other, item, 5);
  set_stock(closed, item, 100);
  // Available is -2 + 5 = 3, the 100 of the inactive warehouse being left out, so 4 is refused.
  // Lowered to 3, the whole quantity comes from the row that holds 5; the negative row gives
  // nothing and stays at -2.
  add_line(item, 4);
  auto refused = apply();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("Stock insuffisant pour le produit {} : disponible 3, demandé 4.", item));
  exec_sql(app, fmt::format("UPDATE document_lines SET quantity = 3 WHERE document_id = {}", doc_));
  ASSERT_TRUE(apply());
  EXPECT_EQ(stock(main_, item), -2);
  EXPECT_EQ(stock(other, item), 2);
  EXPECT_EQ(stock(closed, item), 100);
}

TEST_F(InvoiceStockTest, ShortageTextsAndTheTolerance) {
  const int64_t none = add_product("Sans stock");
  // The product has no stock row at all, which counts as 0 available and not as a reading error.
  add_line(none, 2);
  EXPECT_EQ(test::refusal(apply()), fmt::format("Stock insuffisant pour le produit {} : disponible 0, demandé 2.", none));

  doc_ = new_document();
  const int64_t item = add_product("Joint");
  // The row is 0.00005 short of 5, which passes, and it reads 0 afterwards. The lack of 0.1
  // further down is refused, so the tolerance lies between the two.
  set_stock(main_, item, 4.99995);
  add_line(item, 5);
  ASSERT_TRUE(apply());
  EXPECT_EQ(stock(main_, item), 0);

  doc_ = new_document();
  const int64_t fine = add_product("Vis");
  set_stock(main_, fine, 2.4);
  add_line(fine, 2.5);
  EXPECT_EQ(test::refusal(apply()), fmt::format("Stock insuffisant pour le produit {} : disponible 2.4, demandé 2.5.", fine));
}

TEST_F(InvoiceStockTest, AShortageOnALaterGroupLeavesEveryRowAsItWas) {
  const int64_t a = add_product("A");
  const int64_t b = add_product("B");
  set_stock(main_, a, 10);
  set_stock(main_, b, 1);
  // A could be served, 4 out of 10, but B has 1 for 2. The refusal covers the whole invoice, and
  // stock_applied stays 0 so that a later call still does the work.
  add_line(a, 4);
  add_line(b, 2);
  EXPECT_FALSE(apply());
  EXPECT_EQ(stock(main_, a), 10);
  EXPECT_EQ(stock(main_, b), 1);
  EXPECT_EQ(applied(), 0);
}

TEST_F(InvoiceStockTest, ServicesAndFreeLinesTakeNothingButNeedAnActiveWarehouse) {
  const int64_t hours = add_product("Main d'oeuvre", 100, 19, "Heure");
  const int64_t flat = add_product("Forfait vidange", 100, 19, "Forfait");
  const int64_t h = add_product("Diagnostic", 100, 19, "H");
  add_line(hours, 3);
  add_line(flat, 1);
  add_line(h, 1);
  add_line(std::nullopt, 7);
  // Nothing would be taken for these four lines, yet the refusal comes all the same; once a
  // warehouse is active the document is marked as applied and no stock row is created.
  exec_sql(app, "UPDATE warehouses SET status = 'inactive'");
  EXPECT_EQ(test::refusal(apply()), "Aucun entrepôt actif n'est configuré pour cette vente.");
  exec_sql(app, "UPDATE warehouses SET status = 'active'");
  ASSERT_TRUE(apply());
  EXPECT_EQ(applied(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_items"), 0);

  // Near misses of a service unit are stocked products.
  for (std::string_view unit : {"heures", " h", ""}) {
    doc_ = new_document();
    const int64_t item = add_product("Presque", 1, 0, unit);
    add_line(item, 1);
    EXPECT_EQ(test::refusal(apply()), fmt::format("Stock insuffisant pour le produit {} : disponible 0, demandé 1.", item))
        << '"' << unit << '"';
  }
}

TEST_F(InvoiceStockTest, VariantLinesDrawOnVariantRowsOnly) {
  const int64_t item = add_product("Pneu");
  exec_sql(app, fmt::format("INSERT INTO item_variants (id, item_id, sku) VALUES (71, {0}, 'P-16'), (72, {0}, 'P-17')",
                            item));
  set_stock(main_, item, 50);
  exec_sql(app, fmt::format("INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity) VALUES ({}, 71, 4)",
                            main_));
  // The variant's row goes from 4 to 1 while the item's own row keeps its 50. Variant 72 has no
  // row, so it counts as 0 despite those 50, and the message names the item, not the variant.
  add_line(item, 3, 71);
  ASSERT_TRUE(apply());
  EXPECT_EQ(count("SELECT CAST(quantity AS INTEGER) FROM variant_stock_items WHERE variant_id = 71"), 1);
  EXPECT_EQ(stock(main_, item), 50);

  doc_ = new_document();
  add_line(item, 1, 72);
  EXPECT_EQ(test::refusal(apply()), fmt::format("Stock insuffisant pour le produit {} : disponible 0, demandé 1.", item));
  test::with_conn(app, [](db::Connection& conn) {
    // An unknown document is an error of the first read, not a silent success.
    EXPECT_EQ(test::refusal(apply_document_stock(conn, 424242)), "Lecture du suivi stock : Query returned no rows");
  });
}

}  // namespace
}  // namespace orv
