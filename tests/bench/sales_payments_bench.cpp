// Payments on a shop of 50,000 documents and 100,000 payments.
#include <benchmark/benchmark.h>

#include "sales_shop.h"

namespace orv {
namespace {

// The documents keep their default of 50000, 40000 of them invoices. The 100000 payments go round
// those invoices, which gives each of them two or three.
test::TestApp& payments_shop() {
  static test::TestApp* app = bench::new_shop({.products = 1000, .lines = 100000, .payments = 100000});
  return *app;
}

void BM_CreatePayment(benchmark::State& state) {
  test::TestApp& app = payments_shop();
  const int64_t bank = bench::value(app, "SELECT id FROM accounts WHERE code = '512000'");
  int64_t invoice = 0;
  for (auto _ : state) {
    // Walks through the invoice ids 1 to 40000 and starts again: 0 gives 1, 39999 gives 40000, and
    // 40000 gives 1. The new payments are spread out instead of piling up on one invoice.
    invoice = invoice % 40000 + 1;
    const Json args = {{"input",
                        {{"documentType", "invoice"},
                         {"documentId", invoice},
                         {"paymentDate", "2026-03-10"},
                         {"amount", 1},
                         {"currencyCode", "DZD"},
                         {"treasuryAccountId", bank},
                         {"paymentMethod", "cheque"},
                         {"reference", nullptr},
                         {"notes", "Règlement"}}}};
    benchmark::DoNotOptimize(bench::call(app, "create_payment", args));
  }
}
BENCHMARK(BM_CreatePayment)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ListPaymentsOfOneInvoice(benchmark::State& state) {
  test::TestApp& app = payments_shop();
  // The filling gave this invoice three payments, numbers 12344, 52344 and 92344, since payment x
  // goes to invoice 1 + x % 40000.
  const Json args = {{"documentType", "invoice"}, {"documentId", 12345}};
  for (auto _ : state) benchmark::DoNotOptimize(bench::call(app, "list_payments", args));
}
BENCHMARK(BM_ListPaymentsOfOneInvoice)->Unit(benchmark::kMicrosecond);

void BM_ListAllPayments(benchmark::State& state) {
  test::TestApp& app = payments_shop();
  const Json args = Json::object();
  bench::measure_list(state, app, "list_payments", args);
}
BENCHMARK(BM_ListAllPayments)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orv
