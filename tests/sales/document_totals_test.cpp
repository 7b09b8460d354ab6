// The document amounts: each line in cents, the totals the sums of the lines' cents, so that HT and
// VAT always add up to TTC.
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

TEST(DocumentTotals, AreTheSumsOfTheLinesCents) {
  struct Case {
    std::vector<DocumentLine> lines;
    double ht, tax, ttc;
  };
  const Case cases[] = {
      {{l(2, 10.00, 19), l(1, 0.333, 0)}, 20.33, 3.8, 24.13},
      {{}, 0, 0, 0},
      {{l(1, 0.005, 0)}, 0.01, 0, 0.01},
      {{l(1, 0.004, 100)}, 0, 0, 0},
      {{l(1, 0.125, 100)}, 0.13, 0.13, 0.26},
      // Each line is in cents first: two half cents make two cents.
      {{l(1, 0.005, 0), l(1, 0.005, 0)}, 0.02, 0, 0.02},
      {{l(2, 1500, 19), l(1, 250, 9)}, 3250, 592.5, 3842.5},
      {{l(4, 54.404, 9)}, 217.62, 19.59, 237.21},
      {{l(1, 12345.67, 19), l(1, 12345.67, 19)}, 24691.34, 4691.36, 29382.70},
      {{l(1, 1.005, 0)}, 1.01, 0, 1.01},
  };
  for (const Case& c : cases) {
    const DocumentTotals t = compute_document_totals(c.lines);
    EXPECT_DOUBLE_EQ(t.subtotal_ht, c.ht) << c.lines.size() << " lines, HT " << c.ht;
    EXPECT_DOUBLE_EQ(t.tax_total, c.tax) << c.lines.size() << " lines, HT " << c.ht;
    EXPECT_DOUBLE_EQ(t.total_ttc, c.ttc) << c.lines.size() << " lines, HT " << c.ht;
  }
}

TEST(DocumentTotals, LineTotalsAreTheLinesHtAndItsVatInCents) {
  struct Case {
    double quantity, price, rate, ht, ttc;
  };
  const Case cases[] = {
      {2, 1500, 19, 3000, 3570},      {3, 0.333, 0, 1, 1},         {1, 0.005, 0, 0.01, 0.01},
      {1, 0.004, 100, 0, 0},          {1, 0.125, 100, 0.13, 0.26}, {-1, 0.005, 0, -0.01, -0.01},
      {4, 54.404, 9, 217.62, 237.21}, {1, 1.005, 19, 1.01, 1.2},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(line_total_ht(c.quantity, c.price), c.ht) << c.quantity << " × " << c.price;
    EXPECT_DOUBLE_EQ(line_total_ttc(c.quantity, c.price, c.rate), c.ttc) << c.quantity << " × " << c.price;
  }
}

}  // namespace
}  // namespace orv
