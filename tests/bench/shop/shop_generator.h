// A generated auto-parts shop at the size of a real one, written through the program's own schema
// (db::open_database on a fresh folder, then bulk inserts with prepared statements in a few
// transactions, the outbox kept quiet while filling). The same options always give the same shop:
// every value comes from one seeded generator, and every date from a fixed calendar that ends on
// kLastBusinessDay, never from the clock.
//
// At scale 1 the shop holds:
//   - 100,000 products with their prices ("par défaut", and a garage price for a quarter of them),
//     all but one in 20 on the marketplace (mapped to a remote id, so in the products' default
//     scope; the search term's products all are),
//     about 10 % with 2 to 4 variants, VAT at 19, 9 or 0 %, a few under a special tax, a few
//     followed by lot or by serial number;
//   - 20,000 clients (the first is the counter's walk-in client, a few have Arabic names) and 500
//     suppliers;
//   - 3 active warehouses: every product in stock in the main one (the default), a fifth of them
//     listed in each of the two others; no level is negative, a product with variants holds the
//     sum of its variants' levels, and the first 1 % of the products (by id, the best sellers),
//     those followed by lot or serial number excepted, hold at least kBestSellerStock units in the
//     main warehouse (each of their variants too);
//   - 50,000 quotes and invoices in every status over two years, with about 200,000 lines; one
//     document in 50 has exactly 10 lines (kTenLineInvoiceNumber is one such invoice);
//   - the journal from the start of the accounting year (kAccountingStart): issued invoices, their
//     payments, counter sales, and the shop's purchases, at least 100,000 lines in balanced entries;
//   - 20,000 counter sales in closed cashier sessions of the program's cashier user, with their
//     lines, payments, cash movements and stock exits; no session is left open;
//   - an outbox of many sent entries, some pending ones of the last weeks and a few failed.
// Smaller scales shrink every count in proportion (at least one of each), the warehouses excepted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orv::shop {

// Raised whenever the content written changes: a cached shop of another version is not reused.
inline constexpr int kGeneratorVersion = 5;

// The search that matches about 1 % of the products (the maker Zephyra, whose references start
// with "ZPH-"); nothing else in the catalogue contains these three letters, in any case.
inline constexpr std::string_view kSearchTerm = "ZPH";
// The invoice that always has exactly 10 lines, whatever the scale and seed.
inline constexpr std::string_view kTenLineInvoiceNumber = "FAC000010";
// What each best seller holds at least in the main warehouse, so that repeated sales find stock.
inline constexpr int kBestSellerStock = 200;
// The walk-in client of the counter (the first client).
inline constexpr std::string_view kWalkInClientName = "Client comptoir";
// The program's cashier user, who holds every cashier session.
inline constexpr std::string_view kCashierUsername = "__pos_cashier__";
// The last day that holds business, and the first day of the accounting in the journal.
inline constexpr std::string_view kLastBusinessDay = "2026-12-15";
inline constexpr std::string_view kAccountingStart = "2026-01-01";

struct ShopOptions {
  double scale = 1.0;
  std::uint64_t seed = 20261216;
};

// The rows written. stock_rows counts the products' levels (stock_items), not their variants'.
struct ShopCounts {
  std::int64_t items = 0, variants = 0, clients = 0, suppliers = 0, warehouses = 0, stock_rows = 0, documents = 0,
               document_lines = 0, journal_lines = 0, pos_sales = 0;
  double generate_ms = 0;
};

// ORVANTA_SHOP_SCALE when it holds a positive number, else 1.
double scale_from_env();

// Writes a new shop into `data_dir` (must not hold a database yet) through db::open_database and
// the real schema; returns the rows written. Throws std::runtime_error with the reason on failure.
ShopCounts generate_shop(const std::filesystem::path& data_dir, const ShopOptions& options);

// A shop kept under build/ (ORVANTA_SHOP_CACHE or <binary dir>/shop-cache, then
// <version>-<scale>-<seed>), generated once and reused while kGeneratorVersion is unchanged;
// returns its folder. A caller that writes into the shop should work on a copy of the folder, or
// the next run starts from what it left.
std::filesystem::path cached_shop(const ShopOptions& options);

// The rows and the time of the generation that wrote the cached shop in `folder`, from the note
// cached_shop leaves beside it ("generation.txt"); nullopt for a folder without one (written by an
// earlier version of this program).
std::optional<ShopCounts> cached_shop_counts(const std::filesystem::path& folder);

}  // namespace orv::shop
