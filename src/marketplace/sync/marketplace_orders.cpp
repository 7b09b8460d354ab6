/*
 * Turns pulled orders into two local records: a mirror row with its lines, close to the server's
 * figures, and an invoice with its lines, tied to a local client. For one order the amounts are
 * checked, the mirror is written, the buyer is matched to a client, and the invoice is updated or
 * inserted. The order's row in `remote_mappings` is what leads a repeated pull back to the same
 * invoice. Both sets of lines are deleted and rewritten at each import, so they follow the latest
 * pull.
 */
#include "marketplace/sync/marketplace_orders.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "core/clock.h"
#include "core/money.h"
#include "core/text.h"
#include "db/connection.h"
#include "marketplace/sync/pulled_writes.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/remote_customers.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/sync_values.h"
#include "sales/payments.h"

namespace orv {
namespace {

using pulled::insert_cached;

using pulled::number_member;
using pulled::run_cached;
using pulled::text_member;
using pulled::optional_value_cached;

// Currency 'DZD' and metadata '{}' are set on insert only; the conflict branch names neither, so a
// repeated pull leaves both columns alone. The other server values are replaced, NULLs included.
constexpr std::string_view kUpsertMirror =
    "INSERT INTO marketplace_orders(remote_id, order_number, origin, status, payment_status, delivery_status, "
    "customer_remote_id, customer_json, billing_address_json, shipping_address_json, subtotal, tax, shipping, "
    "discount, total, currency, payment_json, metadata_json, remote_updated_at, last_synced_at, updated_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, 'DZD', ?16, '{}', ?17, datetime('now'), "
    "datetime('now')) "
    "ON CONFLICT(remote_id) DO UPDATE SET order_number=excluded.order_number, origin=excluded.origin, "
    "status=excluded.status, payment_status=excluded.payment_status, delivery_status=excluded.delivery_status, "
    "customer_remote_id=excluded.customer_remote_id, customer_json=excluded.customer_json, "
    "billing_address_json=excluded.billing_address_json, shipping_address_json=excluded.shipping_address_json, "
    "subtotal=excluded.subtotal, tax=excluded.tax, shipping=excluded.shipping, discount=excluded.discount, "
    "total=excluded.total, payment_json=excluded.payment_json, remote_updated_at=excluded.remote_updated_at, "
    "last_synced_at=datetime('now'), updated_at=datetime('now')";
constexpr std::string_view kMirrorId = "SELECT id FROM marketplace_orders WHERE remote_id=?1";
constexpr std::string_view kDeleteMirrorLines = "DELETE FROM marketplace_order_lines WHERE marketplace_order_id=?1";
constexpr std::string_view kInsertMirrorLine =
    "INSERT INTO marketplace_order_lines(marketplace_order_id, remote_id, remote_product_id, sku, name, quantity, "
    "unit_price, tax, discount, total, variant_json, metadata_json) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr std::string_view kItemOfProduct =
    "SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id=?1";
// For the type 'order', `local_id` is the id of a row in `documents`, not of the mirror row in
// `marketplace_orders`.
constexpr std::string_view kInvoiceOfOrder =
    "SELECT local_id FROM remote_mappings WHERE entity_type='order' AND remote_id=?1";
// The number and the currency are not rewritten: an invoice keeps the number of its first import
// even if the order's code changes later.
constexpr std::string_view kUpdateInvoice =
    "UPDATE documents SET client_id=?1, status=?2, subtotal_ht=?3, tax_total=?4, total_ttc=?5, shipping_total=?6, "
    "discount_total=?7, issue_date=?8, notes=?9, updated_at=datetime('now') WHERE id=?10";
constexpr std::string_view kDropStaleOrderMapping =
    "DELETE FROM remote_mappings WHERE entity_type='order' AND remote_id=?1";
constexpr std::string_view kInsertInvoice =
    "INSERT INTO documents(doc_type, number, client_id, currency_code, issue_date, status, subtotal_ht, tax_total, "
    "shipping_total, discount_total, total_ttc, notes) "
    "VALUES('invoice', ?1, ?2, 'DZD', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kDeleteInvoiceLines = "DELETE FROM document_lines WHERE document_id=?1";
// The tax rate is 0 and one value fills both line totals, so a line of 500 stores 500 before and
// after tax. The order's tax is carried by the invoice alone, in `tax_total`.
constexpr std::string_view kInsertInvoiceLine =
    "INSERT INTO document_lines(document_id, item_id, position, designation, quantity, unit_price_ht, tax_rate, "
    "line_total_ht, line_total_ttc) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?7)";
// Entries in 'conflict' or 'sent' are not touched.
constexpr std::string_view kDropWaitingInvoiceEntries =
    "DELETE FROM sync_queue WHERE entity_type='invoice' AND local_id=?1 AND status IN ('pending','failed')";

constexpr std::string_view kDefaultLineName = "Produit Miravex";

// The value of the first of `keys` that the object holds, whatever that value is.
const Json* first_present(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const Json* v = json_member(obj, key)) return v;
  }
  return nullptr;
}

// A negative number counts as missing, so callers move on to their fallback; zero is a real amount
// and is kept.
std::optional<double> usable_amount(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (d < 0) return std::nullopt;
  return d;
}

// A missing or negative amount gives 0, so -50 is stored as 0 on the invoice.
double non_negative_member(const Json& obj, std::string_view key) {
  return std::max(0.0, number_member(obj, key).value_or(0.0));
}

// Compact text with sorted keys, "{}" when the key is absent.
std::string json_text_member(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  return v == nullptr ? std::string("{}") : sorted_json_text(*v);
}

// The first `count` UTF-8 characters (continuation bytes never start one).
std::string_view first_characters(std::string_view s, size_t count) {
  // `i` counts bytes and `seen` counts characters. The loop stops at the lead byte of the
  // character after the last wanted one, so a multi-byte character is never cut; a shorter text is
  // returned whole.
  size_t i = 0;
  for (size_t seen = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
  }
  return s.substr(0, i);
}

// The first date-like key the order holds; a blank text, another type or the epoch's date (what
// some servers send for "no date") gives today's local date.
std::string issue_date_of(const Json& order) {
  const Json* v = first_present(order, {"date", "created_at", "createdAt", "order_date", "orderDate", "updated_at"});
  if (v != nullptr && v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    // The text is cut, not converted: "2024-03-05T23:30:00Z" gives "2024-03-05" whatever the local
    // time zone.
    if (!text::is_blank(s) && !s.starts_with("1970-01-01")) return std::string(first_characters(s, 10));
  }
  return local_date_today();
}

// `source` and `key` together identify the buyer, and the client's mapping is stored under them as
// "source:key", for example "marketplace:12". `default_name` is built from the key, so it is never
// empty.
struct Buyer {
  std::string source;
  std::string key;
  std::string default_name;
  Json customer;
  std::optional<Json> address;
};

// Chooses whose details describe the buyer and, separately, which id identifies them. An order
// with addresses but no customer id is still a guest order, described by its shipping address, or
// by its billing address when the shipping one cannot be read.
Buyer buyer_of(const Json& order, const std::string& order_id) {
  Buyer b;
  const Json* customer = json_member(order, "customer");
  const Json* shipping = json_member(order, "shipping_address");
  const Json* billing = json_member(order, "billing_address");
  auto parsed_customer = parse_json_field(customer);
  // An empty customer object says nothing about the buyer, so it gives way to the addresses
  // instead of hiding them.
  if (parsed_customer && parsed_customer->is_object() && !parsed_customer->empty()) {
    b.customer = std::move(*parsed_customer);
  } else if (auto s = parse_json_field(shipping)) {
    b.customer = std::move(*s);
  } else if (auto bl = parse_json_field(billing)) {
    b.customer = std::move(*bl);
  } else {
    b.customer = Json::object();
  }
  std::optional<std::string> customer_id;
  if (customer != nullptr) {
    // A `remote_id` that is present wins over `id`: with 12 and 5 the key is "12". If it is
    // neither a text nor an integer, `id` is not tried and the buyer becomes a guest.
    if (const Json* v = json_member(*customer, "remote_id")) {
      customer_id = json_to_opt_string(v);
    } else if (const Json* id = json_member(*customer, "id")) {
      customer_id = json_to_opt_string(id);
    }
  }
  b.address = parse_json_field(shipping);
  if (!b.address) b.address = parse_json_field(billing);
  if (customer_id) {
    b.source = "marketplace";
    b.key = std::move(*customer_id);
    b.default_name = fmt::format("Client marketplace #{}", b.key);
  } else {
    // With the order id as key, a repeated pull of the order arrives at the same key, while two
    // guest orders have different ones.
    b.source = "marketplace-order-guest";
    b.key = order_id;
    b.default_name = fmt::format("Client invité commande #{}", order_id);
  }
  return b;
}

// `item_id` stays empty when no local product is mapped to the line's product; the line is still
// invoiced, under its designation alone.
struct InvoiceLine {
  std::optional<int64_t> item_id;
  std::string designation;
  RemoteLineAmounts amounts;
};

struct InvoiceAmounts {
  double subtotal = 0;
  double tax = 0;
  double shipping = 0;
  double discount = 0;
  double total = 0;
};

// The old lines go first, even when `details` is missing or not a list, so an order that went from
// three lines to two, or to none, keeps no leftovers.
Result<void> write_mirror_lines(db::Connection& conn, int64_t mirror_id, const Json& details) {
  TRY(run_cached(conn, kDeleteMirrorLines, mirror_id));
  if (!details.is_array()) return {};
  for (const Json& d : details) {
    const RemoteLineAmounts a = remote_line_amounts(d);
    std::optional<std::string> sku = text_member(d, "sku");
    if (!sku) sku = text_member(d, "variant_sku");
    // Quantity, unit price and total are the worked-out figures, the same as on the invoice line.
    // Tax and discount are stored as received, sign included, and appear only in the mirror.
    TRY(run_cached(conn, kInsertMirrorLine, mirror_id, json_to_opt_string(json_member(d, "id")),
                   json_to_opt_string(json_member(d, "product_id")), sku,
                   text_member(d, "name").value_or(std::string(kDefaultLineName)), a.quantity, a.unit_price,
                   number_member(d, "tax").value_or(0.0), number_member(d, "discount").value_or(0.0), a.line_total,
                   json_text_member(d, "variant"), json_text_member(d, "metadata")));
  }
  return {};
}

Result<std::vector<InvoiceLine>> invoice_lines_of(db::Connection& conn, const Json& details) {
  std::vector<InvoiceLine> lines;
  if (!details.is_array()) return lines;
  lines.reserve(details.size());
  for (const Json& d : details) {
    InvoiceLine line;
    if (auto product = json_to_opt_string(json_member(d, "product_id"))) {
      line.item_id = TRY(optional_value_cached<int64_t>(conn, kItemOfProduct, *product));
    }
    line.amounts = remote_line_amounts(d);
    line.designation = text_member(d, "name").value_or(std::string(kDefaultLineName));
    lines.push_back(std::move(line));
  }
  return lines;
}

// Prefers the server's figures and works out what is missing. Without a subtotal, lines of 500 and
// 300 give 800.
InvoiceAmounts invoice_amounts_of(const Json& order, const std::vector<InvoiceLine>& lines) {
  InvoiceAmounts a;
  double sum = 0;
  for (const InvoiceLine& l : lines) sum += l.amounts.line_total;
  a.subtotal = usable_amount(json_member(order, "subtotal")).value_or(sum);
  a.tax = non_negative_member(order, "tax");
  a.shipping = non_negative_member(order, "shipping");
  a.discount = non_negative_member(order, "discount");
  // Only the first key present is looked at: if `grand_total` is there but is negative or not a
  // number, `total` is not tried and the sum below is used.
  if (auto total = usable_amount(first_present(order, {"grand_total", "total"}))) {
    a.total = *total;
  } else {
    // For example 1000 + 0 + 400 - 100 = 1300. A discount larger than the rest gives 0, not a
    // negative invoice.
    a.total = std::max(0.0, a.subtotal + a.tax + a.shipping - a.discount);
  }
  return a;
}

// Every amount the order would store, its lines' and its invoice's, checked before anything of
// it is written.
Result<void> require_finite_order(const Json& order, const Json& details) {
  // Built from the amounts alone, without looking up products, so the check needs no database. It
  // goes through the same two helpers as the later writes and therefore sees the figures that will
  // be stored.
  std::vector<InvoiceLine> lines;
  if (details.is_array()) {
    for (const Json& d : details) {
      InvoiceLine& line = lines.emplace_back();
      line.amounts = remote_line_amounts(d);
      TRY(pulled::require_finite({line.amounts.quantity, line.amounts.unit_price, line.amounts.line_total,
                                  number_member(d, "tax").value_or(0.0), number_member(d, "discount").value_or(0.0)}));
    }
  }
  const InvoiceAmounts a = invoice_amounts_of(order, lines);
  // The raw `subtotal` and `grand_total` are checked as well, because the mirror stores them
  // without the invoice's fallbacks and clamping.
  return pulled::require_finite({a.subtotal, a.tax, a.shipping, a.discount, a.total,
                                 number_member(order, "subtotal").value_or(0.0),
                                 number_member(order, "grand_total").value_or(0.0)});
}

// Writes one order from mirror to mapping. The order of steps matters: the mirror lines need the
// mirror's id, the invoice needs the client's id, and the queue entries and the mapping need the
// final invoice id.
Result<void> import_one_order(db::Connection& conn, const Json& order, const std::string& order_id) {
  // Static, so the reference below stays valid when the order has no `details`. A JSON null is not
  // an array, so the order is then imported without lines.
  static const Json kNoDetails = nullptr;
  const Json* details_value = json_member(order, "details");
  const Json& details = details_value != nullptr ? *details_value : kNoDetails;
  TRY(require_finite_order(order, details));
  const Json* code = json_member(order, "code");
  const std::optional<std::string> code_text =
      code != nullptr && code->is_string() ? std::optional<std::string>(code->get<std::string>()) : std::nullopt;
  const Json* customer = json_member(order, "customer");
  std::optional<std::string> customer_remote_id;
  if (customer != nullptr) {
    if (auto id = pulled::integer_member(*customer, "id")) customer_remote_id = std::to_string(*id);
  }
  // The mirror falls back to `grand_total`, whereas the invoice falls back to the sum of its
  // lines, so the two subtotals can differ when the server sends none.
  std::optional<double> mirror_subtotal = number_member(order, "subtotal");
  if (!mirror_subtotal) mirror_subtotal = number_member(order, "grand_total");

  TRY(run_cached(conn, kUpsertMirror, order_id, code_text,
                 text_member(order, "order_from").value_or(std::string("web")), text_member(order, "status"),
                 text_member(order, "payment_status"), text_member(order, "delivery_status"), customer_remote_id,
                 json_text_member(order, "customer"), json_text_member(order, "billing_address"),
                 json_text_member(order, "shipping_address"), mirror_subtotal.value_or(0.0),
                 number_member(order, "tax").value_or(0.0), number_member(order, "shipping").value_or(0.0),
                 number_member(order, "discount").value_or(0.0), number_member(order, "grand_total").value_or(0.0),
                 json_text_member(order, "payment"), text_member(order, "updated_at")));
  // Read back by remote id, since after an upsert that updated an existing row SQLite's last
  // insert id does not point to that row.
  auto mirror_id = TRY(optional_value_cached<int64_t>(conn, kMirrorId, order_id));
  if (!mirror_id) return fail(std::string(db::kNoRows));

  TRY(write_mirror_lines(conn, *mirror_id, details));

  const std::string issue_date = issue_date_of(order);
  Buyer buyer = buyer_of(order, order_id);
  const int64_t client_id = TRY(find_or_create_remote_client(
      conn, buyer.source, buyer.key, buyer.customer, buyer.default_name, buyer.address ? &*buyer.address : nullptr));
  TRY(query_remote_mapping(conn, "client", client_id, fmt::format("{}:{}", buyer.source, buyer.key)));

  const std::optional<std::string> payment_status = text_member(order, "payment_status");
  // Only the exact text "paid" makes the invoice paid; any other payment status, or none, makes it
  // "sent".
  std::string_view status = payment_status && *payment_status == "paid" ? "paid" : "sent";
  const std::vector<InvoiceLine> lines = TRY(invoice_lines_of(conn, details));
  const InvoiceAmounts amounts = invoice_amounts_of(order, lines);
  // A text code is preferred to the id: code "A12" gives "MX-FAC-A12", and order 57 without a code
  // gives "MX-FAC-57".
  const std::string& shown = code_text ? *code_text : order_id;
  const std::string number = fmt::format("MX-FAC-{}", shown);
  const std::string notes = fmt::format("Commande Miravex {} — livraison {:.2f} DZD — remise {:.2f} DZD", shown,
                                        amounts.shipping, amounts.discount);

  std::optional<int64_t> invoice_id = TRY(optional_value_cached<int64_t>(conn, kInvoiceOfOrder, order_id));
  // Money taken here for the order stays taken: the server's state of the order, which may not
  // know of it yet, never lowers the invoice below what its posted payments settle, and the
  // invoice's waiting push, which tells the server, is kept.
  bool settled_here = false;
  if (invoice_id) {
    const double paid = TRY(posted_payments_total(conn, "invoice", *invoice_id));
    // With a total of 1300, payments of 1300 settle the invoice and payments of 500 do not.
    // Without `paid > 0`, an order with a total of 0 would count as settled here with no payment
    // posted.
    settled_here = paid > 0 && paid + kMoneyTolerance >= amounts.total;
    if (settled_here) status = "paid";
  }
  if (invoice_id) {
    // The number of changed rows doubles as the test that the document still exists, which saves a
    // separate lookup.
    const int64_t changed =
        TRY(run_cached(conn, kUpdateInvoice, client_id, status, amounts.subtotal, amounts.tax, amounts.total,
                       amounts.shipping, amounts.discount, issue_date, notes, *invoice_id));
    if (changed == 0) {
      // The invoice was deleted on the desktop: its mapping points nowhere, and keeping it would
      // fail every later pull of this order on the first line. The order is imported afresh.
      TRY(run_cached(conn, kDropStaleOrderMapping, order_id));
      // Emptying the id sends the order through the insert below, as on a first import.
      invoice_id.reset();
    } else {
      TRY(run_cached(conn, kDeleteInvoiceLines, *invoice_id));
    }
  }
  if (!invoice_id) {
    invoice_id = TRY(insert_cached(conn, kInsertInvoice, number, client_id, issue_date, status, amounts.subtotal,
                                   amounts.tax, amounts.shipping, amounts.discount, amounts.total, notes));
  }
  // Positions restart at 0 and follow the server's order of lines at every import.
  int64_t position = 0;
  for (const InvoiceLine& l : lines) {
    TRY(run_cached(conn, kInsertInvoiceLine, *invoice_id, l.item_id, position++, l.designation, l.amounts.quantity,
                   l.amounts.unit_price, l.amounts.line_total));
  }
  // Placed after the invoice and its lines are written, so that an entry those writes may have
  // queued is dropped along with older ones. Otherwise figures that came from the server would be
  // sent back to it.
  if (!settled_here) TRY(run_cached(conn, kDropWaitingInvoiceEntries, *invoice_id));
  // Comes last because `invoice_id` may have changed on the way; this is the pair that
  // `kInvoiceOfOrder` looks for at the next pull.
  TRY(query_remote_mapping(conn, "order", *invoice_id, order_id));
  return {};
}

}  // namespace

// Gives ids one text form, so 57 and "57" both become "57" and match the same `remote_id`. An
// empty text is returned as it is, not treated as missing.
std::optional<std::string> json_to_opt_string(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (auto n = json_i64(*value)) return std::to_string(*n);
  return std::nullopt;
}

// Accepts an object or a text holding JSON. The parsed text may be of any JSON type, an array for
// instance, so a caller that needs an object has to test for it.
std::optional<Json> parse_json_field(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_object()) return *value;
  if (value->is_string()) {
    auto parsed = parse_json(value->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  return std::nullopt;
}

// Works out quantity, unit price and line total from whichever the line holds. When both prices
// are sent they are kept as they are, even if quantity times unit price gives another total.
RemoteLineAmounts remote_line_amounts(const Json& line) {
  RemoteLineAmounts a;
  // The floor of 0.01 keeps the divisions below defined: a quantity of 0 or less becomes 0.01.
  if (auto q = number_member(line, "quantity")) a.quantity = std::max(*q, 0.01);
  const auto unit = usable_amount(first_present(line, {"unit_price", "unitPrice", "unit_price_ht"}));
  const auto total = usable_amount(first_present(line, {"line_total", "lineTotal", "line_total_ht"}));
  if (unit && total) {
    a.unit_price = *unit;
    a.line_total = *total;
  } else if (unit) {
    a.unit_price = *unit;
    a.line_total = a.quantity * *unit;
  } else if (total) {
    // A total of 900 for a quantity of 3 gives a unit price of 300.
    a.unit_price = *total / a.quantity;
    a.line_total = *total;
  } else {
    // `price` is read here as the amount of the whole line, not of one unit: 900 for a quantity of
    // 3 again gives 300 each. With neither key, both amounts are 0.
    std::optional<double> fallback = number_member(line, "price");
    if (!fallback) fallback = number_member(line, "total");
    a.line_total = std::max(0.0, fallback.value_or(0.0));
    a.unit_price = a.line_total / a.quantity;
  }
  return a;
}

Result<void> import_marketplace_order(db::Connection& conn, const Json& orders) {
  return import_marketplace_order(conn, orders, nullptr);
}

// Takes the orders in the sequence received. An element without a usable id is passed over
// silently and does not appear in `skipped`.
Result<void> import_marketplace_order(db::Connection& conn, const Json& orders, std::vector<std::string>* skipped) {
  if (!orders.is_array()) return {};
  return write_keeping_each_statement(conn, [&]() -> Result<void> {
    for (const Json& order : orders) {
      const Json* id = json_member(order, "id");
      auto order_id = json_to_opt_string(id);
      if (!order_id) continue;
      // This test sits outside `apply_or_skip`: an id sent as text ends the whole call with an
      // error, even when a skip list is given. Only integer ids reach the import.
      if (id->is_string()) return fail("Commande distante sans identifiant");
      // The label names the order in the skip list, for example "orders 57".
      TRY(pulled::apply_or_skip(conn, skipped, fmt::format("orders {}", *order_id),
                                [&] { return import_one_order(conn, order, *order_id); }));
    }
    return {};
  });
}

}  // namespace orv
