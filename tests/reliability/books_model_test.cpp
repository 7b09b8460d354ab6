// Random sequences of the document, payment, delivery-note, stock and till commands, with valid
// and invalid arguments, on a small shop; after every step the books, the stock and the documents
// must agree:
//   - every entry balances within 1e-6 and the trial balance balances (support/books_check.h);
//   - stock on hand per product, variant and warehouse is what a model of the shop, fed with the
//     validated movements, transfers and issued invoices (taken the default warehouse first),
//     says; per product and per variant it is also the starting stock plus the validated
//     movements, an invoice's stock exit among them;
//   - every posted invoice entry has its invoice, and every issued invoice of more than 0.005 its
//     entry; an issued invoice that took goods (not one billing a delivery note) wrote them as
//     validated exit movements "FAC-STK-{number}…" dated its issue day, warehouse by warehouse as
//     the model took them; a cancelled invoice has its entry reversed and its goods back, by
//     validated entry movements "ANN-{number}…" naming it that bring back what its exit movements
//     took, into the warehouse each came from, at its cost;
//   - document, sale and expense figures follow the one rule of cents (each line's HT and VAT in
//     cents, the totals their sums, HT + VAT = TTC), and each entry posts exactly the stored figures;
//   - a command the model knows to be valid (a cancellation without payments, a payment within
//     what is due, a till sale whose lines the stock covers) succeeds, and a cancellation under
//     payments is refused with its text;
//   - payment statuses agree with the posted payments, and no record is paid beyond its total;
//   - no document, delivery-note or sale number is used twice; PRAGMA integrity_check is "ok";
//   - a refused command leaves every table as it was;
//   - lot quantities per product, warehouse and lot are what the validated lot-carrying movements
//     and transfers give, and never below zero; a lot exit or transfer that the lot and the stock
//     cover succeeds, one beyond the lot is refused;
//   - an expense whose entry stands keeps its amount, rate and non-draft status (an edit of them is
//     refused with its text, any other edit succeeds) and its entry owes what the expense says;
//   - each payment's entry is dated on the payment's day, in the cash journal for a 53 account and
//     the bank journal for a 51 one, with the treasury and 411000 (401000 for an expense) on their
//     sides for its amount (for an invoice in euros, its amount at the rate, or what the receivable
//     still holds for the payment that settles it); a settled invoice leaves 411000 at 0; a
//     cancelled payment's entry is reversed by a counter-entry; a payment of an invoice made from
//     a quote or a delivery note dated on that quote's or note's day is taken;
//   - "paid" asked by status, and an issued invoice asked back to draft, are refused with their
//     texts;
//   - an entry keeps the date it was written with, and every counter-entry is dated the day it was
//     written (the days pass in the sequence) and mirrors the entry it names;
//   - a closed till session expects its opening cash, its cash sales and the cash brought in, less
//     the cash taken out, as the model counted them;
//   - the stock movements naming a delivery note, a till sale or an invoice's exit carry exactly
//     the goods of that document;
//   - every exit (an invoice, a delivery note, a till sale, one by hand) and every count's loss
//     is valued at the average cost the model holds for the row it takes from; the model's costs
//     follow the entries validated by the stock commands (a positive cost replaces the row's)
//     and the transfers (the arrival is an entry at the source row's cost), and every stock row
//     carries them;
//   - an invoice's number is taken when it is issued: a draft never holds one of the series, the
//     issued invoices hold FAC000001… without a gap, each issued after those of lower numbers;
//   - each invoice's entry posts its figures in dinars, at its exchange rate for one in euros
//     (support/books_check.h);
//   - each payslip's gross, CNAS and IRG are what the published monthly rule gives, written out
//     here on its own (both thresholds on the pay brought down to the tens, a mid-month hire's
//     base and fixed allowances prorated together).
// A failing sequence is shrunk to a short one, printed step by step with its replay.
//
// ORVANTA_BOOKS_SEED replays one run (the seed is printed); ORVANTA_BOOKS_RUNS sets the number of
// sequences per test and ORVANTA_BOOKS_STEPS their length; ORVANTA_BOOKS_TRACE prints every step;
// ORVANTA_BOOKS_SHRINK=0 reports a failing sequence without shrinking it.
#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/money.h"
#include "db/db_state.h"
#include "hr/hr_test_util.h"
#include "parties/parties_test_util.h"
#include "support/books_check.h"
#include "support/random_runs.h"

namespace orv::test {
namespace {

// A stock row: product, variant (0 for none), warehouse.
using StockKey = std::tuple<int64_t, int64_t, int64_t>;

struct Step {
  int kind = 0;
  uint64_t seed = 0;
};

struct Failure {
  size_t step = 0;  // index in the sequence of the step after which the check failed
  std::string message;
  std::vector<std::string> done;  // what each step did, up to the failing one
};

class Shop {
 public:
  Shop() {
    exec_sql(app_,
             "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
             "INSERT INTO clients (id, contact_name) VALUES (1, 'Garage Amrani'), (2, 'Taxi Belkacem');"
             "INSERT INTO warehouses (code, name, is_default, status) VALUES ('DEP2', 'Dépôt 2', 0, 'active');"
             "INSERT INTO items (id, designation, reference, unit_price_ht, tax_rate, unit, purchase_cost) VALUES "
             "(1, 'Filtre à huile', 'FH-1', 450, 19, 'u', 200), (2, 'Huile 5W30', 'HU-5', 1.335, 9, 'l', 1), "
             "(3, 'Plaquettes', 'PL', 120, 19, 'u', 60), (4, 'Bougie', NULL, 0.125, 0, 'u', 0.05), "
             "(5, 'Diagnostic', 'DG', 1500, 19, 'h', 0);"
             "INSERT INTO item_variants (id, item_id, sku, unit_price_ht, tax_rate, active) VALUES "
             "(1, 3, 'PL-AV', 120, 19, 1), (2, 3, 'PL-AR', 0.145, 19, 1);");
    warehouses_ = {1, sql_int(app_, "SELECT id FROM warehouses WHERE code = 'DEP2'")};
    // The rows' average costs differ from the catalogue's purchase costs and from warehouse to
    // warehouse, so that an exit valued at anything but its row's cost shows.
    exec_sql(app_, fmt::format("INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost) VALUES "
                               "(1, 1, 12, 180), (1, 2, 40.5, 0.9), (1, 4, 3, 0.04), ({0}, 1, 5, 190), "
                               "({0}, 2, 0.75, 1.1), ({0}, 4, 30, 0.06);"
                               "INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity, average_cost) "
                               "VALUES (1, 1, 6, 55), (1, 2, 2.5, 0.07), ({0}, 1, 1, 57);"
                               "INSERT OR IGNORE INTO currencies (code, name, symbol) VALUES ('EUR', 'Euro', '€');",
                               warehouses_[1]));
    bank_ = sql_int(app_, "SELECT id FROM accounts WHERE code = '512000'");
    till_account_ = sql_int(app_, "SELECT id FROM accounts WHERE code = '530000'");
    cashier_ = app_.ok("get_pos_cashier_user").get<int64_t>();
    session_ = app_.ok("open_cashier_session",
                       {{"input", {{"cashierUserId", cashier_}, {"warehouseId", 1}, {"openingCash", 1000}}}})["id"]
                   .get<int64_t>();
    till_model_[session_] = 1000;
    model_ = stock_rows();
    cost_model_ = stock_costs();
    baseline_ = record_totals();
  }

  // Kinds 22 to 26 pay an invoice, cancel a payment, move cash in the till, let a day pass and
  // cancel an invoice once more, so that payments, cancellations on later days and cash moved by
  // hand are frequent; kind 27 hires and pays someone; 28 issues a draft invoice once more, so that
  // drafts are issued after other invoices; 29 counts a product in a warehouse; 30 creates an
  // invoice once more, so that drafts and invoices in euros are frequent; 31 pays an invoice in
  // euros or one made from a quote or a delivery note, in parts and now and then on the day of
  // that quote or note (and so do 33 to 35, so that a quote billed on a later day and paid on its
  // own is frequent); 32 asks an issued invoice for "paid" or "draft" by its status.
  static constexpr int kKinds = 36;
  // The last step of every sequence: the till is closed, so that its expected cash is checked.
  static constexpr int kCloseTill = 20;

  // Runs one step; answers what it did, for the report of a failing sequence.
  std::string run(const Step& step) {
    rng_.seed(step.seed);
    expected_.reset();
    auto [what, answer] = act(step.kind);
    last_ok_ = answer.contains("ok");
    // Cash moved by hand enters the model's till once the till took it.
    if (pending_cash_ && last_ok_) till_model_[session_] += *pending_cash_;
    pending_cash_.reset();
    // The dinars a payment of an invoice in euros must post, once it is recorded.
    if (pending_dinars_ && last_ok_ && answer["ok"].is_number_integer()) {
      payment_dinars_[answer["ok"].get<int64_t>()] = *pending_dinars_;
    }
    pending_dinars_.reset();
    last_error_ = answer.value("error", "");
    refused_unchanged_ = last_ok_ || footprint() == before_last_call_;
    expectation_fault_ = expectation_fault(answer);
    return fmt::format("{} → {}", what, last_ok_ ? dump_json(answer["ok"]).substr(0, 60) : answer.value("error", "?"));
  }

  // Empty when everything agrees.
  std::vector<std::string> check() {
    std::vector<std::string> faults;
    if (!refused_unchanged_) faults.push_back("a refused command changed the tables");
    if (!expectation_fault_.empty()) faults.push_back(expectation_fault_);
    {
      auto conn = app_.state().db->lock();
      if (!conn) return {"lock: " + conn.error()};
      for (std::string& f : books_faults(**conn)) faults.push_back(std::move(f));
    }
    update_model();
    check_stock(faults);
    check_entries_of_invoices(faults);
    check_totals(faults);
    check_sale_and_expense_cents(faults);
    check_entries_carry_stored_figures(faults);
    check_cancellations(faults);
    check_payments(faults);
    check_numbers(faults);
    check_lots(faults);
    check_expense_edits(faults);
    check_payment_entries(faults);
    check_entry_dates(faults);
    check_till_sessions(faults);
    check_document_movements(faults);
    check_invoice_exits(faults);
    check_exit_costs(faults);
    check_invoice_numbers(faults);
    check_payslips(faults);
    {
      auto conn = app_.state().db->lock();
      if (!conn) return {"lock: " + conn.error()};
      for (std::string& f : invoice_entry_faults(**conn)) faults.push_back(std::move(f));
    }
    const std::string integrity = sql_text(app_, "PRAGMA integrity_check");
    if (integrity != "ok") faults.push_back("integrity_check: " + integrity);
    return faults;
  }

 private:
  using Footprint = std::vector<std::string>;

  // ---- random choices

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  template <class T>
  T one_of(std::initializer_list<T> values) {
    return *(values.begin() + pick(values.size()));
  }
  // Quantities and prices as the screens send them: whole, halves, thousandths.
  double quantity() { return one_of({1.0, 2.0, 0.5, 3.0, 0.25, 1.5, 0.001, 7.0}); }
  double price() { return one_of({450.0, 0.125, 0.145, 1.335, 0.004, 99.99, 1000.0, 0.005}); }
  double rate() { return one_of({19.0, 9.0, 0.0, 19.0, 7.0}); }
  // An id among those the query gives, or one that does not exist.
  int64_t existing(std::string_view sql) {
    const std::vector<std::string> ids = sql_rows(app_, sql);
    if (ids.empty() || chance(0.05)) return 9999;
    return std::stoll(ids[pick(ids.size())]);
  }

  Json document_line() {
    Json l = {{"position", -1},
              {"designation", "Ligne"},
              {"quantity", chance(0.05) ? 0.0 : quantity()},
              {"unitPriceHt", chance(0.03) ? -1.0 : price()},
              {"taxRate", rate()},
              {"lineTotalHt", 0},
              {"lineTotalTtc", 0}};
    switch (pick(5)) {
      case 0:
        break;  // free text, no stock
      case 1:
        l["itemId"] = 3;
        l["variantId"] = one_of<int64_t>({1, 2});
        break;
      default:
        l["itemId"] = one_of<int64_t>({1, 2, 4, 5});
    }
    return l;
  }
  Json document_input(std::string_view type, std::string_view status) {
    Json lines = Json::array();
    for (size_t i = 0, n = 1 + pick(3); i < n; ++i) lines.push_back(document_line());
    return {{"docType", type},
            {"clientId", chance(0.04) ? 77 : 1 + static_cast<int64_t>(pick(2))},
            {"currencyCode", chance(0.35) ? "EUR" : "DZD"},
            {"issueDate", today_},
            {"dueDate", nullptr},    {"status", status},
            {"notes", nullptr},      {"lines", lines}};
  }
  // Valid lines of services, which take no stock.
  Json service_lines() {
    Json lines = Json::array();
    for (size_t i = 0, n = 1 + pick(3); i < n; ++i) {
      lines.push_back({{"position", static_cast<int64_t>(i)},
                       {"designation", "Prestation"},
                       {"quantity", one_of({1.0, 2.0, 0.5, 3.0})},
                       {"unitPriceHt", one_of({450.0, 99.99, 13.35, 1.335, 1000.0})},
                       {"taxRate", rate()},
                       {"lineTotalHt", 0},
                       {"lineTotalTtc", 0}});
    }
    return lines;
  }
  // The arguments of a document's creation or edit: one in euros comes with its rate in dinars.
  Json document_args(Json input) {
    Json args = {{"input", input}};
    if (input["currencyCode"] == "EUR") args["exchangeRate"] = one_of({146.5, 133.27, 150.0});
    return args;
  }
  Json payment(std::string_view type, int64_t id, double due, std::string_view currency = "DZD") {
    double amount = round2(due * one_of({1.0, 0.5, 0.3333, 1.0}));
    if (chance(0.1)) amount = round2(due + 0.5);    // beyond what is due
    if (chance(0.05)) amount = 0.0;                 // no amount
    if (chance(0.1)) amount = round2(due) + 0.004;  // a fraction of a cent
    const std::string_view method = one_of<std::string_view>({"cash", "cheque", "bank_transfer", "card"});
    // Now and then the account does not fit the method.
    const bool fits = !chance(0.1);
    const bool till = (method == "cash") == fits;
    return {{"documentType", type},
            {"documentId", id},
            {"paymentDate", today_},
            {"amount", amount},
            {"currencyCode", currency},
            {"treasuryAccountId", till ? till_account_ : bank_},
            {"paymentMethod", method},
            {"reference", nullptr},
            {"notes", nullptr}};
  }
  double due_of(std::string_view sql_total, std::string_view type, int64_t id) {
    const std::vector<std::string> due = sql_rows(
        app_, fmt::format("SELECT ({0} {2}) - (SELECT COALESCE(SUM(amount), 0) FROM payments WHERE document_type = "
                          "'{1}' AND document_id = {2} AND status = 'posted')",
                          sql_total, type, id));
    if (due.empty() || due[0] == "<null>") return 10;
    return std::max(0.0, std::stod(due[0]));
  }
  Json movement_lines(bool variants) {
    Json lines = Json::array();
    for (size_t i = 0, n = 1 + pick(2); i < n; ++i) {
      const bool variant = variants && chance(0.3);
      lines.push_back({{"itemId", variant ? 3 : one_of<int64_t>({1, 2, 4})},
                       {"variantId", variant ? Json(one_of<int64_t>({1, 2})) : Json(nullptr)},
                       {"sku", nullptr},
                       {"quantity", chance(0.04) ? -1.0 : quantity() * one_of({1.0, 4.0, 20.0})},
                       {"lotNumber", nullptr},
                       {"serialNumber", nullptr},
                       // A cost of 0 leaves the row's average as it was.
                       {"unitCost", one_of({10.0, 0.0, 25.5})}});
    }
    return lines;
  }

  // ---- the steps

  // A payment in the invoice's own currency. One made from a quote or a delivery note may be dated
  // on the day of the quote (its deposit) or of the note (paid on delivery), earlier than the
  // invoice. One in euros posts its amount at the invoice's rate, or, when it settles the invoice,
  // what 411000 still holds of it: the model works both out in integers.
  // `share`: the part of what is due that is paid, or none for the usual choice of amounts.
  // `on_source_day`: dated on the day of its quote or note whenever it has one.
  std::pair<std::string, Json> invoice_payment_step(int64_t id, std::optional<double> share = std::nullopt,
                                                    bool on_source_day = false) {
    const std::vector<std::string> doc = sql_rows(
        app_, fmt::format("SELECT currency_code, printf('%.17g', COALESCE(exchange_rate, 0)), printf('%.17g', "
                          "subtotal_ht), printf('%.17g', tax_total), printf('%.17g', total_ttc), COALESCE((SELECT "
                          "MIN(day) FROM (SELECT q.issue_date AS day FROM documents q WHERE q.doc_type = 'quote' AND "
                          "q.converted_to = d.id UNION ALL SELECT n.issue_date FROM delivery_notes n WHERE "
                          "n.converted_to = d.id)), '') FROM documents d WHERE id = {}",
                          id));
    const std::string currency = doc.empty() ? "DZD" : split(doc[0])[0];
    const double due = due_of("SELECT total_ttc FROM documents WHERE id =", "invoice", id);
    Json in = payment("invoice", id, due, currency);
    if (share && due > 0) in["amount"] = std::max(0.01, round2(due * *share));
    if (!doc.empty()) {
      const auto f = split(doc[0]);
      if (!f[5].empty() && (on_source_day || chance(0.5))) in["paymentDate"] = f[5];
      const double amount = in["amount"].get<double>();
      if (currency != "DZD" && amount > 0 && is_in_cents(amount)) {
        const double rate = std::stod(f[1]), total = std::stod(f[4]);
        double paid = 0, paid_dinars = 0;
        for (const std::string& row : sql_rows(app_, fmt::format("SELECT id, printf('%.17g', amount) FROM payments "
                                                                 "WHERE document_type = 'invoice' AND document_id = "
                                                                 "{} AND status = 'posted'",
                                                                 id))) {
          const auto p = split(row);
          paid += std::stod(p[1]);
          const auto known = payment_dinars_.find(std::stoll(p[0]));
          paid_dinars += known != payment_dinars_.end() ? known->second : dinars_of(std::stod(p[1]), rate);
        }
        const double receivable =
            round2(dinars_of(std::stod(f[2]), rate) + dinars_of(std::stod(f[3]), rate));
        pending_dinars_ = paid + amount + kMoneyTolerance < total ? dinars_of(amount, rate)
                                                                  : round2(receivable - paid_dinars);
      }
    }
    expect_payment(in, "SELECT total_ttc FROM documents WHERE id = {} AND status NOT IN ('draft', 'cancelled')");
    return call("create_payment", {{"input", in}});
  }

  // "paid" follows from the payments only, and an issued invoice never goes back to draft: both are
  // refused by status, with their texts.
  std::pair<std::string, Json> refused_status_step() {
    const int64_t id = existing("SELECT id FROM documents WHERE doc_type = 'invoice' AND status <> 'draft'");
    const std::string asked = chance(0.5) ? "paid" : "draft";
    const std::vector<std::string> status =
        sql_rows(app_, fmt::format("SELECT status FROM documents WHERE id = {}", id));
    if (!status.empty()) {
      if (status[0] == "paid") {
        expected_ = Expectation{"Ce document est verrouillé et son statut ne peut plus changer.", "a paid invoice"};
      } else if (status[0] == "cancelled") {
        expected_ = Expectation{"Cette facture est annulée et son statut ne peut plus changer.", "a cancelled invoice"};
      } else if (asked == "paid") {
        expected_ = Expectation{"Enregistrez un paiement pour marquer ce document payé.", "paid asked by status"};
      } else {
        expected_ = Expectation{"Une facture émise ne peut pas revenir en brouillon.", "an issued invoice to draft"};
      }
    }
    return call("set_document_status", {{"id", id}, {"status", asked}});
  }

  // A step of two calls (a movement created, then validated) is judged by its last call.
  std::pair<std::string, Json> call(std::string name, Json args) {
    before_last_call_ = footprint();
    Json answer = app_.call(name, args);
    return {name + " " + dump_json(args), std::move(answer)};
  }

  std::pair<std::string, Json> act(int kind) {
    if (kind == 22) kind = 8;
    if (kind == 23) kind = 10;
    if (kind == 24) kind = 19;
    if (kind == 25) kind = 21;
    if (kind == 26) kind = 7;
    if (kind == 30) kind = 0;
    if (kind >= 33) kind = 31;
    switch (kind) {
      case 0:
        return call("create_document",
                    document_args(document_input("invoice", one_of<std::string_view>({"draft", "sent"}))));
      case 1:
        return call("create_document", document_args(document_input("quote", one_of<std::string_view>({"draft", "sent"}))));
      case 2: {
        // Drafts, among them an invoice set back to draft after it was issued.
        const int64_t id = existing("SELECT id FROM documents WHERE status = 'draft'");
        const std::vector<std::string> type =
            sql_rows(app_, fmt::format("SELECT doc_type FROM documents WHERE id = {}", id));
        Json args = document_args(document_input(type == std::vector<std::string>{"quote"} ? "quote" : "invoice",
                                                 one_of<std::string_view>({"draft", "sent"})));
        args["id"] = id;
        return call("update_document", args);
      }
      case 3: {
        const int64_t id = existing("SELECT id FROM documents WHERE doc_type = 'invoice'");
        return call(
            "set_document_status",
            {{"id", id}, {"status", chance(0.1) ? "bogus" : one_of<std::string_view>({"sent", "overdue", "draft"})}});
      }
      case 4: {
        const int64_t id = existing("SELECT id FROM documents WHERE doc_type = 'quote'");
        return call("set_document_status",
                    {{"id", id}, {"status", one_of<std::string_view>({"sent", "accepted", "refused"})}});
      }
      case 5:
        return call("convert_quote_to_invoice",
                    {{"quoteId", existing("SELECT id FROM documents WHERE doc_type = 'quote'")}});
      case 6:
        return call("delete_document", {{"id", existing("SELECT id FROM documents WHERE status = 'draft'")}});
      case 7: {
        const int64_t id =
            existing("SELECT id FROM documents WHERE doc_type = 'invoice' AND status IN ('sent', 'overdue', 'paid')");
        const bool blank = chance(0.1);
        expect_cancellation(id, blank);
        return call("cancel_document", {{"id", id}, {"reason", blank ? "  " : "Erreur de saisie"}});
      }
      case 8:
        return invoice_payment_step(existing("SELECT id FROM documents WHERE doc_type = 'invoice' AND status <> 'draft'"));
      case 31: {
        // Invoices in euros paid in parts, the payment that settles one after others among them,
        // and invoices made from a quote or a delivery note paid, now and then on that day.
        const std::vector<std::string> part_paid = sql_rows(
            app_, "SELECT d.id FROM documents d WHERE doc_type = 'invoice' AND currency_code <> 'DZD' AND status IN "
                  "('sent', 'overdue') AND EXISTS (SELECT 1 FROM payments p WHERE p.document_type = 'invoice' AND "
                  "p.document_id = d.id AND p.status = 'posted')");
        if (!part_paid.empty() && chance(0.4)) {
          return invoice_payment_step(std::stoll(part_paid[pick(part_paid.size())]), 1.0);
        }
        // A quote or a delivered note of an earlier day billed now, its deposit or its payment on
        // delivery received on that day.
        if (chance(0.5)) {
          const bool quote = chance(0.7);
          const std::vector<std::string> earlier = sql_rows(
              app_, fmt::format(fmt::runtime(quote ? "SELECT id FROM documents WHERE doc_type = 'quote' AND "
                                                     "converted_to IS NULL AND status IN ('draft', 'sent', "
                                                     "'accepted') AND issue_date < '{}'"
                                                   : "SELECT id FROM delivery_notes WHERE converted_to IS NULL AND "
                                                     "status = 'delivered' AND issue_date < '{}'"),
                                today_));
          if (!earlier.empty()) {
            const int64_t source = std::stoll(earlier[pick(earlier.size())]);
            auto [what, billed] = quote ? call("convert_quote_to_invoice", {{"quoteId", source}})
                                        : call("convert_delivery_note_to_invoice", {{"deliveryNoteId", source}});
            if (!billed.contains("ok")) return {what, billed};
            auto [paid_what, paid] =
                invoice_payment_step(billed["ok"].get<int64_t>(), one_of({1.0, 0.5, 0.3333}), true);
            return {what + " ; " + paid_what, paid};
          }
          // None yet: a quote of today, which a later day bills.
          if (quote) {
            Json in = document_input("quote", "sent");
            in["clientId"] = 1;
            in["lines"] = service_lines();
            return call("create_document", document_args(in));
          }
        }
        const std::vector<std::string> converted = sql_rows(
            app_, "SELECT id FROM documents d WHERE doc_type = 'invoice' AND status IN ('sent', 'overdue') AND "
                  "(EXISTS (SELECT 1 FROM documents q WHERE q.converted_to = d.id) OR EXISTS (SELECT 1 FROM "
                  "delivery_notes n WHERE n.converted_to = d.id))");
        if (!converted.empty() && chance(0.5)) {
          return invoice_payment_step(std::stoll(converted[pick(converted.size())]), one_of({1.0, 0.5, 0.3333}));
        }
        // A new invoice in euros, issued, of which a part is paid at once.
        Json in = document_input("invoice", "sent");
        in["currencyCode"] = "EUR";
        in["clientId"] = 1;
        in["lines"] = service_lines();
        auto [what, created] = call("create_document", document_args(in));
        if (!created.contains("ok")) return {what, created};
        auto [paid_what, paid] =
            invoice_payment_step(created["ok"].get<int64_t>(), one_of({0.5, 0.3333, 0.25, 0.7}));
        return {what + " ; " + paid_what, paid};
      }
      case 32:
        return refused_status_step();
      case 9: {
        const int64_t id = existing("SELECT id FROM expenses WHERE deleted_at IS NULL");
        Json in = payment("expense", id, due_of("SELECT amount_ttc FROM expenses WHERE id =", "expense", id));
        expect_payment(in,
                       "SELECT amount_ttc FROM expenses WHERE id = {} AND deleted_at IS NULL AND status <> 'draft'");
        return call("create_payment", {{"input", in}});
      }
      case 10:
        return call("delete_payment", {{"id", existing("SELECT id FROM payments WHERE status = 'posted'")}});
      case 11:
        return call("create_expense", {{"input",
                                        {{"designation", "Fournitures"},
                                         {"category", one_of<std::string_view>({"purchase", "taxes", "transport"})},
                                         {"expenseDate", today_},
                                         {"status", one_of<std::string_view>({"draft", "unpaid", "unpaid"})},
                                         {"amountHt", chance(0.05) ? -3.0 : price() * one_of({1.0, 3.0, 0.5})},
                                         {"taxRate", rate()}}}});
      case 12: {
        Json lines = Json::array();
        for (size_t i = 0, n = 1 + pick(2); i < n; ++i) {
          lines.push_back({{"position", static_cast<int64_t>(i)},
                           {"designation", "Pièce"},
                           {"quantity", chance(0.04) ? 0.0 : quantity()},
                           {"itemId", one_of<int64_t>({1, 2, 4})}});
        }
        return call("create_delivery_note", {{"input",
                                              {{"clientId", 1 + static_cast<int64_t>(pick(2))},
                                               {"issueDate", today_},
                                               {"status", one_of<std::string_view>({"draft", "draft", "delivered"})},
                                               {"notes", nullptr},
                                               {"lines", lines}}}});
      }
      case 13:
        if (chance(0.5)) {
          return call(
              "set_delivery_note_status",
              {{"id", existing("SELECT id FROM delivery_notes WHERE status = 'draft'")}, {"status", "delivered"}});
        }
        return call("convert_delivery_note_to_invoice",
                    {{"deliveryNoteId", existing("SELECT id FROM delivery_notes")}});
      case 14: {
        const bool entry = chance(0.5);
        auto [what, answer] =
            call(entry ? "create_stock_entry" : "create_stock_exit", {{"input",
                                                                       {{"reference", nullptr},
                                                                        {"movementType", entry ? "entry" : "exit"},
                                                                        {"warehouseId", warehouses_[pick(2)]},
                                                                        {"movementDate", today_},
                                                                        {"notes", nullptr},
                                                                        {"lines", movement_lines(true)}}}});
        if (!answer.contains("ok") || chance(0.2)) return {what, answer};
        auto [validated_what, validated] = call("validate_stock_movement", {{"id", answer["ok"]}});
        return {what + " ; " + validated_what, validated};
      }
      case 17:
        return lot_step();
      case 27:
        return payroll_step();
      case 29: {
        // A count that finds less, the same or more than the model holds.
        const int64_t warehouse = warehouses_[pick(2)];
        const int64_t item = one_of<int64_t>({1, 2, 4});
        const double held = model_.contains({item, 0, warehouse}) ? model_.at({item, 0, warehouse}) : 0.0;
        const double counted = std::max(0.0, held + one_of({-1.0, -0.5, 0.0, 2.0}));
        const Json line = {{"itemId", item},        {"countedQuantity", counted}, {"lotNumber", nullptr},
                           {"serialNumber", nullptr}, {"reason", "Comptage"}};
        auto [what, created] = call("create_inventory_count", {{"input",
                                                                 {{"reference", nullptr},
                                                                  {"warehouseId", warehouse},
                                                                  {"countDate", today_},
                                                                  {"notes", nullptr},
                                                                  {"lines", Json::array({line})}}}});
        if (!created.contains("ok")) return {what, created};
        expected_ = Expectation{std::nullopt, "a count of a product"};
        auto [validated_what, validated] = call("validate_inventory_count", {{"id", created["ok"]}});
        return {what + " ; " + validated_what, validated};
      }
      case 28: {
        const int64_t id =
            existing("SELECT id FROM documents WHERE doc_type = 'invoice' AND status = 'draft' ORDER BY id LIMIT 3");
        return call("set_document_status", {{"id", id}, {"status", "sent"}});
      }
      case 18:
        return expense_edit_step();
      case 19:
        return cash_movement_step();
      case 20:
        return close_till_step();
      case 21: {
        // A day passes: what follows is written on the next day.
        clock_day_ += 1;
        std::tm day{};
        day.tm_year = 2026 - 1900;
        day.tm_mon = 11;
        day.tm_mday = 16 + clock_day_;
        day.tm_hour = 12;
        day.tm_isdst = -1;
        std::mktime(&day);
        clock_.move_to(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
        today_ = fmt::format("{:04}-{:02}-{:02}", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
        return {"next day " + today_, Json{{"ok", today_}}};
      }
      case 15: {
        if (chance(0.3)) {
          const int64_t id =
              existing("SELECT id FROM stock_movements WHERE status = 'validated' AND source_type IS NULL");
          auto [what, answer] = call("reverse_stock_movement", {{"id", id}});
          if (!answer.contains("ok")) return {what, answer};
          auto [validated_what, validated] = call("validate_stock_movement", {{"id", answer["ok"]}});
          return {what + " ; " + validated_what, validated};
        }
        const size_t from = pick(2);
        auto [what, answer] = call("create_stock_transfer", {{"input",
                                                              {{"reference", nullptr},
                                                               {"sourceWarehouseId", warehouses_[from]},
                                                               {"destinationWarehouseId", warehouses_[1 - from]},
                                                               {"transferDate", today_},
                                                               {"notes", nullptr},
                                                               {"lines", movement_lines(false)}}}});
        if (!answer.contains("ok")) return {what, answer};
        auto [validated_what, validated] = call("validate_stock_transfer", {{"id", answer["ok"]}});
        return {what + " ; " + validated_what, validated};
      }
      default: {
        Json lines = Json::array();
        for (size_t i = 0, n = 1 + pick(3); i < n; ++i) {
          const bool variant = chance(0.3);
          lines.push_back({{"itemId", variant ? 3 : one_of<int64_t>({1, 2, 4, 5})},
                           {"variantId", variant ? Json(one_of<int64_t>({1, 2})) : Json(nullptr)},
                           {"sku", nullptr},
                           {"quantity", chance(0.05) ? 0.0 : quantity() * one_of({1.0, 1.0, 10.0})},
                           {"unitPriceHt", price()},
                           {"taxRate", rate()}});
        }
        const bool cash = chance(0.6);
        const Json received = cash && chance(0.3) ? Json(100000) : Json(nullptr);
        expect_till_sale(lines, received);
        return call("complete_pos_sale", {{"input",
                                           {{"sessionId", session_},
                                            {"cashierUserId", cashier_},
                                            {"clientId", 1},
                                            {"lines", lines},
                                            {"payment",
                                             {{"paymentMethod", cash ? "cash" : "card"},
                                              {"amountReceived", received},
                                              {"reference", nullptr},
                                              {"notes", nullptr}}}}}});
      }
    }
  }

  // ---- the till: cash moved by hand, and the close of a session

  std::pair<std::string, Json> cash_movement_step() {
    const bool in = chance(0.5);
    const double amount = one_of({50.0, 12.5, 0.0, 300.0, 1.25});
    const bool reason = !chance(0.1);
    if (amount > 0 && (in || reason)) {
      expected_ = Expectation{std::nullopt, "cash moved by hand in an open till"};
      pending_cash_ = in ? amount : -amount;
    }
    return call("create_cash_movement", {{"input",
                                          {{"sessionId", session_},
                                           {"cashierUserId", cashier_},
                                           {"movementType", in ? "cash_in" : "cash_out"},
                                           {"amount", amount},
                                           {"reference", nullptr},
                                           {"reason", reason ? Json("Achat de fournitures") : Json(nullptr)}}}});
  }

  // Closes the open session, counted as it may be, and opens the next one.
  std::pair<std::string, Json> close_till_step() {
    auto [what, closed] = call("close_cashier_session", {{"input",
                                                          {{"sessionId", session_},
                                                           {"cashierUserId", cashier_},
                                                           {"countedCash", one_of({0.0, 1000.0, 2500.5})},
                                                           {"closingNote", "Comptage de fin de journée"}}}});
    if (!closed.contains("ok")) return {what, closed};
    closed_sessions_.push_back(session_);
    const double opening = one_of({0.0, 500.0});
    auto [opened_what, opened] = call(
        "open_cashier_session",
        {{"input", {{"cashierUserId", cashier_}, {"warehouseId", 1}, {"openingCash", opening}}}});
    if (opened.contains("ok")) {
      session_ = opened["ok"]["id"].get<int64_t>();
      till_model_[session_] = opening;
    }
    return {what + " ; " + opened_what, opened};
  }

  // ---- lots and expense edits: steps whose outcome the model predicts

  // What the last lot or expense-edit step must answer: nothing when the step predicts nothing.
  struct Expected {
    bool ok = false;
    std::string error;  // the refusal's text, when one is predicted exactly
  };

  double lot_on_hand(int64_t warehouse, const std::string& lot) {
    const auto at = lots_model_.find({kLotItem, warehouse, lot});
    return at == lots_model_.end() ? 0.0 : at->second;
  }
  double stock_on_hand(int64_t warehouse) {
    const auto at = model_.find({kLotItem, 0, warehouse});
    return at == model_.end() ? 0.0 : at->second;
  }

  // An entry into a lot, an exit from one, or a transfer of one, each validated at once. A lot and
  // stock that cover the line must let it pass; a lot short of it must refuse it.
  std::pair<std::string, Json> lot_step() {
    const std::string lot = one_of<const char*>({"L1", "L2", "L3"});
    const double q = one_of({0.5, 1.0, 2.5, 4.0});
    const size_t at = pick(2);
    const int64_t warehouse = warehouses_[at];
    const Json lines = Json::array({{{"itemId", kLotItem},
                                     {"variantId", nullptr},
                                     {"sku", nullptr},
                                     {"quantity", q},
                                     {"lotNumber", lot},
                                     {"serialNumber", nullptr},
                                     {"unitCost", 1}}});
    const double lot_there = lot_on_hand(warehouse, lot);
    const bool covered = lot_there + kQuantityTolerance >= q && stock_on_hand(warehouse) + kQuantityTolerance >= q;
    const std::string short_lot = fmt::format("Lot {} insuffisant (disponible : {}).", lot, lot_there);
    const int what = one_of({0, 0, 1, 2});  // entries first, so that the lots fill
    if (what == 2) {
      lot_expected_ = Expected{covered, ""};
      auto [created_what, created] = call("create_stock_transfer", {{"input",
                                                                     {{"reference", nullptr},
                                                                      {"sourceWarehouseId", warehouse},
                                                                      {"destinationWarehouseId", warehouses_[1 - at]},
                                                                      {"transferDate", today_},
                                                                      {"notes", nullptr},
                                                                      {"lines", lines}}}});
      if (!created.contains("ok")) return {created_what, created};
      auto [validated_what, validated] = call("validate_stock_transfer", {{"id", created["ok"]}});
      return {created_what + " ; " + validated_what, validated};
    }
    const bool entry = what == 0;
    lot_expected_ = entry ? Expected{true, ""} : Expected{covered, ""};
    auto [created_what, created] =
        call(entry ? "create_stock_entry" : "create_stock_exit", {{"input",
                                                                   {{"reference", nullptr},
                                                                    {"movementType", entry ? "entry" : "exit"},
                                                                    {"warehouseId", warehouse},
                                                                    {"movementDate", today_},
                                                                    {"notes", nullptr},
                                                                    {"lines", lines}}}});
    if (!created.contains("ok")) return {created_what, created};
    // With the stock there, only the lot can refuse the exit, and with its own text.
    if (!entry && !covered && stock_on_hand(warehouse) + kQuantityTolerance >= q) lot_expected_->error = short_lot;
    auto [validated_what, validated] = call("validate_stock_movement", {{"id", created["ok"]}});
    return {created_what + " ; " + validated_what, validated};
  }

  // An edit of a live expense: its amount, its rate, back to draft, or only its other fields.
  std::pair<std::string, Json> expense_edit_step() {
    const int64_t id = existing("SELECT id FROM expenses WHERE deleted_at IS NULL");
    const std::vector<std::string> rows = sql_rows(
        app_, fmt::format("SELECT category, status, amount_ht, tax_rate, COALESCE(payment_date, ''), "
                          "EXISTS(SELECT 1 FROM journal_entries j WHERE j.source_type = 'expense' AND "
                          "j.source_id = e.id AND j.status IN ('draft', 'posted')), expense_date, "
                          "EXISTS(SELECT 1 FROM payments p WHERE p.document_type = 'expense' AND p.document_id = e.id "
                          "AND p.status = 'posted') FROM expenses e WHERE id = {}",
                          id));
    if (rows.empty()) {
      lot_expected_ = Expected{false, ""};
      return call("update_expense", {{"id", id},
                                     {"input",
                                      {{"designation", "Fournitures"},
                                       {"category", "purchase"},
                                       {"expenseDate", today_},
                                       {"status", "unpaid"},
                                       {"amountHt", 10},
                                       {"taxRate", 19}}}});
    }
    const std::vector<std::string> f = split(rows[0]);
    const bool posted = f[5] == "1";
    const double amount = std::stod(f[2]), rate_now = std::stod(f[3]);
    Json in = {{"designation", one_of<std::string_view>({"Fournitures", "Fournitures de bureau"})},
               {"category", f[0]},
               // A posted expense keeps the date of its entry.
               {"expenseDate", posted ? std::string_view(f[6]) : one_of<std::string_view>({today_, "2026-12-15"})},
               {"status", f[1]},
               {"amountHt", amount},
               {"taxRate", rate_now},
               {"notes", one_of<std::string_view>({"", "revu"})}};
    if (!f[4].empty()) in["paymentDate"] = f[4];
    const int change = static_cast<int>(pick(4));
    if (change == 0) in["amountHt"] = round2(amount * 2 + 1);
    if (change == 1) in["taxRate"] = rate_now == 9.0 ? 19.0 : 9.0;
    if (change == 2) in["status"] = "draft";
    // A draft may be posted by the edit; a posted expense keeps the status its payments gave it.
    if (change != 2 && f[1] == "draft") in["status"] = one_of<std::string_view>({"draft", "unpaid"});
    // A posting anew may be refused for its own reasons (an amount that rounds to nothing): only the
    // edits that post nothing are predicted.
    // A paid expense leaves "paid" only once its payments are cancelled, whatever else the edit does.
    if (f[1] == "paid" && in["status"] != "paid" && f[7] == "1") {
      lot_expected_ = Expected{false, "Annulez d'abord les paiements de cette dépense."};
    } else if (posted) {
      lot_expected_ = change != 3 ? Expected{false,
                                         "Cette dépense est comptabilisée : son montant et son taux ne peuvent "
                                         "plus être modifiés."}
                              : Expected{true, ""};
    } else if (in["status"] == "draft") {
      lot_expected_ = Expected{true, ""};
    }
    return call("update_expense", {{"id", id}, {"input", in}});
  }

  // Feeds the lot model what was validated since the last check: lot-carrying lines of movements
  // (whoever wrote them, reversals included) and of transfers.
  void update_lot_model() {
    for (const std::string& row :
         sql_rows(app_, fmt::format("SELECT m.id, l.item_id, m.warehouse_id, l.lot_number, "
                                    "CASE WHEN m.movement_type IN ('exit', 'delivery', 'transfer_out', "
                                    "'return_supplier', 'inventory_negative', 'adjustment_negative') "
                                    "THEN -l.quantity ELSE l.quantity END "
                                    "FROM stock_movements m JOIN stock_movement_lines l ON l.movement_id = m.id "
                                    "WHERE m.status = 'validated' AND COALESCE(l.lot_number, '') <> '' "
                                    "AND m.id NOT IN ({})",
                                    seen_list(seen_lot_movements_)))) {
      auto f = split(row);
      lots_model_[{std::stoll(f[1]), std::stoll(f[2]), f[3]}] += std::stod(f[4]);
      seen_lot_movements_.push_back(std::stoll(f[0]));
    }
    for (const std::string& row :
         sql_rows(app_, fmt::format("SELECT t.id, l.item_id, t.source_warehouse_id, t.destination_warehouse_id, "
                                    "l.lot_number, l.quantity FROM stock_transfers t JOIN stock_transfer_lines l ON "
                                    "l.transfer_id = t.id WHERE t.status = 'validated' AND "
                                    "COALESCE(l.lot_number, '') <> '' AND t.id NOT IN ({})",
                                    seen_list(seen_lot_transfers_)))) {
      auto f = split(row);
      lots_model_[{std::stoll(f[1]), std::stoll(f[2]), f[4]}] -= std::stod(f[5]);
      lots_model_[{std::stoll(f[1]), std::stoll(f[3]), f[4]}] += std::stod(f[5]);
      seen_lot_transfers_.push_back(std::stoll(f[0]));
    }
  }

  void check_lots(std::vector<std::string>& faults) {
    update_lot_model();
    std::map<LotKey, double> real;
    for (const std::string& row :
         sql_rows(app_, "SELECT item_id, warehouse_id, lot_number, quantity FROM stock_lots")) {
      auto f = split(row);
      real[{std::stoll(f[0]), std::stoll(f[1]), f[2]}] = std::stod(f[3]);
    }
    std::map<LotKey, double> keys = real;
    for (const auto& [key, q] : lots_model_) keys.emplace(key, q);
    for (const auto& [key, unused] : keys) {
      const auto& [item, warehouse, lot] = key;
      const double have = real.contains(key) ? real.at(key) : 0.0;
      const double want = lots_model_.contains(key) ? lots_model_.at(key) : 0.0;
      if (std::fabs(have - want) > 1e-6) {
        faults.push_back(fmt::format("lot {} of product {} in warehouse {}: {} held, {} by the model", lot, item,
                                     warehouse, have, want));
      }
      if (have < -kQuantityTolerance) {
        faults.push_back(
            fmt::format("lot {} of product {} in warehouse {} below zero: {}", lot, item, warehouse, have));
      }
    }
  }

  void check_expense_edits(std::vector<std::string>& faults) {
    if (lot_expected_) {
      const bool error_differs = !last_ok_ && !lot_expected_->error.empty() && last_error_ != lot_expected_->error;
      if (lot_expected_->ok != last_ok_ || error_differs) {
        faults.push_back(fmt::format("the step should have {}, it answered {}",
                                     lot_expected_->ok ? "succeeded" : "been refused " + lot_expected_->error,
                                     last_ok_ ? "success" : last_error_));
      }
      lot_expected_.reset();
    }
    for (const std::string& row :
         sql_rows(app_,
                  "SELECT e.id, e.status, e.amount_ttc, SUM(l.credit) FROM expenses e JOIN journal_entries j ON "
                  "j.source_type = 'expense' AND j.source_id = e.id AND j.status IN ('draft', 'posted') "
                  "JOIN journal_lines l ON l.entry_id = j.id JOIN accounts a ON a.id = l.account_id "
                  "AND a.code = '401000' GROUP BY e.id, j.id")) {
      auto f = split(row);
      if (f[1] == "draft" || std::fabs(std::stod(f[2]) - std::stod(f[3])) > kMoneyTolerance + 1e-9) {
        faults.push_back(fmt::format("expense {} is {} at {} while its entry owes {}", f[0], f[1], f[2], f[3]));
      }
    }
  }

  // ---- what the model knows a command must answer

  // Success (no text), or the refusal text; and why the model knows it.
  struct Expectation {
    std::optional<std::string> refusal;
    std::string why;
  };

  std::string expectation_fault(const Json& answer) const {
    if (!expected_) return {};
    if (!expected_->refusal) {
      if (answer.contains("ok")) return {};
      return fmt::format("a valid command was refused ({}): {}", expected_->why, answer.value("error", "?"));
    }
    if (answer.contains("error") && answer["error"] == *expected_->refusal) return {};
    return fmt::format("expected the refusal « {} » ({}), got {}", *expected_->refusal, expected_->why,
                       dump_json(answer));
  }

  // An issued invoice without posted payments is cancelled for a stated reason; under payments
  // the cancellation is refused.
  void expect_cancellation(int64_t id, bool blank_reason) {
    if (id == 9999 || blank_reason) return;
    const bool paid = sql_int(app_, fmt::format("SELECT EXISTS(SELECT 1 FROM payments WHERE document_type = "
                                                "'invoice' AND document_id = {} AND status = 'posted')",
                                                id)) != 0;
    if (paid) {
      expected_ = Expectation{"Annulez d'abord les paiements de cette facture.", "an invoice under its payments"};
    } else {
      expected_ = Expectation{std::nullopt, "an issued invoice without payments"};
    }
  }

  // A payment of an open record, above nothing, in cents and within what is still due, succeeds
  // when its account fits its method and is refused with the method's text otherwise; a
  // fraction of a cent is refused whatever the record.
  void expect_payment(const Json& in, std::string_view total_sql) {
    const double amount = in["amount"].get<double>();
    if (amount > 0 && !is_in_cents(amount)) {
      expected_ = Expectation{"Le montant du paiement s'exprime en centimes : deux décimales au plus.",
                              "a payment of a fraction of a cent"};
      return;
    }
    const int64_t id = in["documentId"].get<int64_t>();
    const std::vector<std::string> total = sql_rows(app_, fmt::format(fmt::runtime(total_sql), id));
    if (id == 9999 || total.empty()) return;
    const std::string type = in["documentType"].get<std::string>();
    const double paid = std::stod(
        sql_text(app_, fmt::format("SELECT printf('%.17g', TOTAL(amount)) FROM payments WHERE document_type = '{}' AND "
                                   "document_id = {} AND status = 'posted'",
                                   type, id)));
    if (amount > 0 && amount <= std::stod(total[0]) - paid + kMoneyTolerance / 2) {
      const bool cash = in["paymentMethod"] == "cash";
      const bool till = in["treasuryAccountId"].get<int64_t>() == till_account_;
      if (cash == till) {
        expected_ = Expectation{std::nullopt, fmt::format("a payment of {} within what the {} owes", amount, type)};
      } else {
        expected_ = Expectation{cash ? "Un paiement en espèces se porte sur un compte de caisse (53)."
                                     : "Un paiement par virement, chèque ou carte se porte sur un compte bancaire (51).",
                                "a payment on an account that does not fit its method"};
      }
    }
  }

  // A cart of the shop's products, variants with their own stock and price, whose quantities the
  // till's warehouse holds and whose total is above nothing, paid exactly or in cash with enough.
  void expect_till_sale(const Json& lines, const Json& received) {
    std::map<std::pair<int64_t, int64_t>, double> wanted;
    CentTotals totals;
    for (const Json& l : lines) {
      const double q = l["quantity"].get<double>();
      if (q <= 0) return;
      const int64_t item = l["itemId"].get<int64_t>();
      const int64_t variant = l["variantId"].is_null() ? 0 : l["variantId"].get<int64_t>();
      double price = l["unitPriceHt"].get<double>(), rate = l["taxRate"].get<double>();
      if (variant != 0) {
        auto f = split(sql_text(
            app_, fmt::format("SELECT unit_price_ht || '|' || tax_rate FROM item_variants WHERE id = {}", variant)));
        price = std::stod(f[0]);
        rate = std::stod(f[1]);
      }
      totals.add(cent_line(q, price, rate));
      if (sql_int(app_, fmt::format("SELECT lower(COALESCE(unit, '')) IN ('h', 'jour', 'heure', 'service', "
                                    "'forfait') FROM items WHERE id = {}",
                                    item)) == 0) {
        wanted[{item, variant}] += q;
      }
    }
    for (const auto& [key, q] : wanted) {
      const std::vector<std::string> on_hand = sql_rows(
          app_, key.second ? fmt::format("SELECT quantity FROM variant_stock_items WHERE warehouse_id = 1 AND "
                                         "variant_id = {}",
                                         key.second)
                           : fmt::format("SELECT quantity FROM stock_items WHERE warehouse_id = 1 AND item_id = {}",
                                         key.first));
      if (on_hand.empty() || std::stod(on_hand[0]) < q + 1e-6) return;
    }
    if (totals.ttc <= 0 || (!received.is_null() && received.get<double>() < totals.ttc)) return;
    expected_ = Expectation{std::nullopt, "a till sale the warehouse covers"};
  }

  // ---- what the tables hold

  Footprint footprint() {
    Footprint out;
    for (const char* table :
         {"documents", "document_lines", "payments", "journal_entries", "journal_lines", "stock_movements",
          "stock_movement_lines", "stock_transfers", "delivery_notes", "pos_sales", "expenses", "cash_movements"}) {
      out.push_back(sql_text(app_, fmt::format("SELECT COUNT(*) || ':' || COALESCE(MAX(rowid), 0) FROM {}", table)));
    }
    out.push_back(sql_text(app_, "SELECT group_concat(status, ',') FROM (SELECT status FROM documents ORDER BY id)"));
    out.push_back(sql_text(app_, "SELECT group_concat(status, ',') FROM (SELECT status FROM payments ORDER BY id)"));
    out.push_back(
        sql_text(app_, "SELECT group_concat(quantity, ',') FROM (SELECT quantity FROM stock_items ORDER BY id)"));
    out.push_back(sql_text(
        app_, "SELECT group_concat(quantity, ',') FROM (SELECT quantity FROM variant_stock_items ORDER BY id)"));
    return out;
  }

  std::map<StockKey, double> stock_rows() {
    std::map<StockKey, double> out;
    auto conn = app_.state().db->lock();
    auto rows = (*conn)->query_all(
        "SELECT item_id, 0, warehouse_id, quantity FROM stock_items UNION ALL "
        "SELECT v.item_id, s.variant_id, s.warehouse_id, s.quantity FROM variant_stock_items s "
        "JOIN item_variants v ON v.id = s.variant_id",
        [](const db::Row& r) -> Result<std::pair<StockKey, double>> {
          return std::pair{StockKey{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1)), TRY(r.get<int64_t>(2))},
                           TRY(r.get<double>(3))};
        });
    EXPECT_TRUE(rows) << rows.error();
    if (rows) {
      for (const auto& [key, q] : *rows) out[key] = q;
    }
    return out;
  }

  // By product and variant: on hand less the validated movements. A constant of the shop while
  // stock and records agree.
  std::map<std::pair<int64_t, int64_t>, double> record_totals() {
    std::map<std::pair<int64_t, int64_t>, double> out;
    auto conn = app_.state().db->lock();
    auto rows = (*conn)->query_all(
        "SELECT item, variant, SUM(q) FROM ("
        " SELECT item_id AS item, 0 AS variant, quantity AS q FROM stock_items"
        " UNION ALL SELECT v.item_id, s.variant_id, s.quantity FROM variant_stock_items s"
        "  JOIN item_variants v ON v.id = s.variant_id"
        " UNION ALL SELECT l.item_id, COALESCE(l.variant_id, 0), CASE WHEN m.movement_type IN ('exit', 'delivery', "
        "  'transfer_out', 'return_supplier', 'inventory_negative', 'adjustment_negative') THEN l.quantity "
        "  ELSE -l.quantity END FROM stock_movement_lines l JOIN stock_movements m ON m.id = l.movement_id"
        "  WHERE m.status = 'validated'"
        ") GROUP BY item, variant",
        [](const db::Row& r) -> Result<std::pair<std::pair<int64_t, int64_t>, double>> {
          return std::pair{std::pair{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1))}, TRY(r.get<double>(2))};
        });
    EXPECT_TRUE(rows) << rows.error();
    if (rows) {
      for (const auto& [key, q] : *rows) out[key] = q;
    }
    return out;
  }

  // Feeds the model what the last step recorded: movements and transfers newly validated, and
  // invoices that newly took their stock (the default warehouse first, then by id) in place of
  // their own exit movements, so that the model checks where the goods were taken from; what it
  // took for each invoice is what the invoice's exit movements must carry.
  void update_model() {
    for (const std::string& row :
         sql_rows(app_, fmt::format("SELECT m.id, l.item_id, COALESCE(l.variant_id, 0), m.warehouse_id, "
                                    "CASE WHEN m.movement_type IN ('exit', 'delivery', 'transfer_out', "
                                    "'return_supplier', 'inventory_negative', 'adjustment_negative') "
                                    "THEN -l.quantity ELSE l.quantity END "
                                    "FROM stock_movements m JOIN stock_movement_lines l ON l.movement_id = m.id "
                                    "WHERE m.status = 'validated' AND m.validated_at IS NOT NULL AND m.id NOT IN ({})"
                                    " AND (COALESCE(m.source_type, '') <> 'invoice' OR m.movement_type <> 'exit')",
                                    seen_list(seen_movements_)))) {
      auto f = split(row);
      model_[{std::stoll(f[1]), std::stoll(f[2]), std::stoll(f[3])}] += std::stod(f[4]);
      seen_movements_.push_back(std::stoll(f[0]));
    }
    for (const std::string& row : sql_rows(
             app_, fmt::format("SELECT t.id, l.item_id, t.source_warehouse_id, t.destination_warehouse_id, l.quantity "
                               "FROM stock_transfers t JOIN stock_transfer_lines l ON l.transfer_id = t.id "
                               "WHERE t.status = 'validated' AND t.id NOT IN ({})",
                               seen_list(seen_transfers_)))) {
      auto f = split(row);
      const int64_t item = std::stoll(f[1]);
      model_[{item, 0, std::stoll(f[2])}] -= std::stod(f[4]);
      model_[{item, 0, std::stoll(f[3])}] += std::stod(f[4]);
      seen_transfers_.push_back(std::stoll(f[0]));
    }
    // An invoice billing a delivery note took nothing (the goods left with the note); seen as it
    // is made, before a cancellation frees the note.
    for (const std::string& invoice :
         sql_rows(app_, fmt::format("SELECT id || '|' || EXISTS (SELECT 1 FROM delivery_notes n WHERE "
                                    "n.converted_to = d.id) FROM documents d WHERE doc_type = 'invoice' AND "
                                    "stock_applied = 1 AND id NOT IN ({})",
                                    seen_list(seen_invoices_)))) {
      const std::vector<std::string> seen = split(invoice);
      const std::string& id = seen[0];
      seen_invoices_.push_back(std::stoll(id));
      if (seen[1] == "1") continue;
      std::map<StockKey, double>& taken = invoice_exits_[std::stoll(id)];
      for (const std::string& row : sql_rows(app_, fmt::format("SELECT l.item_id, COALESCE(l.variant_id, 0), "
                                                               "SUM(l.quantity) FROM document_lines l JOIN items i ON "
                                                               "i.id = l.item_id WHERE l.document_id = {} AND "
                                                               "lower(COALESCE(i.unit, '')) NOT IN ('h', 'jour', "
                                                               "'heure', 'service', 'forfait') GROUP BY 1, 2",
                                                               id))) {
        auto f = split(row);
        double remaining = std::stod(f[2]);
        for (int64_t warehouse : warehouses_) {  // the default one first
          double& on_hand = model_[{std::stoll(f[0]), std::stoll(f[1]), warehouse}];
          if (remaining <= 0 || on_hand <= 0) continue;
          const double take = std::min(remaining, on_hand);
          on_hand -= take;
          remaining -= take;
          taken[{std::stoll(f[0]), std::stoll(f[1]), warehouse}] += take;
        }
      }
    }
  }

  void check_stock(std::vector<std::string>& faults) {
    const std::map<StockKey, double> real = stock_rows();
    for (const auto& [key, q] : real) {
      const double want = model_.contains(key) ? model_.at(key) : 0.0;
      if (std::fabs(q - want) > 1e-6) {
        const auto& [item, variant, warehouse] = key;
        faults.push_back(fmt::format("stock of product {} variant {} in warehouse {}: {} on hand, {} by the model",
                                     item, variant, warehouse, q, want));
      }
      if (q < -1e-6) faults.push_back(fmt::format("stock of product {} below zero: {}", std::get<0>(key), q));
    }
    for (const auto& [key, q] : record_totals()) {
      const double want = baseline_.contains(key) ? baseline_.at(key) : 0.0;
      if (std::fabs(q - want) > 1e-6) {
        faults.push_back(
            fmt::format("stock of product {} variant {} moved without a record on file: {} unexplained "
                        "instead of {}",
                        key.first, key.second, q, want));
      }
    }
  }

  void check_entries_of_invoices(std::vector<std::string>& faults) {
    for (const std::string& row :
         sql_rows(app_,
                  "SELECT e.id, e.source_id FROM journal_entries e WHERE e.source_type = 'invoice' AND "
                  "e.status = 'posted' AND NOT EXISTS (SELECT 1 FROM documents d WHERE d.id = e.source_id AND "
                  "d.doc_type = 'invoice')")) {
      faults.push_back("posted entry of an invoice no longer on file (entry|invoice): " + row);
    }
    for (const std::string& row :
         sql_rows(app_,
                  "SELECT d.number FROM documents d WHERE d.doc_type = 'invoice' AND d.status NOT IN ('draft', "
                  "'cancelled') AND d.total_ttc > 0.005 AND NOT EXISTS (SELECT 1 FROM journal_entries e WHERE "
                  "e.source_type = "
                  "'invoice' AND e.source_id = d.id AND e.status = 'posted')")) {
      faults.push_back("issued invoice without its entry: " + row);
    }
    for (const std::string& row :
         sql_rows(app_,
                  "SELECT d.number FROM documents d WHERE d.doc_type = 'invoice' AND d.status <> 'draft' AND "
                  "d.stock_applied = 0")) {
      faults.push_back("issued invoice whose stock was not taken: " + row);
    }
  }

  // The one rule of cents (cent_line): each line's HT and VAT in cents, its TTC their sum; a
  // record's figures the sums of its lines', so HT + VAT is TTC to the cent.
  static int64_t cents(double amount) { return std::llround(amount * 100); }

  // Figures stored as "id|ht|tax|ttc" against lines given as "id|quantity|price|rate|line ht|line ttc".
  void check_cents(std::vector<std::string>& faults, std::string_view what, std::string_view totals_sql,
                   std::string_view lines_sql) {
    std::map<int64_t, std::array<int64_t, 3>> want;
    for (const std::string& row : sql_rows(app_, lines_sql)) {
      auto f = split(row);
      const CentLine line = cent_line(std::stod(f[1]), std::stod(f[2]), std::stod(f[3]));
      if (cents(std::stod(f[4])) != cents(line.ht) || cents(std::stod(f[5])) != cents(line.ttc)) {
        faults.push_back(fmt::format("a line of {} {}: totals {} / {} for {} × {} at {} %", what, f[0], f[4], f[5],
                                     f[1], f[2], f[3]));
      }
      auto& w = want[std::stoll(f[0])];
      w[0] += cents(line.ht);
      w[1] += cents(line.tax);
      w[2] += cents(line.ttc);
    }
    for (const std::string& row : sql_rows(app_, totals_sql)) {
      auto f = split(row);
      const std::array<int64_t, 3> stored = {cents(std::stod(f[1])), cents(std::stod(f[2])), cents(std::stod(f[3]))};
      const std::array<int64_t, 3> w = want[std::stoll(f[0])];
      if (stored != w || stored[0] + stored[1] != stored[2]) {
        faults.push_back(fmt::format("{} {}: totals {}|{}|{} where its lines give {}|{}|{} (cents)", what, f[0], f[1],
                                     f[2], f[3], w[0], w[1], w[2]));
      }
    }
  }

  void check_totals(std::vector<std::string>& faults) {
    check_cents(faults, "document", "SELECT id, subtotal_ht, tax_total, total_ttc FROM documents",
                "SELECT document_id, quantity, unit_price_ht, tax_rate, line_total_ht, line_total_ttc "
                "FROM document_lines");
  }

  void check_sale_and_expense_cents(std::vector<std::string>& faults) {
    check_cents(faults, "till sale", "SELECT id, subtotal_ht, tax_total, total_ttc FROM pos_sales",
                "SELECT sale_id, quantity, unit_price_ht, tax_rate, line_total_ht, line_total_ttc "
                "FROM pos_sale_lines");
    // An expense is one line whose HT is stored in cents.
    for (const std::string& row :
         sql_rows(app_, "SELECT id, amount_ht, tax_rate, tax_amount, amount_ttc FROM expenses")) {
      auto f = split(row);
      const CentLine line = cent_line(1, std::stod(f[1]), std::stod(f[2]));
      if (std::fabs(std::stod(f[1]) - line.ht) > 1e-9) {
        faults.push_back(fmt::format("expense {}: HT {} is not in cents", f[0], f[1]));
      }
      if (cents(std::stod(f[3])) != cents(line.tax) || cents(std::stod(f[4])) != cents(line.ttc)) {
        faults.push_back(fmt::format("expense {}: {} + {} = {} for HT {} at {} %", f[0], f[1], f[3], f[4], f[1], f[2]));
      }
    }
  }

  // Each automatic entry of an invoice, a till sale or an expense posts the figures its record
  // stores: debit and credit by account, to the cent.
  void check_entries_carry_stored_figures(std::vector<std::string>& faults) {
    const char* sql =
        "WITH posted AS (SELECT e.source_type AS type, e.source_id AS id, a.code AS code,"
        "  SUM(l.debit) AS debit, SUM(l.credit) AS credit FROM journal_entries e"
        "  JOIN journal_lines l ON l.entry_id = e.id JOIN accounts a ON a.id = l.account_id"
        "  WHERE e.source_type IN ('invoice', 'pos_sale', 'expense') AND e.reverses_entry_id IS NULL"
        // An invoice in euros posts its dinars: invoice_entry_faults checks those.
        "  AND NOT (e.source_type = 'invoice' AND EXISTS (SELECT 1 FROM documents d WHERE d.id = e.source_id"
        "   AND d.currency_code <> 'DZD'))"
        "  GROUP BY e.id, a.code),"
        " wanted AS ("
        "  SELECT 'invoice' AS type, id, '411000' AS code, total_ttc AS debit, 0 AS credit FROM documents"
        "  UNION ALL SELECT 'invoice', id, '700000', 0, subtotal_ht FROM documents"
        "  UNION ALL SELECT 'invoice', id, '445700', 0, tax_total FROM documents WHERE tax_total > 0"
        "  UNION ALL SELECT 'pos_sale', s.id, CASE WHEN p.payment_method = 'cash' THEN '530000' ELSE '512000' END,"
        "   s.total_ttc, 0 FROM pos_sales s JOIN pos_payments p ON p.sale_id = s.id"
        "  UNION ALL SELECT 'pos_sale', id, '700000', 0, subtotal_ht FROM pos_sales"
        "  UNION ALL SELECT 'pos_sale', id, '445700', 0, tax_total FROM pos_sales WHERE tax_total > 0"
        "  UNION ALL SELECT 'expense', id, CASE WHEN category = 'taxes' THEN '635000' ELSE '600000' END,"
        "   amount_ht, 0 FROM expenses"
        "  UNION ALL SELECT 'expense', id, '445600', tax_amount, 0 FROM expenses WHERE tax_amount > 0"
        "  UNION ALL SELECT 'expense', id, '401000', 0, amount_ttc FROM expenses)"
        " SELECT p.type, p.id, p.code, p.debit, p.credit, w.debit, w.credit FROM posted p"
        " LEFT JOIN wanted w ON w.type = p.type AND w.id = p.id AND w.code = p.code"
        " WHERE w.code IS NULL OR ROUND(p.debit * 100) <> ROUND(w.debit * 100)"
        "  OR ROUND(p.credit * 100) <> ROUND(w.credit * 100)";
    for (const std::string& row : sql_rows(app_, sql)) {
      faults.push_back("entry line off its record's stored figures (source|id|account|posted d/c|stored d/c): " + row);
    }
  }

  // A cancelled invoice leaves the books and gives its goods back: its entry is reversed, and the
  // validated entry movements "ANN-{number}…" naming it bring back what its exit movements took,
  // into the warehouse each came from and at its cost. No other invoice has such a movement.
  void check_cancellations(std::vector<std::string>& faults) {
    for (const std::string& row : sql_rows(app_,
                                           "SELECT d.number FROM documents d JOIN journal_entries e ON "
                                           "e.source_type = 'invoice' AND e.source_id = d.id AND e.status = "
                                           "'posted' WHERE d.status = 'cancelled'")) {
      faults.push_back("cancelled invoice still in the books: " + row);
    }
    // warehouse item/variant:quantity@cost, of the exits or of the returns.
    const char* moved =
        "SELECT m.warehouse_id || ' ' || l.item_id || '/' || COALESCE(l.variant_id, 0) || ':' || SUM(l.quantity) ||"
        " '@' || COALESCE(l.unit_cost, 0) FROM stock_movement_lines l JOIN stock_movements m ON m.id = l.movement_id"
        " WHERE m.source_type = 'invoice' AND m.source_id = {0} AND m.movement_type = '{1}' AND m.status = 'validated'"
        " GROUP BY m.warehouse_id, l.item_id, l.variant_id, l.unit_cost ORDER BY 1";
    for (const std::string& row : sql_rows(app_,
                                           "SELECT m.reference || ' of ' || d.number FROM stock_movements m JOIN "
                                           "documents d ON d.id = m.source_id WHERE m.source_type = 'invoice' AND "
                                           "m.movement_type = 'entry' AND m.reference <> 'ANN-' || d.number AND "
                                           "m.reference NOT LIKE 'ANN-' || d.number || '-%'")) {
      faults.push_back("invoice return movement not named after its invoice: " + row);
    }
    for (const std::string& row : sql_rows(app_,
                                           "SELECT d.id, d.number, d.status = 'cancelled' AND d.stock_applied = 1 "
                                           "FROM documents d WHERE d.doc_type = 'invoice'")) {
      auto f = split(row);
      const std::vector<std::string> back = sql_rows(app_, fmt::format(fmt::runtime(moved), f[0], "entry"));
      const std::vector<std::string> want =
          f[2] == "1" ? sql_rows(app_, fmt::format(fmt::runtime(moved), f[0], "exit")) : std::vector<std::string>{};
      if (back != want) {
        faults.push_back(fmt::format("invoice {} ({}): goods returned [{}] where it took back [{}]", f[1],
                                     f[2] == "1" ? "cancelled" : "not cancelled", fmt::join(back, " "),
                                     fmt::join(want, " ")));
      }
    }
  }

  void check_payments(std::vector<std::string>& faults) {
    for (const std::string& row : sql_rows(
             app_,
             "SELECT d.number, d.status, d.total_ttc, COALESCE(SUM(p.amount), 0) FROM documents d "
             "LEFT JOIN payments p ON p.document_type = 'invoice' AND p.document_id = d.id AND p.status = 'posted' "
             "WHERE d.doc_type = 'invoice' GROUP BY d.id")) {
      auto f = split(row);
      const std::string& status = f[1];
      const double total = std::stod(f[2]), paid = std::stod(f[3]);
      const bool open = paid + kMoneyTolerance < total;
      // An invoice of nothing stays sent: only a payment makes it paid.
      if ((status == "paid" && open) || ((status == "sent" || status == "overdue") && paid > 0 && !open) ||
          (status == "draft" && paid > 0) || paid > total + kMoneyTolerance) {
        faults.push_back(fmt::format("invoice {} is {} with {} paid of {}", f[0], status, paid, total));
      }
    }
    for (const std::string& row : sql_rows(app_,
                                           "SELECT id, document_id FROM payments WHERE status = 'posted' AND "
                                           "document_type = 'invoice' AND document_id NOT IN (SELECT id FROM "
                                           "documents)")) {
      faults.push_back("posted payment of an invoice no longer on file (payment|invoice): " + row);
    }
    // An expense may be saved as paid by hand; once it has payments they decide its status.
    for (const std::string& row : sql_rows(
             app_,
             "SELECT e.id, e.status, e.amount_ttc, COALESCE(SUM(CASE WHEN p.status = 'posted' THEN p.amount END), 0) "
             "FROM expenses e JOIN payments p ON p.document_type = 'expense' AND p.document_id = e.id "
             "GROUP BY e.id")) {
      auto f = split(row);
      const double total = std::stod(f[2]), paid = std::stod(f[3]);
      const bool open = paid + kMoneyTolerance < total;
      if (f[1] == "draft" || (f[1] == "paid") == open || paid > total + kMoneyTolerance) {
        faults.push_back(fmt::format("expense {} is {} with {} paid of {}", f[0], f[1], paid, total));
      }
    }
  }

  // Each payment's entry, by journal, date, account and side, to the cent; a cancelled payment's
  // entry is reversed and a counter-entry names it.
  void check_payment_entries(std::vector<std::string>& faults) {
    for (const std::string& row : sql_rows(
             app_,
             "SELECT p.id, p.document_type, ROUND(p.amount * 100), p.status, p.payment_date, p.payment_method, t.code, "
             "COALESCE(e.entry_date, '-'), COALESCE(e.status, '-'), COALESCE(j.code, '-'), "
             "(SELECT group_concat(x, ' ') FROM (SELECT a.code || ':' || CAST(ROUND(l.debit * 100) AS INTEGER) || "
             "':' || CAST(ROUND(l.credit * 100) AS INTEGER) AS x FROM journal_lines l JOIN accounts a ON a.id = "
             "l.account_id WHERE l.entry_id = e.id ORDER BY l.id)), EXISTS (SELECT 1 FROM journal_entries c WHERE "
             "c.reverses_entry_id = e.id) FROM payments p JOIN accounts t ON t.id = p.treasury_account_id LEFT JOIN "
             "journal_entries e ON e.id = p.journal_entry_id LEFT JOIN accounting_journals j ON j.id = e.journal_id")) {
      auto f = split(row);
      const auto dinars = payment_dinars_.find(std::stoll(f[0]));
      const int64_t cents =
          dinars != payment_dinars_.end() ? std::llround(dinars->second * 100) : std::llround(std::stod(f[2]));
      const bool invoice = f[1] == "invoice";
      const bool till = f[6].starts_with("53");
      const std::string counterpart = invoice ? "411000" : "401000";
      const std::string lines = invoice ? fmt::format("{0}:{1}:0 {2}:0:{1}", f[6], cents, counterpart)
                                        : fmt::format("{2}:{1}:0 {0}:0:{1}", f[6], cents, counterpart);
      const bool posted = f[3] == "posted";
      const std::string want = fmt::format("{}|{}|{}|{}|{}", f[4], posted ? "posted" : "reversed", till ? "CA" : "BQ",
                                           lines, posted ? "0" : "1");
      const std::string have = fmt::format("{}|{}|{}|{}|{}", f[7], f[8], f[9], f[10], f[11]);
      if (have != want) {
        faults.push_back(fmt::format("payment {} ({} {}): entry date|status|journal|lines|countered {} where {} is due",
                                     f[0], f[1], f[3], have, want));
      }
      if ((f[5] == "cash") != till) {
        faults.push_back(fmt::format("payment {} in {} on account {}", f[0], f[5], f[6]));
      }
    }
    // A settled invoice, in dinars or in euros, leaves nothing of it on 411000.
    for (const std::string& row : sql_rows(
             app_, "SELECT d.number, d.currency_code, printf('%.2f', COALESCE((SELECT e.total_debit FROM "
                   "journal_entries e WHERE e.source_type = 'invoice' AND e.source_id = d.id AND e.status = 'posted'), "
                   "0) - (SELECT TOTAL(e.total_debit) FROM payments p JOIN journal_entries e ON e.id = "
                   "p.journal_entry_id WHERE p.document_type = 'invoice' AND p.document_id = d.id AND p.status = "
                   "'posted')) FROM documents d WHERE d.doc_type = 'invoice' AND d.status = 'paid'")) {
      auto f = split(row);
      if (f[2] != "0.00" && f[2] != "-0.00") {
        faults.push_back(fmt::format("paid invoice {} in {} leaves {} DZD on 411000", f[0], f[1], f[2]));
      }
    }
  }

  // An entry keeps its date; each counter-entry is dated the day it was written, not before the
  // entry it names, whose lines it mirrors; no entry is set aside without one.
  void check_entry_dates(std::vector<std::string>& faults) {
    for (const std::string& row :
         sql_rows(app_, "SELECT id, entry_date, COALESCE(reverses_entry_id, 0) FROM journal_entries")) {
      auto f = split(row);
      const int64_t id = std::stoll(f[0]);
      const auto [seen, first] = entry_dates_.emplace(id, f[1]);
      if (!first && seen->second != f[1]) {
        faults.push_back(fmt::format("entry {} dated {} was dated {}", id, f[1], seen->second));
      }
      if (first && f[2] != "0" && f[1] != today_) {
        faults.push_back(fmt::format("counter-entry {} of entry {} dated {} on {}", id, f[2], f[1], today_));
      }
    }
    for (const std::string& row : sql_rows(
             app_,
             "SELECT c.id, c.reverses_entry_id, c.entry_date, e.entry_date, e.status, "
             "(SELECT group_concat(x, ' ') FROM (SELECT l.account_id || ':' || ROUND(l.debit * 100) || ':' || "
             "ROUND(l.credit * 100) AS x FROM journal_lines l WHERE l.entry_id = c.id ORDER BY l.id)), "
             "(SELECT group_concat(x, ' ') FROM (SELECT l.account_id || ':' || ROUND(l.credit * 100) || ':' || "
             "ROUND(l.debit * 100) AS x FROM journal_lines l WHERE l.entry_id = e.id ORDER BY l.id)) "
             "FROM journal_entries c JOIN journal_entries e ON e.id = c.reverses_entry_id")) {
      auto f = split(row);
      if (f[2] < f[3] || f[4] != "reversed" || f[5] != f[6]) {
        faults.push_back("counter-entry off the entry it names (id|names|date|its date|its status|lines|mirror): " +
                         row);
      }
    }
    for (const std::string& row : sql_rows(app_,
                                           "SELECT id FROM journal_entries e WHERE status = 'reversed' AND NOT EXISTS "
                                           "(SELECT 1 FROM journal_entries c WHERE c.reverses_entry_id = e.id)")) {
      faults.push_back("entry set aside without a counter-entry: " + row);
    }
  }

  // A closed session expects what the model counted in the till: its opening, its cash sales, the
  // cash brought in less the cash taken out.
  void check_till_sessions(std::vector<std::string>& faults) {
    for (const int64_t id : closed_sessions_) {
      const double sales = std::stod(sql_text(
          app_, fmt::format("SELECT printf('%.17g', TOTAL(s.total_ttc)) FROM pos_sales s JOIN pos_payments p ON "
                            "p.sale_id = s.id WHERE s.session_id = {} AND s.status = 'completed' AND "
                            "p.payment_method = 'cash'",
                            id)));
      const double want = round2(till_model_[id] + sales);
      const double have = std::stod(
          sql_text(app_, fmt::format("SELECT printf('%.17g', expected_cash) FROM cashier_sessions WHERE id = {}", id)));
      if (std::fabs(have - want) > 1e-6) {
        faults.push_back(fmt::format("till session {} expects {} where its cash comes to {}", id, have, want));
      }
    }
    closed_sessions_.clear();
  }

  // The movements naming a document carry exactly its goods: a delivered note's, a completed till
  // sale's, and an invoice's exit (a cancellation's return is checked with the cancellations).
  void check_document_movements(std::vector<std::string>& faults) {
    const std::string goods_only =
        " AND lower(COALESCE(i.unit, '')) NOT IN ('h', 'jour', 'heure', 'service', 'forfait')";
    const char* moved =
        "SELECT m.source_id || ' ' || l.item_id || '/' || COALESCE(l.variant_id, 0) || ':' || SUM(l.quantity) FROM "
        "stock_movements m JOIN stock_movement_lines l ON l.movement_id = m.id WHERE m.status = 'validated' AND "
        "m.source_type = '{0}' AND m.movement_type IN ({1}) GROUP BY m.source_id, l.item_id, l.variant_id "
        "ORDER BY m.source_id, l.item_id, l.variant_id";
    struct Source {
      const char* type;
      const char* exits;
      std::string goods;
    };
    const Source sources[] = {
        {"delivery_note", "'delivery', 'exit'",
         "SELECT n.id || ' ' || l.item_id || '/0:' || SUM(l.quantity) FROM delivery_notes n JOIN "
         "delivery_note_lines l ON l.delivery_note_id = n.id JOIN items i ON i.id = l.item_id WHERE "
         "n.status = 'delivered'" +
             goods_only + " GROUP BY n.id, l.item_id ORDER BY n.id, l.item_id"},
        {"pos_sale", "'exit'",
         "SELECT s.id || ' ' || l.item_id || '/' || COALESCE(l.variant_id, 0) || ':' || SUM(l.quantity) FROM "
         "pos_sales s JOIN pos_sale_lines l ON l.sale_id = s.id JOIN items i ON i.id = l.item_id WHERE "
         "s.status = 'completed'" +
             goods_only + " GROUP BY s.id, l.item_id, l.variant_id ORDER BY s.id, l.item_id, l.variant_id"},
        // An invoice that wrote its exit as a movement: the goods of its lines.
        {"invoice", "'exit', 'delivery'",
         "SELECT d.id || ' ' || l.item_id || '/' || COALESCE(l.variant_id, 0) || ':' || SUM(l.quantity) FROM "
         "documents d JOIN document_lines l ON l.document_id = d.id JOIN items i ON i.id = l.item_id WHERE "
         "d.doc_type = 'invoice' AND EXISTS (SELECT 1 FROM stock_movements m WHERE m.source_type = 'invoice' AND "
         "m.source_id = d.id AND m.movement_type IN ('exit', 'delivery'))" +
             goods_only + " GROUP BY d.id, l.item_id, l.variant_id ORDER BY d.id, l.item_id, l.variant_id"},
    };
    for (const Source& source : sources) {
      const std::vector<std::string> have = sql_rows(app_, fmt::format(fmt::runtime(moved), source.type, source.exits));
      const std::vector<std::string> want = sql_rows(app_, source.goods);
      if (have != want) {
        faults.push_back(fmt::format("{} movements [{}] where the documents' goods are [{}]", source.type,
                                     fmt::join(have, " "), fmt::join(want, " ")));
      }
    }
  }

  // Every invoice that took goods wrote them as its exit movements, named "FAC-STK-{number}…" and
  // dated its issue day, each warehouse giving what the model took from it.
  void check_invoice_exits(std::vector<std::string>& faults) {
    for (const auto& [invoice, taken] : invoice_exits_) {
      std::map<StockKey, double> written;
      for (const std::string& row : sql_rows(
               app_, fmt::format("SELECT l.item_id, COALESCE(l.variant_id, 0), m.warehouse_id, SUM(l.quantity) FROM "
                                 "stock_movements m JOIN stock_movement_lines l ON l.movement_id = m.id WHERE "
                                 "m.source_type = 'invoice' AND m.source_id = {} AND m.movement_type = 'exit' AND "
                                 "m.status = 'validated' GROUP BY 1, 2, 3",
                                 invoice))) {
        auto f = split(row);
        written[{std::stoll(f[0]), std::stoll(f[1]), std::stoll(f[2])}] = std::stod(f[3]);
      }
      std::vector<std::string> off;
      for (const auto& [key, q] : taken) {
        const double have = written.contains(key) ? written.at(key) : 0.0;
        if (q > 1e-9 && std::fabs(have - q) > 1e-6) {
          off.push_back(fmt::format("product {} variant {} warehouse {}: {} written, {} taken", std::get<0>(key),
                                    std::get<1>(key), std::get<2>(key), have, q));
        }
      }
      for (const auto& [key, q] : written) {
        if (!taken.contains(key) || taken.at(key) <= 1e-9) {
          off.push_back(fmt::format("product {} variant {} warehouse {}: {} written, nothing taken", std::get<0>(key),
                                    std::get<1>(key), std::get<2>(key), q));
        }
      }
      if (!off.empty()) {
        faults.push_back(fmt::format("invoice {} exit movements off what it took: {}",
                                     sql_text(app_, fmt::format("SELECT number FROM documents WHERE id = {}", invoice)),
                                     fmt::join(off, "; ")));
      }
    }
    for (const std::string& row : sql_rows(app_,
                                           "SELECT m.reference || ' of ' || d.number || ' on ' || m.movement_date FROM "
                                           "stock_movements m JOIN documents d ON d.id = m.source_id WHERE "
                                           "m.source_type = 'invoice' AND m.movement_type = 'exit' AND "
                                           "((m.reference <> 'FAC-STK-' || d.number AND m.reference NOT LIKE "
                                           "'FAC-STK-' || d.number || '-%') OR m.movement_date <> d.issue_date)")) {
      faults.push_back("invoice exit movement not named or dated after its invoice: " + row);
    }
  }

  static bool outbound(std::string_view type) {
    return type == "exit" || type == "delivery" || type == "transfer_out" || type == "return_supplier" ||
           type == "inventory_negative" || type == "adjustment_negative";
  }

  std::map<StockKey, double> stock_costs() {
    std::map<StockKey, double> out;
    for (const std::string& row :
         sql_rows(app_, "SELECT item_id, 0, warehouse_id, printf('%.17g', average_cost) FROM stock_items UNION ALL "
                        "SELECT v.item_id, s.variant_id, s.warehouse_id, printf('%.17g', s.average_cost) FROM "
                        "variant_stock_items s JOIN item_variants v ON v.id = s.variant_id")) {
      auto f = split(row);
      out[{std::stoll(f[0]), std::stoll(f[1]), std::stoll(f[2])}] = std::stod(f[3]);
    }
    return out;
  }

  // Every exit (a document's, one by hand whatever cost its form proposed, a reversal of an entry)
  // and the counts' losses leave at the cost the model holds for their row; then the model takes
  // in what the step's entries and transfers set, and every row must carry the model's cost. An
  // entry validated by the stock commands (an entry by hand, the reversal of an exit) replaces its
  // row's cost by its positive one; a transfer's arrival is an entry at the source row's cost; an
  // exit, a cancellation's return and a count leave the cost as it was.
  void check_exit_costs(std::vector<std::string>& faults) {
    for (const std::string& row : sql_rows(
             app_, fmt::format("SELECT m.id, m.movement_type, COALESCE(m.source_type, ''), m.warehouse_id, l.item_id, "
                               "COALESCE(l.variant_id, 0), printf('%.17g', l.unit_cost) FROM stock_movements m JOIN "
                               "stock_movement_lines l ON l.movement_id = m.id WHERE m.status = 'validated' AND "
                               "m.id NOT IN ({}) ORDER BY m.id, l.id",
                               seen_list(seen_cost_movements_)))) {
      auto f = split(row);
      const int64_t id = std::stoll(f[0]);
      const std::string &type = f[1], &source = f[2];
      const StockKey key{std::stoll(f[4]), std::stoll(f[5]), std::stoll(f[3])};
      const double unit_cost = std::stod(f[6]);
      double& cost = cost_model_[key];
      const bool leaves = outbound(type);
      if (leaves && std::fabs(unit_cost - cost) > 1e-9) {
        faults.push_back(fmt::format("{} movement {} ({}) of product {} variant {} in warehouse {} at {}: its row's "
                                     "average cost is {}",
                                     type, id, source.empty() ? "by hand" : source, std::get<0>(key), std::get<1>(key),
                                     std::get<2>(key), unit_cost, cost));
      }
      // An entry validated by the stock commands sets its positive cost.
      if (source.empty() && !leaves && type != "inventory_positive" && unit_cost > 0) {
        cost = unit_cost;
      }
      if (seen_cost_movements_.empty() || seen_cost_movements_.back() != id) seen_cost_movements_.push_back(id);
    }
    for (const std::string& row : sql_rows(
             app_, fmt::format("SELECT t.id, l.item_id, t.source_warehouse_id, t.destination_warehouse_id FROM "
                               "stock_transfers t JOIN stock_transfer_lines l ON l.transfer_id = t.id WHERE "
                               "t.status = 'validated' AND t.id NOT IN ({}) ORDER BY t.id, l.id",
                               seen_list(seen_cost_transfers_)))) {
      auto f = split(row);
      const int64_t id = std::stoll(f[0]), item = std::stoll(f[1]);
      const double source_cost = cost_model_[{item, 0, std::stoll(f[2])}];
      if (source_cost > 0) cost_model_[{item, 0, std::stoll(f[3])}] = source_cost;
      if (seen_cost_transfers_.empty() || seen_cost_transfers_.back() != id) seen_cost_transfers_.push_back(id);
    }
    for (const auto& [key, cost] : stock_costs()) {
      const double want = cost_model_.contains(key) ? cost_model_.at(key) : 0.0;
      if (std::fabs(cost - want) > 1e-9) {
        faults.push_back(fmt::format("stock row of product {} variant {} in warehouse {} at an average cost of {}, {} "
                                     "by the model",
                                     std::get<0>(key), std::get<1>(key), std::get<2>(key), cost, want));
      }
    }
  }

  // An invoice takes its number when it is issued: a draft holds a draft reference (or the number
  // it had when it was issued before), the series has no gap, and each invoice issued comes after
  // every invoice issued before it.
  void check_invoice_numbers(std::vector<std::string>& faults) {
    for (const std::string& row :
         sql_rows(app_, "SELECT id, number, status FROM documents WHERE doc_type = 'invoice' ORDER BY id")) {
      auto f = split(row);
      const int64_t id = std::stoll(f[0]);
      if (issued_.contains(id)) continue;
      if (f[2] == "draft") {
        if (!f[1].starts_with("BROU-")) {
          faults.push_back(fmt::format("draft invoice {} holds the number {} before its issue", id, f[1]));
        }
        continue;
      }
      if (!last_issued_.empty() && f[1] <= last_issued_) {
        faults.push_back(fmt::format("invoice {} issued as {} after {}", id, f[1], last_issued_));
      }
      last_issued_ = std::max(last_issued_, f[1]);
      issued_.insert(id);
    }
    const std::vector<std::string> numbers = sql_rows(
        app_, "SELECT number FROM documents WHERE doc_type = 'invoice' AND number NOT LIKE 'BROU-%' ORDER BY number");
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (numbers[i] != fmt::format("FAC{:06}", i + 1)) {
        faults.push_back(fmt::format("invoice numbers [{}] are not the series from FAC000001", fmt::join(numbers, " ")));
        break;
      }
    }
  }

  // ---- payroll: pay at the edges of the IRG rule, and a hire in the month

  std::pair<std::string, Json> payroll_step() {
    struct Pay {
      double base, fixed;
      const char* hired;
    };
    // Taxable pay (gross less 9 %) of 30,000.01, 30,009.99, 30,010.01, 34,990 and 35,000; a plain
    // salary; hires of the 1st and the 10th with fixed allowances.
    const std::vector<Pay> pays = {{32967.04, 0, "2024-03-01"}, {32978.01, 0, "2024-03-01"},
                                   {32978.03, 0, "2024-03-01"}, {38450.55, 0, "2024-03-01"},
                                   {38461.54, 0, "2024-03-01"}, {36000, 2461.54, "2024-03-01"},
                                   {40000, 0, "2024-03-01"},    {62000, 3100, "2026-12-10"},
                                   {50000, 5000, "2026-12-01"}};
    // The first payroll of a sequence hires one employee of each kind, later ones one more.
    std::vector<Pay> hires = pays;
    if (hired_ > 0) hires = {pays[pick(pays.size())]};
    std::string what;
    for (const Pay& pay : hires) {
      Json input = employee_input(fmt::format("Salarié {}", ++hired_), pay.base);
      input["fixedAllowances"] = pay.fixed;
      input["hireDate"] = pay.hired;
      auto [created_what, created] = call("create_employee", {{"input", input}});
      if (!created.contains("ok")) return {created_what, created};
      what += created_what + " ; ";
    }
    expected_ = Expectation{std::nullopt, "a payroll of the month"};
    auto [run_what, run] = call("calculate_payroll", {{"period", "2026-12"}, {"adjustments", Json::array()}});
    return {what + run_what, run};
  }

  // The published monthly rule with the seed's settings: the scale on the taxable pay brought
  // down to the ten dinars, nothing up to 30,000, the abatement of 40 % of the tax held between
  // 1,000 and 1,500, the smoothing below 35,000.
  static double legal_monthly_irg(double taxable) {
    const double tens = std::floor(taxable / 10) * 10;
    if (tens <= 30000) return 0;
    const std::array<std::pair<double, double>, 6> scale = {
        {{20000, 0}, {40000, 23}, {80000, 27}, {160000, 30}, {320000, 33}, {1e300, 35}}};
    double tax = 0, from = 0;
    for (const auto& [to, rate] : scale) {
      if (tens > from) tax += (std::min(tens, to) - from) * rate / 100;
      from = to;
    }
    double irg = std::max(tax - std::clamp(tax * 0.4, 1000.0, 1500.0), 0.0);
    if (tens < 35000) irg = irg * 137 / 51 - 27925.0 / 8;
    return round2(std::max(irg, 0.0));
  }

  void check_payslips(std::vector<std::string>& faults) {
    for (const std::string& row : sql_rows(
             app_, "SELECT e.id, printf('%.17g', e.base_salary), printf('%.17g', e.fixed_allowances), e.hire_date, "
                   "p.period, printf('%.17g', p.gross_salary), printf('%.17g', p.cnas_employee), "
                   "printf('%.17g', p.irg) FROM payslips p JOIN employees e ON e.id = p.employee_id")) {
      auto f = split(row);
      const double monthly = std::stod(f[1]) + std::stod(f[2]);
      const std::string& hired = f[3];
      const std::string& period = f[4];
      const std::chrono::year_month_day_last last{
          std::chrono::year{std::stoi(period.substr(0, 4))},
          std::chrono::month_day_last{std::chrono::month{static_cast<unsigned>(std::stoi(period.substr(5, 2)))}}};
      const int of = static_cast<int>(static_cast<unsigned>(last.day()));
      const int days = hired.substr(0, 7) == period ? of - std::stoi(hired.substr(8, 2)) + 1 : of;
      const double gross = round2(days < of ? monthly * days / of : monthly);
      const double cnas = round2(9 * gross / 100);
      const double irg = legal_monthly_irg(round2(gross - cnas));
      const std::string want = fmt::format("{:.2f}|{:.2f}|{:.2f}", gross, cnas, irg);
      const std::string have =
          fmt::format("{:.2f}|{:.2f}|{:.2f}", std::stod(f[5]), std::stod(f[6]), std::stod(f[7]));
      if (have != want) {
        faults.push_back(fmt::format("payslip of employee {} ({} a month, hired {}) for {}: gross|CNAS|IRG {} where "
                                     "the rule gives {}",
                                     f[0], monthly, hired, period, have, want));
      }
    }
  }

  void check_numbers(std::vector<std::string>& faults) {
    for (const char* sql : {"SELECT number FROM documents GROUP BY number HAVING COUNT(*) > 1",
                            "SELECT number FROM delivery_notes GROUP BY number HAVING COUNT(*) > 1",
                            "SELECT sale_number FROM pos_sales GROUP BY sale_number HAVING COUNT(*) > 1"}) {
      for (const std::string& n : sql_rows(app_, sql)) faults.push_back("number used twice: " + n);
    }
  }

  static std::vector<std::string> split(const std::string& row) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1) {
      out.push_back(row.substr(start, bar - start));
    }
    out.push_back(row.substr(start));
    return out;
  }
  static std::string seen_list(const std::vector<int64_t>& ids) {
    return ids.empty() ? std::string("-1") : fmt::format("{}", fmt::join(ids, ","));
  }

  // The shop's days: the sequence starts on 16/12/2026 and a step may move to the next day.
  ClockAt clock_{2026, 12, 16};
  int clock_day_ = 0;
  std::string today_ = "2026-12-16";
  FreshApp fresh_;
  TestApp& app_ = fresh_.app;
  std::mt19937_64 rng_;
  std::vector<int64_t> warehouses_;  // the default one first
  int64_t bank_ = 0, till_account_ = 0, cashier_ = 0, session_ = 0;
  // Each session's opening cash plus the cash moved in by hand, less the cash taken out.
  std::map<int64_t, double> till_model_;
  std::optional<double> pending_cash_;
  std::optional<double> pending_dinars_;
  // What each payment of an invoice in euros was to post in dinars, by payment id.
  std::map<int64_t, double> payment_dinars_;
  std::vector<int64_t> closed_sessions_;
  std::map<int64_t, std::string> entry_dates_;
  std::map<StockKey, double> model_;
  // The average cost of each stock row, as the entries and transfers set it.
  std::map<StockKey, double> cost_model_;
  std::vector<int64_t> seen_cost_movements_, seen_cost_transfers_;
  // The invoices seen issued, and the greatest number issued so far.
  std::set<int64_t> issued_;
  std::string last_issued_;
  int hired_ = 0;
  std::map<std::pair<int64_t, int64_t>, double> baseline_;
  std::vector<int64_t> seen_movements_, seen_transfers_, seen_invoices_;
  // What the model took for each invoice, by product, variant and warehouse.
  std::map<int64_t, std::map<StockKey, double>> invoice_exits_;
  Footprint before_last_call_;
  std::optional<Expectation> expected_;
  std::string expectation_fault_;
  bool last_ok_ = false;
  // The lots of the lot steps, by product, warehouse and lot number, and what the step predicts.
  using LotKey = std::tuple<int64_t, int64_t, std::string>;
  static constexpr int64_t kLotItem = 2;
  std::map<LotKey, double> lots_model_;
  std::vector<int64_t> seen_lot_movements_, seen_lot_transfers_;
  std::optional<Expected> lot_expected_;
  std::string last_error_;
  bool refused_unchanged_ = true;
};

// Runs the steps on a new shop and answers the first failure, if any.
std::optional<Failure> run_steps(const std::vector<Step>& steps, bool trace = false) {
  Shop shop;
  Failure failure;
  for (size_t i = 0; i <= steps.size(); ++i) {
    failure.done.push_back(shop.run(i < steps.size() ? steps[i] : Step{Shop::kCloseTill, 0}));
    if (trace) std::printf("  %zu. %s\n", i + 1, failure.done.back().c_str());
    const std::vector<std::string> faults = shop.check();
    if (!faults.empty()) {
      failure.step = i;
      failure.message = fmt::format("{}", fmt::join(faults, "\n  "));
      return failure;
    }
  }
  return std::nullopt;
}

std::vector<Step> sequence(uint64_t seed, size_t length) {
  std::mt19937_64 rng(seed);
  std::vector<Step> steps(length);
  for (Step& s : steps) s = {static_cast<int>(rng() % Shop::kKinds), rng()};
  return steps;
}

// Drops chunks of the failing steps, halving their size, while the shorter sequence still fails;
// bounded so that a failure is reported in seconds.
std::vector<Step> shrink(std::vector<Step> steps, size_t fail_at) {
  // A fault found by the closing of the till after the last step keeps every step.
  steps.resize(std::min(fail_at + 1, steps.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (size_t chunk = std::max<size_t>(steps.size() / 2, 1); chunk >= 1; chunk /= 2) {
    for (size_t start = 0; start + 1 < steps.size();) {
      if (std::chrono::steady_clock::now() > deadline) return steps;
      std::vector<Step> shorter(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(start));
      const size_t end = std::min(start + chunk, steps.size());
      shorter.insert(shorter.end(), steps.begin() + static_cast<std::ptrdiff_t>(end), steps.end());
      if (auto f = run_steps(shorter)) {
        shorter.resize(std::min(f->step + 1, shorter.size()));
        steps = std::move(shorter);
      } else {
        start += chunk;
      }
    }
    if (chunk == 1) break;
  }
  return steps;
}

void run_sequences(uint64_t salt) {
  const uint64_t seed = announced_seed("books model", "ORVANTA_BOOKS_SEED", "its first sequence", salt << 40);
  const bool replay = std::getenv("ORVANTA_BOOKS_SEED") != nullptr;
  const uint64_t runs = env_number("ORVANTA_BOOKS_RUNS", replay ? 1 : 6);
  const size_t length = env_number("ORVANTA_BOOKS_STEPS", 60);
  const auto started = std::chrono::steady_clock::now();
  for (uint64_t run = 0; run < runs; ++run) {
    const uint64_t run_seed = seed + run;
    const std::vector<Step> steps = sequence(run_seed, length);
    const std::optional<Failure> failure = run_steps(steps, std::getenv("ORVANTA_BOOKS_TRACE") != nullptr);
    if (!failure) continue;
    // ORVANTA_BOOKS_SHRINK=0 reports the sequence as it failed, at once.
    const std::vector<Step> short_steps =
        env_number("ORVANTA_BOOKS_SHRINK", 1) != 0 ? shrink(steps, failure->step) : steps;
    const std::optional<Failure> again = run_steps(short_steps);
    const Failure& shown = again ? *again : *failure;
    std::string trace;
    for (size_t i = 0; i < shown.done.size(); ++i) {
      trace += fmt::format("\n  {}. [kind {}, seed {}] {}", i + 1, short_steps.size() > i ? short_steps[i].kind : -1,
                           short_steps.size() > i ? short_steps[i].seed : 0, shown.done[i]);
    }
    ADD_FAILURE() << "sequence of seed " << run_seed << " (ORVANTA_BOOKS_SEED=" << run_seed
                  << " replays it) fails after step " << failure->step + 1 << ", shrunk to " << shown.done.size()
                  << " steps:" << trace << "\nfaults:\n  " << shown.message;
    return;
  }
  std::printf("%llu sequences of %zu steps in %.1f s\n", static_cast<unsigned long long>(runs), length,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// Three tests so that CTest runs them side by side; each draws its own sequences.
TEST(BooksModel, RandomSequencesKeepTheBooksTheStockAndTheDocumentsInAgreementA) { run_sequences(1); }
TEST(BooksModel, RandomSequencesKeepTheBooksTheStockAndTheDocumentsInAgreementB) { run_sequences(2); }
TEST(BooksModel, RandomSequencesKeepTheBooksTheStockAndTheDocumentsInAgreementC) { run_sequences(3); }

}  // namespace
}  // namespace orv::test
