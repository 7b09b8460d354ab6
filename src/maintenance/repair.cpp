/*
 * Undoes the effects of a client merge in one protected run. repair_client_sync_incident is the
 * way in: it checks the permission, counts what can be restored, and either answers a preview or
 * passes repair_client_links_tx to run_protected. That body brings clients back first, then their
 * identity columns, then re-links documents through find_target, and last rebuilds invoice lines
 * from the stored marketplace orders. The steps share one ClientRepairReport, and the order
 * counts: the search for a document's client sees only clients that are neither archived nor
 * merged.
 */
#include "maintenance/repair.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db_state.h"
#include "maintenance/health.h"

namespace orv {
namespace {

// Identity columns from the client mapping "source:id": each kept when it holds a value. An
// identity key is unique among all clients: one that another client already holds (the web
// client the local one was merged into, typically) stays with that client, and this one keeps the
// key it had. Taking it would make the unique index refuse the whole repair at every attempt.
// A key held by another client is looked up through the unique index of identity keys, whose
// conditions the look-up repeats (without them SQLite scans every client for each client: about
// four minutes of held base for 20,000 clients); a blank key, outside that index, by a scan.
constexpr std::string_view kRestoreIdentities = R"sql(
UPDATE clients SET
  identity_key = CASE WHEN (trim(m.remote_id) <> '' AND EXISTS (
                             SELECT 1 FROM clients o
                             WHERE o.identity_key = m.remote_id AND o.identity_key IS NOT NULL
                               AND trim(o.identity_key) <> '' AND o.id <> clients.id))
                        OR (trim(m.remote_id) = '' AND EXISTS (
                             SELECT 1 FROM clients o WHERE o.id <> clients.id AND o.identity_key = m.remote_id))
                      THEN clients.identity_key ELSE m.remote_id END,
  remote_source = CASE WHEN clients.remote_source IS NOT NULL AND clients.remote_source <> '' THEN clients.remote_source
                       WHEN instr(m.remote_id, ':') > 0 THEN substr(m.remote_id, 1, instr(m.remote_id, ':') - 1)
                       ELSE clients.remote_source END,
  remote_id = CASE WHEN clients.remote_id IS NOT NULL AND clients.remote_id <> '' THEN clients.remote_id
                   WHEN instr(m.remote_id, ':') > 0 THEN substr(m.remote_id, instr(m.remote_id, ':') + 1)
                   ELSE clients.remote_id END
FROM (SELECT local_id, remote_id FROM remote_mappings WHERE entity_type='client') AS m
WHERE m.local_id = clients.id
)sql";

// A document joined to the marketplace order it came from. The optional texts keep SQL NULL apart
// from an empty value, which find_target needs to choose its look-up.
struct MarketplaceDocument {
  int64_t id = 0;
  int64_t client_id = 0;
  std::optional<std::string> customer_remote_id, customer_json, shipping_address_json;
};

// id is the local document and order_id the marketplace_orders row; the amounts are the order's,
// not those the document holds now.
struct MarketplaceInvoice {
  int64_t id = 0, order_id = 0;
  double subtotal = 0, tax = 0, shipping = 0, discount = 0, total = 0;
};

// unit_price and total are kept side by side because rebuild_invoice decides per order which of
// them is the line's amount before tax.
struct OrderLine {
  std::optional<std::string> remote_product_id;
  std::string name;
  double quantity = 0, unit_price = 0, tax = 0, total = 0;
};

// The customer object: the JSON text, or a JSON string holding JSON text read once more.
std::optional<Json> customer_object(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed) return std::nullopt;
  if (parsed->is_string()) {
    auto inner = parse_json(parsed->get<std::string>());
    if (!inner) return std::nullopt;
    parsed = std::move(inner);
  }
  // Only one level of quoting is undone: an array, a number or a text still quoted after that
  // counts as no customer at all.
  if (!parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// A missing key, a null and a value that is not a string all give an empty text, so a phone stored
// as a JSON number counts as absent.
std::string trimmed_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(text::trim(it->get_ref<const std::string&>()));
}

// Looks for the client a document belongs to, surest evidence first: the mapping of the remote
// customer, then an email and phone that point to exactly one active client. An empty optional
// means undecided, which is not an error; the caller then leaves the document where it is.
Result<std::optional<int64_t>> find_target(db::Connection& conn, const MarketplaceDocument& d) {
  if (d.customer_remote_id) {
    auto mapped = TRY_PREFIX(
        "Résolution du client distant",
        conn.query_optional(
            "SELECT local_id FROM remote_mappings WHERE entity_type='client' AND remote_id=?1",
            [](const db::Row& r) { return r.get<int64_t>(0); }, fmt::format("marketplace:{}", *d.customer_remote_id)));
    if (mapped) return mapped;
  }
  // The shipping address replaces the customer only when the latter is no readable object; a
  // customer object without an email is not completed from the address.
  std::optional<Json> customer = customer_object(d.customer_json);
  if (!customer) customer = customer_object(d.shipping_address_json);
  if (!customer) return std::optional<int64_t>{};
  const std::string email = trimmed_text(*customer, "email");
  std::string digits;
  for (char c : trimmed_text(*customer, "phone"))
    if (c >= '0' && c <= '9') digits += c;
  // Both are required. With no digits the LIKE pattern below would be a bare '%', which matches
  // any phone, and the email alone would decide.
  if (email.empty() || digits.empty()) return std::optional<int64_t>{};
  // The stored phone only has to end with the order's digits, which allows for a country prefix:
  // "612345678" finds "+33 612 345 678", compared as "33612345678". LIMIT 2 is enough to tell a
  // single match from several.
  auto ids = TRY_PREFIX("Recherche du client d'une commande",
                        conn.query_all(
                            "SELECT id FROM clients WHERE archived_at IS NULL AND merged_into_id IS NULL "
                            "AND lower(trim(COALESCE(email,''))) = lower(trim(?1)) "
                            "AND replace(replace(replace(replace(COALESCE(phone,''),' ',''),'+',''),'-',''),'(','') "
                            "LIKE '%' || ?2 ORDER BY id LIMIT 2",
                            [](const db::Row& r) { return r.get<int64_t>(0); }, email, digits));
  // No match and two matches are treated alike: a document is never given to the first of several
  // candidates.
  if (ids.size() != 1) return std::optional<int64_t>{};
  return std::optional<int64_t>(ids[0]);
}

Result<void> relink_documents(db::Connection& conn, ClientRepairReport& report) {
  auto docs = TRY_PREFIX(
      "Lecture des documents marketplace",
      conn.query_all("SELECT d.id, d.client_id, mo.customer_remote_id, mo.customer_json, mo.shipping_address_json "
                     "FROM documents d JOIN remote_mappings m ON m.entity_type='order' AND m.local_id=d.id "
                     "JOIN marketplace_orders mo ON mo.remote_id=m.remote_id ORDER BY d.id",
                     [](const db::Row& r) -> Result<MarketplaceDocument> {
                       return MarketplaceDocument{
                           TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1)), TRY(r.get<std::optional<std::string>>(2)),
                           TRY(r.get<std::optional<std::string>>(3)), TRY(r.get<std::optional<std::string>>(4))};
                     }));
  for (const MarketplaceDocument& d : docs) {
    const std::optional<int64_t> target = TRY(find_target(conn, d));
    if (target) {
      // Already on the right client: neither updated_at nor the count changes, so a second run
      // reports 0 for these documents.
      if (*target == d.client_id) continue;
      if (auto r = conn.run("UPDATE documents SET client_id=?1,updated_at=datetime('now') WHERE id=?2", *target, d.id);
          !r) {
        return fail_fmt("Réaffectation du document {} : {}", d.id, r.error());
      }
      ++report.documents_reassigned;
      continue;
    }
    // With no target, the document is reported as ambiguous only if its present client is still
    // archived or merged. One on an active client needs nothing, and one whose client cannot be
    // read is not counted.
    auto archived = conn.query_value<bool>(
        "SELECT archived_at IS NOT NULL OR merged_into_id IS NOT NULL FROM clients WHERE id=?1", d.client_id);
    if (archived && *archived) ++report.ambiguous_documents;
  }
  return {};
}

// Replaces a document's lines with those of its order, but only when the order's lines add up to
// its own subtotal. False means the document was left untouched.
Result<bool> rebuild_invoice(db::Connection& conn, const MarketplaceInvoice& inv) {
  auto lines =
      TRY_PREFIX("Lecture des lignes marketplace",
                 conn.query_all(
                     "SELECT remote_product_id, name, quantity, unit_price, tax, total FROM marketplace_order_lines "
                     "WHERE marketplace_order_id=?1 ORDER BY id",
                     [](const db::Row& r) -> Result<OrderLine> {
                       return OrderLine{TRY(r.get<std::optional<std::string>>(0)),
                                        TRY(r.get<std::string>(1)),
                                        TRY(r.get<double>(2)),
                                        TRY(r.get<double>(3)),
                                        TRY(r.get<double>(4)),
                                        TRY(r.get<double>(5))};
                     },
                     inv.order_id));
  if (lines.empty()) return false;
  // Three sums over the lines: totals, unit prices, and taxes with negative ones taken as 0.
  double st = 0, su = 0, sp = 0;
  for (const OrderLine& l : lines) {
    st += l.total;
    su += l.unit_price;
    sp += std::max(l.tax, 0.0);
  }
  // Orders differ in which column holds the amount before tax, so the sums decide, within one
  // cent. For a subtotal of 30, a single line with unit_price 30 and total 36 fails on totals and
  // matches on unit prices, so 30 becomes its amount. When both match, totals win.
  const bool by_totals = std::abs(st - inv.subtotal) <= 0.01;
  if (!by_totals && std::abs(su - inv.subtotal) > 0.01) return false;
  // Line taxes are used only if they add up to the order's tax; otherwise that tax is shared out
  // below.
  const bool by_line_tax = std::abs(sp - inv.tax) <= 0.01;
  const std::string rebuild_step = fmt::format("Reconstruction des lignes du document {}", inv.id);
  // Deletes only once every reason to return false has been ruled out, so a refused order keeps
  // its document's existing lines.
  TRY_PREFIX(rebuild_step, conn.run("DELETE FROM document_lines WHERE document_id=?1", inv.id));
  int64_t position = 0;
  for (const OrderLine& l : lines) {
    // Stored as computed: these amounts are the marketplace's, not ours to round.
    const double ht = by_totals ? l.total : l.unit_price;
    // The shared tax follows each line's part of the subtotal: with tax 20 on a subtotal of 100, a
    // line of 25 gets 20 * 25 / 100 = 5. A subtotal of 0 or less gives no tax instead of a
    // division by zero.
    const double tax =
        by_line_tax ? std::max(l.tax, 0.0) : (inv.subtotal > 0 ? std::max(inv.tax, 0.0) * ht / inv.subtotal : 0.0);
    // The floor keeps the division by quantity below defined: a line of 5 with quantity 0 is
    // stored as 0.01 at 500, and its total stays 5.
    const double quantity = std::max(l.quantity, 0.01);
    std::optional<int64_t> item;
    // A product without a mapping leaves item empty; the line is still written, with its name as
    // designation.
    if (l.remote_product_id) {
      item = TRY_PREFIX("Résolution de l'article distant",
                        conn.query_optional(
                            "SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id=?1",
                            [](const db::Row& r) { return r.get<int64_t>(0); }, *l.remote_product_id));
    }
    // Unit price and rate are worked back from the line's amounts: ht 40, tax 8 and quantity 2
    // give a unit price of 20, a rate of 20 and a total of 48 with tax. A line at 0 gets rate 0,
    // again to avoid dividing by it.
    TRY_PREFIX(rebuild_step,
               conn.run("INSERT INTO document_lines (document_id, position, item_id, designation, quantity, "
                        "unit_price_ht, tax_rate, line_total_ht, line_total_ttc) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                        inv.id, position++, item, l.name, quantity, ht / quantity, ht > 0 ? tax * 100 / ht : 0.0, ht,
                        ht + tax));
  }
  // The totals come from the order and not from the new lines, because shipping and discount have
  // no line of their own.
  TRY_PREFIX(fmt::format("Correction des montants du document {}", inv.id),
             conn.run("UPDATE documents SET subtotal_ht=?1,tax_total=?2,shipping_total=?3,discount_total=?4,"
                      "total_ttc=?5,updated_at=datetime('now') WHERE id=?6",
                      inv.subtotal, inv.tax, inv.shipping, inv.discount, inv.total, inv.id));
  return true;
}

// Takes only documents of type 'invoice', unlike relink_documents, which handles every document
// tied to an order. Only invoices really rebuilt are counted; one refused by the sums is passed
// over without an error.
Result<void> rebuild_invoices(db::Connection& conn, ClientRepairReport& report) {
  auto invoices = TRY_PREFIX(
      "Lecture des montants marketplace",
      conn.query_all("SELECT d.id, mo.id, mo.subtotal, mo.tax, mo.shipping, mo.discount, mo.total "
                     "FROM documents d JOIN remote_mappings m ON m.entity_type='order' AND m.local_id=d.id "
                     "JOIN marketplace_orders mo ON mo.remote_id=m.remote_id WHERE d.doc_type='invoice' ORDER BY d.id",
                     [](const db::Row& r) -> Result<MarketplaceInvoice> {
                       return MarketplaceInvoice{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1)), TRY(r.get<double>(2)),
                                                 TRY(r.get<double>(3)),  TRY(r.get<double>(4)),  TRY(r.get<double>(5)),
                                                 TRY(r.get<double>(6))};
                     }));
  for (const MarketplaceInvoice& inv : invoices) {
    if (TRY(rebuild_invoice(conn, inv))) ++report.financial_documents_repaired;
  }
  return {};
}

}  // namespace

// A failure in any step returns with the outbox still suspended and the earlier steps written, so
// it has to be rolled back by the caller's transaction. restorable is only carried into the
// report; the number really restored is counted here.
Result<ClientRepairReport> repair_client_links_tx(db::Connection& conn, const std::string& backup_path,
                                                  int64_t restorable) {
  ClientRepairReport r;
  r.backup_path = backup_path;
  r.restorable_clients = restorable;
  TRY_PREFIX("Suspension de l'outbox",
             conn.run("UPDATE sync_runtime SET value='1',updated_at=datetime('now') WHERE key='suppress_outbox'"));
  // Only clients that still have a mapping come back. This must precede relink_documents, whose
  // search by email and phone skips archived and merged clients.
  r.restored_clients = TRY_PREFIX(
      "Restauration des clients",
      conn.run(
          "UPDATE clients SET archived_at=NULL,merged_into_id=NULL,updated_at=datetime('now') "
          "WHERE (archived_at IS NOT NULL OR merged_into_id IS NOT NULL) AND EXISTS (SELECT 1 FROM remote_mappings "
          "m WHERE m.entity_type='client' AND m.local_id=clients.id)"));
  // Counts the clients the statement updates, including those whose key the CASE leaves as it was.
  r.identity_keys_assigned = TRY_PREFIX("Rétablissement des identités clients", conn.run(kRestoreIdentities));
  TRY(relink_documents(conn, r));
  TRY(rebuild_invoices(conn, r));
  TRY_PREFIX("Réactivation de l'outbox",
             conn.run("UPDATE sync_runtime SET value='0',updated_at=datetime('now') WHERE key='suppress_outbox'"));
  // What is left are mainly clients without a mapping, which the restoration above does not touch.
  r.remaining_archived_clients = TRY(query_count(conn, kCountArchivedClients));
  return r;
}

// Previewing asks for the lighter permission and returns before run_protected, so it takes no
// safety copy and writes nothing. The connection is held from the first count to the end, and the
// restorable count passed to the body comes from that same hold.
Result<ClientRepairReport> repair_client_sync_incident(DbState& db, bool preview) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, preview ? "data_health.view" : "data_health.repair"));
  constexpr std::string_view unhealthy = kUnhealthyBeforeRepair;
  // On a damaged file the count may read a damaged page: the preview still reports what it can
  // (-1 for what it cannot read) and the repair answers that the database must be sound.
  auto counted = query_count(*conn, kCountRestorableClients);
  bool damaged = false;
  if (!counted) {
    // Tells a damaged file from any other failure: if SQLite finds the file sound, the error of
    // the count itself is returned, in preview too.
    damaged = TRY(quick_check(*conn)) != "ok";
    if (!damaged) return fail(std::move(counted).error());
    if (!preview) return fail(std::string(unhealthy));
  }
  const int64_t restorable = damaged ? kUnreadableCount : *counted;
  if (preview) {
    ClientRepairReport r;
    r.preview = true;
    r.restorable_clients = restorable;
    r.quick_check = TRY(quick_check(*conn));
    // The check just made replaces the earlier guess: a count that succeeded above does not prove
    // the file sound, and the two counts below depend on this verdict.
    damaged = r.quick_check != "ok";
    r.remaining_archived_clients = TRY(unless_damaged(damaged, query_count(*conn, kCountArchivedClients)));
    r.foreign_key_violations = TRY(unless_damaged(damaged, count_foreign_key_violations(*conn)));
    return r;
  }
  if (restorable == 0) {
    // Nothing to repair may only be what a damaged file lets the count see.
    if (TRY(quick_check(*conn)) != "ok") return fail(std::string(unhealthy));
    return fail("Aucun client fusionné par l'ancienne synchronisation n'a été détecté.");
  }
  ClientRepairReport report;
  const ProtectedRunTexts texts{.repair_code = kClientRepairCode,
                                .unhealthy = unhealthy,
                                .log_step = "Journal de réparation",
                                .begin_step = "Début de la réparation",
                                .commit_step = "Validation de la réparation"};
  // run_protected hands back only the committed run, so the body's report leaves through the
  // captured variable.
  const CommittedRun run = TRY(run_protected(*conn, db.path, texts, [&](const std::string& backup) -> Result<void> {
    report = TRY(repair_client_links_tx(*conn, backup, restorable));
    return {};
  }));
  // Made after the commit and only reported: unlike the purge, a bad result here does not turn the
  // answer into a failure, so the caller must read both members.
  report.quick_check = TRY(quick_check(*conn));
  report.foreign_key_violations = TRY(count_foreign_key_violations(*conn));
  // The repair is already committed, so a report that cannot be turned into JSON is logged as "{}"
  // and the run is still closed.
  std::string json = "{}";
  try {
    json = encode(report).dump();
  } catch (const std::exception&) {
  }
  TRY(complete_run(*conn, run.run_id, report.restored_clients, json, "Finalisation du journal de réparation"));
  return report;
}

}  // namespace orv
