// The document amounts: the order of operations and the rounding points are part of the contract,
// since the stored totals must agree with the shop's other tools to the cent.
#include <gtest/gtest.h>

#include "sales/document_work.h"

namespace orv {
namespace {

DocumentLine l(double quantity, double price, double rate) {
  DocumentLine line;
  line.quantity = quantity;
  line.unit_price_ht = price;
  line.tax_rate = rate;
  // Carried totals are never read.
  line.line_total_ht = 1e9;
  line.line_total_ttc = -1e9;
  return line;
}

TEST(DocumentTotals, RoundTheUnroundedSums) {
  struct Case {
    std::vector<DocumentLine> lines;
    double ht, tax, ttc;
  };
  const Case cases[] = {
      {{l(2, 10.00, 19), l(1, 0.333, 0)}, 20.33, 3.8, 24.13},
      {{}, 0, 0, 0},
      {{l(1, 0.005, 0)}, 0.01, 0, 0.01},
      // The total comes from the unrounded sums, not from the two rounded amounts.
      {{l(1, 0.004, 100)}, 0, 0, 0.01},
      {{l(1, 0.125, 100)}, 0.13, 0.13, 0.25},
      // Rounding is on the sums: two half cents make one cent, not two.
      {{l(1, 0.005, 0), l(1, 0.005, 0)}, 0.01, 0, 0.01},
      {{l(2, 1500, 19), l(1, 250, 9)}, 3250, 592.5, 3842.5},
  };
  for (const Case& c : cases) {
    const DocumentTotals t = compute_document_totals(c.lines);
    EXPECT_EQ(t.subtotal_ht, c.ht) << c.lines.size();
    EXPECT_EQ(t.tax_total, c.tax) << c.lines.size();
    EXPECT_EQ(t.total_ttc, c.ttc) << c.lines.size();
  }
}

TEST(DocumentTotals, LineTotalsComeFromTheUnroundedAmount) {
  struct Case {
    double quantity, price, rate, ht, ttc;
  };
  const Case cases[] = {
      {2, 1500, 19, 3000, 3570},
      {3, 0.333, 0, 1, 1},
      {1, 0.005, 0, 0.01, 0.01},
      // 0.004 × 2 = 0.008 → 0.01 with its VAT, while the net alone rounds to 0.
      {1, 0.004, 100, 0, 0.01},
      {1, 0.125, 100, 0.13, 0.25},
      {-1, 0.005, 0, -0.01, -0.01},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_total_ht(c.quantity, c.price), c.ht) << c.quantity << " × " << c.price;
    EXPECT_EQ(line_total_ttc(c.quantity, c.price, c.rate), c.ttc) << c.quantity << " × " << c.price;
  }
}

}  // namespace
}  // namespace orv
