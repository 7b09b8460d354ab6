// The product picker of the sales screens (quotes, invoices, point of sale): one page of sellable
// products with the stock of one warehouse or of all active ones, their special tax and their
// active variants. Exact barcode hits come first, then exact reference hits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "parties/tax_rates.h"

namespace orv {

struct DbState;

struct InvoiceProductQuery {
  std::optional<std::string> search;
  std::optional<int64_t> warehouse_id;  // none: every active warehouse
  bool include_out_of_stock = false;
  bool include_services = false;  // services (unit h, heure, jour, service, forfait) without stock
  int64_t limit = 30;             // brought into 1..100
  int64_t offset = 0;

  static constexpr std::string_view record_name = "InvoiceProductQuery";
  static constexpr auto fields() {
    return std::tuple{field("search", &InvoiceProductQuery::search),
                      field("warehouseId", &InvoiceProductQuery::warehouse_id),
                      field_default("includeOutOfStock", &InvoiceProductQuery::include_out_of_stock),
                      field_default("includeServices", &InvoiceProductQuery::include_services),
                      field_default("limit", &InvoiceProductQuery::limit),
                      field_default("offset", &InvoiceProductQuery::offset)};
  }
};

struct InvoiceProductVariant {
  int64_t id = 0;
  std::string sku;
  Json attributes = Json::object();
  std::optional<std::string> designation;
  double unit_price_ht = 0;
  double tax_rate = 0;
  double available_stock = 0;

  static constexpr std::string_view record_name = "InvoiceProductVariant";
  static constexpr auto fields() {
    return std::tuple{field("id", &InvoiceProductVariant::id),
                      field("sku", &InvoiceProductVariant::sku),
                      field("attributes", &InvoiceProductVariant::attributes),
                      field("designation", &InvoiceProductVariant::designation),
                      field("unitPriceHt", &InvoiceProductVariant::unit_price_ht),
                      field("taxRate", &InvoiceProductVariant::tax_rate),
                      field("availableStock", &InvoiceProductVariant::available_stock)};
  }
};

struct InvoiceProduct {
  int64_t id = 0;
  std::string designation;
  std::optional<std::string> reference;
  std::optional<std::string> barcode;
  double unit_price_ht = 0;
  std::string unit;
  double tax_rate = 0;
  std::optional<int64_t> special_tax_id;
  std::optional<double> special_tax_rate;
  std::optional<std::string> special_tax_type;
  std::vector<TaxBracket> special_tax_brackets;
  // With active variants, the sum of their stocks with each negative one counted as 0;
  // without, the product's own sum, which can be negative.
  double available_stock = 0;
  std::optional<std::string> brand_name;
  std::optional<std::string> category_name;
  bool has_variants = false;
  std::vector<InvoiceProductVariant> variants;  // active ones, by SKU byte order

  static constexpr std::string_view record_name = "InvoiceProduct";
  static constexpr auto fields() {
    return std::tuple{field("id", &InvoiceProduct::id),
                      field("designation", &InvoiceProduct::designation),
                      field("reference", &InvoiceProduct::reference),
                      field("barcode", &InvoiceProduct::barcode),
                      field("unitPriceHt", &InvoiceProduct::unit_price_ht),
                      field("unit", &InvoiceProduct::unit),
                      field("taxRate", &InvoiceProduct::tax_rate),
                      field("specialTaxId", &InvoiceProduct::special_tax_id),
                      field("specialTaxRate", &InvoiceProduct::special_tax_rate),
                      field("specialTaxType", &InvoiceProduct::special_tax_type),
                      field("specialTaxBrackets", &InvoiceProduct::special_tax_brackets),
                      field("availableStock", &InvoiceProduct::available_stock),
                      field("brandName", &InvoiceProduct::brand_name),
                      field("categoryName", &InvoiceProduct::category_name),
                      field("hasVariants", &InvoiceProduct::has_variants),
                      field("variants", &InvoiceProduct::variants)};
  }
};

Result<std::vector<InvoiceProduct>> list_invoice_products(DbState& db, InvoiceProductQuery query);

// The product statement (?1 warehouse, ?2 pattern, ?3 and ?4 the switches, ?5 the exact text,
// ?6 limit, ?7 offset), for benchmarks that run it bare.
extern const std::string_view kInvoiceProductSql;
// The same with a search text (the same parameters), and the variants of one product (?1
// warehouse, ?2 product).
extern const std::string_view kSearchedInvoiceProductSql;
extern const std::string_view kInvoiceProductVariantSql;

// The statements the command runs, with the same parameters (?8 the trigram query or the listed
// candidates), for benchmarks that run them bare: the candidates of a text the trigram index can
// look up (two parameters: the query, the pattern) and the few listed; the exact hits, then the
// others walked among the candidates or among every product; and the empty box's walk.
struct InvoiceProductStatements {
  std::string_view candidates;
  std::string_view listed;
  std::string_view exact_hits;
  std::string_view walked;
  std::string_view walked_all;
  std::string_view walked_short;  // walked_all for a text without LIKE's wildcards
  std::string_view empty_box;
};
const InvoiceProductStatements& invoice_product_statements();

}  // namespace orv
