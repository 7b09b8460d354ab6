/*
 * Turns a cart into a finished sale. complete_pos_sale_at refuses bad requests first, then does
 * its writing in one immediate transaction: prepare_line settles the price, rate and stock of each
 * cart line, compute_pos_sale_figures totals them, and the sale row, write_lines, the payment and
 * post_sale_entry all work from those same lines and figures. The sale and the stock movement are
 * inserted before the rows that carry their ids. A failure at any step returns before the commit.
 */
#include "pos/counter_sale.h"

#include <cmath>

#include "access/permission_gate.h"
#include "accounting/posting.h"
#include "catalog/service_units.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/text.h"
#include "db/cached_sql.h"
#include "db/db_state.h"
#include "parties/system_clients.h"
#include "schema/numbering_series.h"
#include "pos/cashier_sessions.h"
#include "sales/document_work.h"
#include "stock/stock_costs.h"

namespace orv {
namespace {

// The cart and the payment are compared with this much slack: quantities and amounts come from
// a screen that computes in doubles too.
constexpr double kPosTolerance = 1e-6;

// The match is exact and case-sensitive, so "Cash" is refused. Later steps only ask whether the
// method is "cash": cash alone may be overpaid and adds a cash movement.
bool is_payment_method(std::string_view m) {
  return m == "cash" || m == "card" || m == "cheque" || m == "bank_transfer";
}

// Looks at the cart line alone, without the database. The quantity must be above zero, while a
// price or rate of 0 passes: a free line is allowed as long as the whole sale still totals more
// than zero. The upper bound of 100 on the rate waits for prepare_line, where a variant's rate may
// replace this one.
bool is_valid_cart_line(const PosSaleLineInput& l) {
  return within_amount_limit(l.quantity) && l.quantity > 0 && within_amount_limit(l.unit_price_ht) &&
         l.unit_price_ht >= 0 && within_amount_limit(l.tax_rate) && l.tax_rate >= 0;
}

// One cart line once checked: what every write of the sale is made from.
struct PreparedLine {
  int64_t item_id = 0;
  std::optional<int64_t> variant_id;
  std::string designation;
  std::string item_reference;  // "" when the product has none
  std::optional<std::string> sku;
  // The quantity is always the cart's; with a variant the price is the stored one, and so is the
  // rate outside IFU.
  PricedPosLine priced;
  bool service = false;  // no stock to check or take, and no movement line
};

struct Product {
  std::string designation;
  std::optional<std::string> reference;
  std::string unit;  // lower-cased as the invoices' stock taking reads it
};

// The stored values that take the place of the cart's when a variant is sold.
struct Variant {
  std::string sku;
  double unit_price_ht = 0;
  double tax_rate = 0;
};

// The query must take the warehouse as ?1 and the product or variant as ?2. A missing row and a
// NULL quantity both count as 0, so a product never stocked in this warehouse is reported as short
// of stock; a failed query is still returned as an error.
Result<double> available_quantity(db::Connection& conn, std::string_view sql, int64_t warehouse_id, int64_t id) {
  auto row = TRY(db::optional_cached(
      conn, sql, [](const db::Row& r) { return r.get<std::optional<double>>(0); }, warehouse_id, id));
  return row && *row ? **row : 0.0;
}

// A sale to a passing customer goes on this computer's walk-in client, made the first time.
Result<int64_t> counter_client(db::Connection& conn) { return TRY_PREFIX("Client comptoir", walk_in_client(conn)); }

// Checks one cart line against the database and settles what will be charged. It only reads: the
// stock is taken later by write_lines. The rate and stock checks come after the variant branch
// because that branch decides both the rate and which stock row counts.
Result<PreparedLine> prepare_line(db::Connection& conn, const PosSaleLineInput& in, int64_t warehouse_id, bool ifu) {
  if (!is_valid_cart_line(in)) return fail("Ligne POS invalide.");
  const Product product =
      TRY_PREFIX("Produit POS introuvable",
                 db::one_cached(
                     conn,
                     "SELECT designation, reference, lower(COALESCE(unit, '')) FROM items WHERE id = ?1 "
                     "AND deleted_at IS NULL AND archived_at IS NULL",
                     [](const db::Row& r) -> Result<Product> {
                       return Product{TRY(r.get<std::string>(0)), TRY(r.get<std::optional<std::string>>(1)),
                                      TRY(r.get<std::string>(2))};
                     },
                     in.item_id));
  // Starts from the cart's values; the variant branch below overwrites the SKU and the price, and
  // the rate outside IFU.
  PreparedLine line{.item_id = in.item_id,
                    .variant_id = in.variant_id,
                    .designation = product.designation,
                    .item_reference = product.reference.value_or(""),
                    .sku = in.sku,
                    .priced = {in.quantity, in.unit_price_ht, in.tax_rate},
                    .service = is_service_unit(product.unit)};
  double available = 0;
  if (in.variant_id) {
    // The condition on item_id ties the variant to its product: the id of another product's
    // variant finds no row, even if that variant is active.
    auto variant = db::one_cached(
        conn, "SELECT sku, unit_price_ht, tax_rate FROM item_variants WHERE id = ?1 AND item_id = ?2 AND active = 1",
        [](const db::Row& r) -> Result<Variant> {
          return Variant{TRY(r.get<std::string>(0)), TRY(r.get<double>(1)), TRY(r.get<double>(2))};
        },
        *in.variant_id, in.item_id);
    if (!variant) {
      return fail_fmt("La variante sélectionnée est introuvable ou inactive pour « {} ».", product.designation);
    }
    // A cart may leave the SKU out or send it empty. One that is filled in must equal the stored
    // SKU exactly, which catches a cart whose variant id and SKU point to different goods.
    if (in.sku && !in.sku->empty() && *in.sku != variant->sku) {
      return fail_fmt("Le SKU de la variante sélectionnée est incohérent pour « {} ».", product.designation);
    }
    available = TRY(
        available_quantity(conn, "SELECT quantity FROM variant_stock_items WHERE warehouse_id = ?1 AND variant_id = ?2",
                           warehouse_id, *in.variant_id));
    line.sku = variant->sku;
    line.priced.unit_price_ht = variant->unit_price_ht;
    // Under IFU a variant carries no base VAT of its own: the line's rate is the cart's, held to
    // the IFU rule below as an invoice line is.
    if (!ifu) line.priced.tax_rate = variant->tax_rate;
  } else {
    // Variants have their own stock rows. Selling such a product without choosing one would take
    // from the product's row in stock_items instead, so it is refused. Inactive variants do not
    // count.
    const bool has_variants = TRY(db::one_value_cached<bool>(
        conn, "SELECT EXISTS(SELECT 1 FROM item_variants WHERE item_id = ?1 AND active = 1)", in.item_id));
    if (has_variants) return fail_fmt("Sélectionnez une variante pour « {} ».", product.designation);
    available = TRY(available_quantity(
        conn, "SELECT quantity FROM stock_items WHERE warehouse_id = ?1 AND item_id = ?2", warehouse_id, in.item_id));
  }
  // The rate sold is the variant's when there is one: the documents' bounds and IFU rule hold for it.
  if (line.priced.tax_rate < 0 || line.priced.tax_rate > 100) {
    return fail("Le taux TVA doit être compris entre 0 et 100 %.");
  }
  if (ifu) TRY(check_ifu_rate(conn, in.item_id, line.priced.tax_rate));
  // With 3 in stock, 3.0000005 passes because the excess is under the 0.000001 of slack, while 3.1
  // is refused. Services skip this comparison.
  if (!line.service && in.quantity > available + kPosTolerance) {
    return fail_fmt("Stock insuffisant pour « {} » (disponible : {}).", product.designation, quantity_text(available));
  }
  TRY(check_stored_amount(available - in.quantity, "quantity"));
  return line;
}

// The SKU both line tables keep: the line's own when it holds more than blanks, else the
// product's reference, else none.
std::optional<std::string> sku_to_store(const PreparedLine& l) {
  if (l.sku && !text::is_blank(*l.sku)) return l.sku;
  if (!l.item_reference.empty()) return l.item_reference;
  return std::nullopt;
}

// The filter on active rows is in the SQL the caller passes, not here; the code is bound as ?1.
Result<int64_t> active_id(db::Connection& conn, std::string_view sql, std::string_view code) {
  return db::one_value_cached<int64_t>(conn, sql, code);
}

// The quantity left once ?1 is taken out, with ?4 of slack: a remainder within it of zero is 0.
#define ORV_POS_TAKEN_QUANTITY "CASE WHEN abs(quantity - ?1) <= ?4 THEN 0 ELSE quantity - ?1 END"

// Line i of the cart is paired with figures.lines[i], so both must come from the same cart in the
// same order. It must run inside the caller's transaction: when a later line fails, the rows and
// decrements of the earlier ones are already made, and only leaving the transaction uncommitted
// undoes them.
Result<void> write_lines(db::Connection& conn, const std::vector<PreparedLine>& lines, const PosSaleFigures& figures,
                         int64_t sale_id, int64_t movement_id, int64_t warehouse_id) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const PreparedLine& l = lines[i];
    const PosLineFigures& f = figures.lines[i];
    const std::optional<std::string> sku = sku_to_store(l);
    TRY(db::run_cached(conn,
                       "INSERT INTO pos_sale_lines (sale_id, item_id, variant_id, designation, sku, quantity, "
                       "unit_price_ht, tax_rate, line_total_ht, line_total_ttc) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                       sale_id, l.item_id, l.variant_id, l.designation, sku, l.priced.quantity, l.priced.unit_price_ht,
                       l.priced.tax_rate, f.total_ht, f.total_ttc));
    // A service keeps its sale line but has no stock cost to read, no movement line and no
    // decrement.
    if (l.service) continue;
    // The goods leave at their stock row's average cost; the prices are the sale's own lines.
    const double cost = TRY(stock_row_cost(conn, warehouse_id, l.item_id, l.variant_id));
    TRY(db::run_cached(conn,
                       "INSERT INTO stock_movement_lines (movement_id, item_id, variant_id, sku, quantity, unit_cost) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       movement_id, l.item_id, l.variant_id, sku, l.priced.quantity, cost));
    // Guarded: two cart lines on one stock row were each checked against the stock before either
    // was taken out. The guard allows the check's slack, and what that slack leaves is no stock.
    if (l.variant_id) {
      // The bind order is fixed by the shared macro: ?1 is the quantity and ?4 the slack. With 3
      // in stock and 3.0000005 sold, the guard compares 3 with 2.9999995 and lets it through, and
      // the remainder of -0.0000005 is stored as 0 rather than as a negative quantity.
      const int64_t changed =
          TRY(db::run_cached(conn,
                             "UPDATE variant_stock_items SET quantity = " ORV_POS_TAKEN_QUANTITY ", "
                             "updated_at = datetime('now') WHERE warehouse_id = ?2 AND variant_id = ?3 "
                             "AND quantity >= ?1 - ?4",
                             l.priced.quantity, warehouse_id, *l.variant_id, kPosTolerance));
      if (changed != 1) return fail_fmt("Stock insuffisant pour la variante {}.", sku.value_or("sélectionnée"));
    } else {
      const int64_t changed =
          TRY(db::run_cached(conn,
                             "UPDATE stock_items SET quantity = " ORV_POS_TAKEN_QUANTITY ", "
                             "updated_at = datetime('now') WHERE warehouse_id = ?2 AND item_id = ?3 "
                             "AND quantity >= ?1 - ?4",
                             l.priced.quantity, warehouse_id, l.item_id, kPosTolerance));
      // No row changes when the stock row is missing or holds too little. With 5 in stock and two
      // lines of 3, both pass prepare_line; the first leaves 2, and the second fails here.
      if (changed != 1) return fail_fmt("Stock insuffisant pour « {} ».", l.designation);
    }
  }
  return {};
}

// Debits the treasury account with the total and credits sales and VAT: 100 before tax with 19 of
// VAT gives a debit of 119 against credits of 100 and 19. All accounts and the journal are looked
// up before the first insert, and the VAT account must exist even when the sale bears no tax.
Result<void> post_sale_entry(db::Connection& conn, bool cash, int64_t sale_id, const std::string& number,
                             const PosSaleFigures& f, const std::string& entry_date) {
  constexpr std::string_view kAccountSql = "SELECT id FROM accounts WHERE code = ?1 AND is_active = 1";
  // Cash is debited to 530000; card, cheque and bank transfer all go to 512000.
  const int64_t treasury =
      TRY_PREFIX("Compte de trésorerie introuvable", active_id(conn, kAccountSql, cash ? "530000" : "512000"));
  const int64_t sales = TRY_PREFIX("Compte de ventes introuvable", active_id(conn, kAccountSql, "700000"));
  const int64_t vat = TRY_PREFIX("Compte de TVA introuvable", active_id(conn, kAccountSql, "445700"));
  const int64_t journal =
      TRY_PREFIX("Journal des ventes introuvable",
                 active_id(conn, "SELECT id FROM accounting_journals WHERE code = ?1 AND is_active = 1", "VE"));
  std::vector<JournalLineInput> lines;
  lines.push_back({treasury, "Encaissement vente POS", f.total_ttc, 0, std::nullopt, std::nullopt});
  lines.push_back({sales, "Vente POS hors taxe", 0, f.subtotal_ht, std::nullopt, std::nullopt});
  if (f.tax_total > 0) lines.push_back({vat, "TVA collectée POS", 0, f.tax_total, std::nullopt, std::nullopt});
  lines = balanced_posting_lines(std::move(lines));
  // Summed after balanced_posting_lines, so the totals on the entry are those of the lines stored
  // under it.
  double debits = 0;
  double credits = 0;
  for (const JournalLineInput& l : lines) {
    debits += l.debit;
    credits += l.credit;
  }
  // The placeholders follow the bind order, not the column order: the entry date is the second
  // column but is bound last, as ?6.
  const int64_t entry = TRY_PREFIX(
      "Écriture comptable POS",
      db::insert_cached(conn,
                        "INSERT INTO journal_entries (journal_id, entry_date, reference, description, source_type, "
                        "source_id, status, total_debit, total_credit, posted_at) "
                        "VALUES (?1, ?6, ?2, 'Vente POS', 'pos_sale', ?3, 'posted', ?4, ?5, datetime('now'))",
                        journal, number, sale_id, debits, credits, entry_date));
  for (const JournalLineInput& l : lines) {
    TRY(db::run_cached(
        conn, "INSERT INTO journal_lines (entry_id, account_id, label, debit, credit) VALUES (?1, ?2, ?3, ?4, ?5)",
        entry, l.account_id, l.label, l.debit, l.credit));
  }
  return {};
}

}  // namespace

// Works from its argument alone, without the database. The lines come out in the order they went
// in, which write_lines relies on, and an empty span gives zero totals.
PosSaleFigures compute_pos_sale_figures(std::span<const PricedPosLine> lines) {
  PosSaleFigures out;
  CentTotals sum;
  for (const PricedPosLine& l : lines) {
    const CentLine line = cent_line(l.quantity, l.unit_price_ht, l.tax_rate);
    // The order is that of PosLineFigures: before tax, tax, with tax.
    out.lines.push_back({line.ht, line.tax, line.ttc});
    sum.add(line);
  }
  out.subtotal_ht = sum.ht;
  out.tax_total = sum.tax;
  out.total_ttc = sum.ttc;
  return out;
}

// The clock is read once here, so the sale number and the local dates cannot fall on two sides of
// midnight.
Result<PosSale> complete_pos_sale(DbState& db, CompletePosSaleInput in) {
  return complete_pos_sale_at(db, std::move(in), clock_now());
}

Result<PosSale> complete_pos_sale_at(DbState& db, CompletePosSaleInput in, std::time_t now) {
  if (in.lines.empty()) return fail("Ajoutez au moins un produit au panier.");
  if (!is_payment_method(in.payment.payment_method)) return fail("Mode de paiement POS invalide.");
  // conn is declared before tx and so destroyed after it: a transaction left by an early return
  // ends while the connection is still held.
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "pos.validate"));
  // The session also decides the warehouse. The cart cannot name one, and the stock is checked and
  // taken in session.warehouse_id.
  const CashierSession session = TRY(ensure_open_session_of_cashier(*conn, in.session_id, in.cashier_user_id));
  if (in.client_id) {
    const bool client_exists =
        TRY(db::one_value_cached<bool>(*conn, "SELECT EXISTS(SELECT 1 FROM clients WHERE id = ?1)", *in.client_id));
    if (!client_exists) return fail("Client POS introuvable.");
  }

  // In SQLite an immediate transaction takes the write lock at its start, so no other connection
  // can change the stock between the check in prepare_line and the decrement in write_lines.
  auto tx = TRY_PREFIX("Validation vente", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // This may create the walk-in client, so it runs inside the transaction: a sale refused further
  // down does not leave a new client behind.
  const int64_t client_id = in.client_id ? *in.client_id : TRY(counter_client(*conn));
  std::vector<PreparedLine> lines;
  std::vector<PricedPosLine> priced;
  const bool ifu = TRY(company_is_ifu(*conn));
  for (const PosSaleLineInput& cart_line : in.lines) {
    lines.push_back(TRY(prepare_line(*conn, cart_line, session.warehouse_id, ifu)));
    // Copied after prepare_line, so the figures use the price and rate it settled on rather than
    // the cart's.
    priced.push_back(lines.back().priced);
  }
  const PosSaleFigures figures = compute_pos_sale_figures(priced);
  const double total = figures.total_ttc;
  // A variant's stored price replaces the cart's: the figures are checked, not only the cart. A
  // total beyond the amount limit is one no payment could settle.
  TRY(check_amount(figures.subtotal_ht, "subtotalHt"));
  TRY(check_amount(figures.tax_total, "taxTotal"));
  TRY(check_amount(total, "totalTtc"));
  // Also what the sale's CHECK on its amount would refuse, in the cashier's words.
  if (total <= 0) return fail("Le total de la vente doit être supérieur à zéro.");
  // On a total of 119 with no amount given, 119 is taken as received. An amount of 100 is refused
  // whatever the method.
  const double received = in.payment.amount_received.value_or(total);
  if (!within_amount_limit(received) || received < total - kPosTolerance) {
    return fail("Le montant reçu est insuffisant.");
  }
  const bool cash = in.payment.payment_method == "cash";
  // Only cash can be given back as change: 200 on a total of 119 is accepted in cash and refused
  // by card.
  if (!cash && std::fabs(received - total) > kPosTolerance) {
    return fail("Le paiement doit correspondre exactement au total.");
  }

  const std::string number = TRY(db::next_pos_sale_number(*conn, now));
  const std::string today = local_date_at(now);
  // The row says completed, paid and stock applied before the stock and the payment are written.
  // That holds because they are all committed together.
  const int64_t sale_id = TRY_PREFIX(
      "Création vente POS",
      db::insert_cached(
          *conn,
          "INSERT INTO pos_sales (sale_number, session_id, cashier_user_id, warehouse_id, client_id, status, "
          "subtotal_ht, tax_total, total_ttc, payment_status, stock_applied) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 'completed', ?6, ?7, ?8, 'paid', 1)",
          number, in.session_id, in.cashier_user_id, session.warehouse_id, client_id, figures.subtotal_ht,
          figures.tax_total, total));
  // Inserted for each sale, so a cart made only of services has a movement without lines.
  const int64_t movement_id = TRY_PREFIX(
      "Mouvement de stock POS",
      db::insert_cached(*conn,
                        "INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status, "
                        "source_type, source_id, notes, user_id, validated_at) "
                        "VALUES (?1, 'exit', ?2, ?5, 'validated', 'pos_sale', ?3, "
                        "'Sortie de stock par vente POS', ?4, datetime('now'))",
                        "POS-" + number, session.warehouse_id, sale_id, in.cashier_user_id, today));
  TRY(write_lines(*conn, lines, figures, sale_id, movement_id, session.warehouse_id));

  // 200 received in cash on a total of 119 gives 81 of change.
  const double change = cash ? received - total : 0.0;
  // Has to come before the sale is read back, since ORV_POS_SALE_COLUMNS takes the payment method
  // from this table.
  TRY(db::run_cached(*conn,
                     "INSERT INTO pos_payments (sale_id, session_id, payment_method, amount, amount_received, "
                     "change_amount, reference, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     sale_id, in.session_id, in.payment.payment_method, total, received, change, in.payment.reference,
                     in.payment.notes));
  // The movement holds the total, not the amount received: of 200 handed over for 119, 81 goes
  // back and 119 stays in the till. The other methods put nothing in the till, so they must not
  // add to the session's cash movements.
  if (cash) {
    TRY(db::run_cached(
        *conn,
        "INSERT INTO cash_movements (session_id, cashier_user_id, movement_type, payment_method, amount, "
        "reference, reason) VALUES (?1, ?2, 'sale', 'cash', ?3, ?4, 'Vente POS')",
        in.session_id, in.cashier_user_id, total, number));
  }
  TRY(post_sale_entry(*conn, cash, sale_id, number, figures, today));
  // Queued in the same transaction, so a sale is never committed without its queue row, nor the
  // row without its sale. The sync id is 16 random bytes written as 32 lower-case hex digits.
  TRY(db::run_cached(*conn,
                     "INSERT INTO sync_queue (entity_type, local_id, operation, updated_at, sync_id) "
                     "VALUES ('pos_sale', ?1, 'upsert', datetime('now'), lower(hex(randomblob(16))))",
                     sale_id));
  // Read back before the commit: a failed read then undoes the sale instead of reporting an error
  // for a sale that was written.
  PosSale sale = TRY(
      db::one_cached(*conn, "SELECT " ORV_POS_SALE_COLUMNS " FROM pos_sales WHERE id = ?1", map_pos_sale_row, sale_id));
  TRY_PREFIX("Validation vente", tx.commit());
  return sale;
}

}  // namespace orv
