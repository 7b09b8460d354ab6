#include "marketplace/account/seller_sync_data.h"

#include <array>
#include <limits>
#include <optional>
#include <vector>
#include <string_view>

#include <fmt/format.h>

#include "db/db_state.h"
#include "schema/outbox_triggers.h"
#include "marketplace/account/link_store.h"
#include "marketplace/outbox/kept_deletion.h"
#include "marketplace/sync_run_lock.h"

namespace orv {
namespace {

constexpr std::string_view kOwnerKey = "cursor_seller_id";

// A table whose rows belong to the seller they were made under, and which of them do.
struct SellerRows {
  std::string_view table;
  std::string_view columns;  // comma-separated, no spaces
  std::string_view which;    // the rows of the seller in place
  std::string_view entity_type;
  std::string_view local_id;
  std::string_view restorable;  // rows put back only when this holds
  std::string_view order = "rowid";  // the order they are set aside in
};

// Table and column names are fixed texts of this file, never values from outside.
constexpr std::array<SellerRows, 5> kSellerRows{{
    {"sync_queue",
     "id,entity_type,local_id,operation,updated_at,status,last_error,sync_id,created_at,attempts,last_attempt_at,"
     "next_attempt_at",
     "status IN ('pending','failed','conflict')", "entity_type", "local_id", "1"},
    {"sync_conflicts", "id,entity_type,local_id,local_json,server_json,status,created_at,resolved_at",
     "status='open'", "entity_type", "local_id", "1"},
    {"remote_mappings", "entity_type,local_id,remote_id,updated_at", "1", "entity_type", "local_id", "1"},
    {"client_remote_identities", "source,remote_id,client_id,identity_key,created_at,updated_at", "1", "'client'",
     "client_id", "EXISTS (SELECT 1 FROM clients c WHERE c.id=json_extract(row_json,'$.client_id'))"},
    // A push whose echo the seller's log still owes: another seller's runs, whose log holds nothing
    // of it, must not end that wait.
    {"sync_sent_ids", "sync_id,entity_type,local_id,sent_at,queue_id,awaiting_echo,echo_pulled,deleted_remote_id",
     "awaiting_echo=1 OR deleted_remote_id IS NOT NULL", "entity_type", "local_id", "1", "sync_id"},
}};

// The pull positions of the seller in place, with the value a seller starts from ("" leaves an
// absent key absent).
struct CursorKey {
  std::string_view key;
  std::string_view start;
  bool always = false;  // written even when absent
};
constexpr std::array<CursorKey, 3> kCursorKeys{{
    {"last_server_id", "0", true},
    {"last_applied_server_id", "0", false},
    {"part_catalog_version", "", false},
}};

std::string json_pairs(std::string_view columns) {
  std::string out;
  size_t start = 0;
  while (start <= columns.size()) {
    size_t end = columns.find(',', start);
    if (end == std::string_view::npos) end = columns.size();
    const std::string_view c = columns.substr(start, end - start);
    if (!out.empty()) out += ",";
    out += fmt::format("'{0}',{0}", c);
    start = end + 1;
  }
  return out;
}

std::string json_reads(std::string_view columns) {
  std::string out;
  size_t start = 0;
  while (start <= columns.size()) {
    size_t end = columns.find(',', start);
    if (end == std::string_view::npos) end = columns.size();
    if (!out.empty()) out += ",";
    out += fmt::format("json_extract(row_json,'$.{}')", columns.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Result<std::string> owner_in_place(db::Connection& conn) {
  return TRY(get_sync_state(conn, kOwnerKey)).value_or("");
}

// The server identifiers a client holds in its own row (`remote_id`, `identity_key`) go aside with
// its links, in the form they are stored: under another seller it is a plain local client, whose
// keys must not stand in the way of that seller's records (the same buyer, the same server id).
constexpr std::string_view kSetClientKeysAside =
    "INSERT INTO sync_seller_aside(seller_id, source, entity_type, local_id, row_json) SELECT ?1, 'clients', "
    "'client', id, json_object('remote_id', remote_id, 'identity_key', identity_key) FROM clients WHERE is_system=0 "
    "AND (remote_id IS NOT NULL OR identity_key IS NOT NULL) ORDER BY id";
constexpr std::string_view kClearClientKeys =
    "UPDATE clients SET remote_id=NULL, identity_key=NULL WHERE is_system=0 AND (remote_id IS NOT NULL OR "
    "identity_key IS NOT NULL)";
// A key that another client holds meanwhile stays with that one.
constexpr std::string_view kPutBackClientKeys =
    "UPDATE clients SET remote_id=COALESCE(remote_id, (SELECT json_extract(a.row_json,'$.remote_id') FROM "
    "sync_seller_aside a WHERE a.seller_id=?1 AND a.source='clients' AND a.local_id=clients.id)), "
    "identity_key=COALESCE(identity_key, (SELECT json_extract(a.row_json,'$.identity_key') FROM sync_seller_aside a "
    "WHERE a.seller_id=?1 AND a.source='clients' AND a.local_id=clients.id AND NOT EXISTS (SELECT 1 FROM clients o "
    "WHERE o.identity_key=json_extract(a.row_json,'$.identity_key') AND o.id<>clients.id))) "
    "WHERE id IN (SELECT local_id FROM sync_seller_aside WHERE seller_id=?1 AND source='clients')";

// Records sent before the seller of each sent record was kept belong to the seller in place.
constexpr std::string_view kOwnSentRecords =
    "INSERT OR IGNORE INTO sync_record_sellers(entity_type, local_id, seller_id) SELECT DISTINCT entity_type, "
    "local_id, ?1 FROM sync_sent_ids";

// The seller whose data the file held at its first change of seller (written then): the shop's own. The
// buyers and order invoices that came in from any other seller's account are shown only while that
// seller is signed in; the shop's own records are shown under every seller, as before.
constexpr std::string_view kHomeKey = "home_seller_id";

// Marketplace order invoices of the seller in place that nothing of this shop rests on: no payment,
// no posting, no cancellation, no stock moved, no quote or note turned into them. A posted or paid
// one is part of this shop's books and stays in its lists.
constexpr std::string_view kPickVisitorsInvoices =
    "INSERT INTO temp.seller_aside_invoices(id) SELECT d.id FROM documents d JOIN remote_mappings m ON "
    "m.entity_type='order' AND m.local_id=d.id WHERE d.doc_type='invoice' AND d.stock_applied=0 AND NOT EXISTS "
    "(SELECT 1 FROM payments p WHERE p.document_type='invoice' AND p.document_id=d.id) AND NOT EXISTS (SELECT 1 "
    "FROM journal_entries e WHERE e.source_type='invoice' AND e.source_id=d.id) AND NOT EXISTS (SELECT 1 FROM "
    "document_cancellations c WHERE c.document_id=d.id) AND NOT EXISTS (SELECT 1 FROM documents q WHERE "
    "q.converted_to=d.id) AND NOT EXISTS (SELECT 1 FROM delivery_notes n WHERE n.converted_to=d.id)";

// Clients that came in from the seller's account (they hold its keys and were never sent from
// here) and that no record staying in the lists names.
constexpr std::string_view kPickVisitorsClients =
    "SELECT c.id FROM clients c WHERE c.is_system=0 AND c.archived_at IS NULL AND c.merged_into_id IS NULL AND "
    "(c.remote_id IS NOT NULL OR c.identity_key IS NOT NULL) AND NOT EXISTS (SELECT 1 FROM sync_record_sellers s "
    "WHERE s.entity_type='client' AND s.local_id=c.id) AND NOT EXISTS (SELECT 1 FROM documents d WHERE "
    "d.client_id=c.id AND d.id NOT IN (SELECT id FROM temp.seller_aside_invoices)) AND NOT EXISTS (SELECT 1 FROM "
    "delivery_notes n WHERE n.client_id=c.id) AND NOT EXISTS (SELECT 1 FROM pos_sales s WHERE s.client_id=c.id)";

// An invoice's rows, by the column naming the invoice, in the order they are put back.
struct InvoiceRows {
  std::string_view table;
  std::string_view invoice_column;
};
constexpr std::array<InvoiceRows, 3> kInvoiceRows{{
    {"documents", "id"},
    {"document_lines", "document_id"},
    {"document_issue_parties", "document_id"},
}};
constexpr std::string_view kAsideInvoiceSources = "'documents','document_lines','document_issue_parties'";

struct Column {
  std::string name;
  std::optional<std::string> default_sql;
  // The table and column a reference that empties when its row goes ("" for none).
  std::string parent;
  std::string parent_column;
};

// The columns of one of this file's fixed tables, with their default as the schema spells it.
Result<std::vector<Column>> columns_of(db::Connection& conn, std::string_view table) {
  return conn.query_all(
      fmt::format("SELECT t.name, t.dflt_value, COALESCE(f.\"table\", ''), COALESCE(f.\"to\", '') FROM "
                  "pragma_table_info('{0}') t LEFT JOIN pragma_foreign_key_list('{0}') f ON f.\"from\"=t.name AND "
                  "f.on_delete='SET NULL' ORDER BY t.cid",
                  table),
      [](const db::Row& r) -> Result<Column> {
        return Column{TRY(r.get<std::string>(0)), TRY(r.get<std::optional<std::string>>(1)),
                      TRY(r.get<std::string>(2)), TRY(r.get<std::string>(3))};
      });
}

// The seller in place leaves for another: what came in from its account goes aside with its data.
// The clients stay in their table (archived by this step only, so nothing that names them breaks);
// the invoices' rows are kept whole in `sync_seller_aside` and leave their tables.
Result<void> set_visitors_records_aside(db::Connection& conn, const std::string& seller) {
  TRY(conn.run(kOwnSentRecords, seller));
  TRY(conn.exec("CREATE TEMP TABLE IF NOT EXISTS seller_aside_invoices(id INTEGER PRIMARY KEY)"));
  TRY(conn.run("DELETE FROM temp.seller_aside_invoices"));
  TRY(conn.run(kPickVisitorsInvoices));
  const std::vector<int64_t> clients =
      TRY(conn.query_all(kPickVisitorsClients, [](const db::Row& r) { return r.get<int64_t>(0); }));
  const std::string stamp = TRY(conn.query_value<std::string>("SELECT datetime('now')"));
  TRY(db::run_without_outbox(conn, [&]() -> Result<void> {
    for (const int64_t id : clients) {
      TRY(conn.run("INSERT INTO sync_seller_aside(seller_id, source, entity_type, local_id, row_json) VALUES(?1, "
                   "'archived_clients', 'client', ?2, json_object('archived_at', ?3))",
                   seller, id, stamp));
      TRY(conn.run("UPDATE clients SET archived_at=?1 WHERE id=?2", stamp, id));
    }
    for (const InvoiceRows& t : kInvoiceRows) {
      std::string pairs;
      for (const Column& c : TRY(columns_of(conn, t.table)))
        pairs += fmt::format("{0}'{1}',{1}", pairs.empty() ? "" : ",", c.name);
      TRY(conn.run(fmt::format("INSERT INTO sync_seller_aside(seller_id, source, entity_type, local_id, row_json) "
                               "SELECT ?1, '{0}', 'invoice', {1}, json_object({2}) FROM {0} WHERE {1} IN (SELECT id "
                               "FROM temp.seller_aside_invoices) ORDER BY rowid",
                               t.table, t.invoice_column, pairs),
                   seller));
    }
    for (auto t = kInvoiceRows.rbegin(); t != kInvoiceRows.rend(); ++t)
      TRY(conn.run(fmt::format("DELETE FROM {} WHERE {} IN (SELECT id FROM temp.seller_aside_invoices)", t->table,
                               t->invoice_column)));
    return {};
  }));
  TRY(conn.run("DELETE FROM temp.seller_aside_invoices"));
  return {};
}

// The set-aside invoices of seller ?1 that are in their table again: the same id and number, so a
// row that took either meanwhile is never given another invoice's lines.
constexpr std::string_view kBroughtBack =
    "SELECT d.id FROM documents d JOIN sync_seller_aside a ON a.seller_id=?1 AND a.source='documents' AND "
    "a.local_id=d.id AND d.number=json_extract(a.row_json,'$.number')";

// What came in from the seller's account is in the lists again. An invoice whose number another
// document took meanwhile stays aside (it is tried again at the seller's next sign-in); a client
// archived since by something else stays archived.
Result<void> bring_back_visitors_records(db::Connection& conn, const std::string& seller) {
  TRY(db::run_without_outbox(conn, [&]() -> Result<void> {
    TRY(conn.run("UPDATE clients SET archived_at=NULL WHERE id IN (SELECT a.local_id FROM sync_seller_aside a WHERE "
                 "a.seller_id=?1 AND a.source='archived_clients' AND json_extract(a.row_json,'$.archived_at')="
                 "clients.archived_at)",
                 seller));
    for (const InvoiceRows& t : kInvoiceRows) {
      std::string names, values;
      for (const Column& c : TRY(columns_of(conn, t.table))) {
        names += fmt::format("{}{}", names.empty() ? "" : ",", c.name);
        // A product or document named by the row and gone meanwhile is no longer named, as its
        // deletion would have left the row.
        const std::string stored = fmt::format("json_extract(row_json,'$.{}')", c.name);
        const std::string value =
            c.parent.empty() ? stored
                             : fmt::format("(SELECT p.{0} FROM {1} p WHERE p.{0}={2})", c.parent_column, c.parent, stored);
        values += fmt::format("{0}CASE WHEN json_type(row_json,'$.{1}') IS NULL THEN {2} ELSE {3} END",
                              values.empty() ? "" : ",", c.name, c.default_sql.value_or("NULL"), value);
      }
      const bool invoice_row = t.table == kInvoiceRows[0].table;
      TRY(conn.run(fmt::format("INSERT {0}INTO {1}({2}) SELECT {3} FROM sync_seller_aside WHERE seller_id=?1 AND "
                               "source='{1}'{4} ORDER BY id",
                               invoice_row ? "OR IGNORE " : "", t.table, names, values,
                               invoice_row ? " AND EXISTS (SELECT 1 FROM clients c WHERE "
                                             "c.id=json_extract(row_json,'$.client_id'))"
                                           : fmt::format(" AND local_id IN ({})", kBroughtBack)),
                   seller));
    }
    return {};
  }));
  TRY(conn.run(fmt::format("DELETE FROM sync_seller_aside WHERE seller_id=?1 AND (source='archived_clients' OR "
                           "(source IN ({}) AND local_id IN ({})))",
                           kAsideInvoiceSources, kBroughtBack),
               seller));
  return {};
}

// Every row of the seller in place goes aside under `seller`.
Result<void> set_aside(db::Connection& conn, const std::string& seller) {
  TRY(conn.run(kOwnSentRecords, seller));
  TRY(conn.run(kSetClientKeysAside, seller));
  TRY(db::run_without_outbox(conn, [&]() -> Result<void> {
    TRY(conn.run(kClearClientKeys));
    return {};
  }));
  for (const SellerRows& t : kSellerRows) {
    TRY(conn.run(fmt::format("INSERT INTO sync_seller_aside(seller_id, source, entity_type, local_id, row_json) "
                             "SELECT ?1, '{0}', {1}, {2}, json_object({3}) FROM {0} WHERE {4} ORDER BY {5}",
                             t.table, t.entity_type, t.local_id, json_pairs(t.columns), t.which, t.order),
                 seller));
    TRY(conn.run(fmt::format("DELETE FROM {} WHERE {}", t.table, t.which)));
  }
  for (const CursorKey& k : kCursorKeys) {
    const auto value = TRY(get_sync_state(conn, k.key));
    if (!value) continue;
    TRY(conn.run(
        "INSERT INTO sync_seller_aside(seller_id, source, row_json) VALUES(?1, 'sync_state', json_object('key', ?2, "
        "'value', ?3))",
        seller, k.key, *value));
  }
  return {};
}

// A conflict whose client or product no longer exists is settled by that deletion ("local"), as
// one open when the record was deleted, and the deletion is kept over the server's version as the
// user's "local" would.
Result<void> settle_conflicts_of_deleted_records(db::Connection& conn) {
  struct Gone {
    std::string entity_type;
    int64_t local_id;
    bool linked;
  };
  const std::vector<Gone> gone = TRY(conn.query_all(
      "SELECT DISTINCT k.entity_type, k.local_id, EXISTS(SELECT 1 FROM remote_mappings m WHERE "
      "m.entity_type=k.entity_type AND m.local_id=k.local_id) FROM sync_conflicts k WHERE k.status='open' AND ("
      "(k.entity_type='item' AND NOT EXISTS (SELECT 1 FROM items i WHERE i.id=k.local_id)) OR "
      "(k.entity_type='client' AND NOT EXISTS (SELECT 1 FROM clients c WHERE c.id=k.local_id)))",
      [](const db::Row& r) -> Result<Gone> {
        return Gone{TRY(r.get<std::string>(0)), TRY(r.get<int64_t>(1)), TRY(r.get<int64_t>(2)) != 0};
      }));
  for (const Gone& g : gone) {
    TRY(keep_deletion_over_server_version(conn, g.entity_type, g.local_id, g.linked));
    TRY(conn.run("UPDATE sync_conflicts SET status='local', resolved_at=datetime('now') WHERE status='open' AND "
                 "entity_type=?1 AND local_id=?2",
                 g.entity_type, g.local_id));
  }
  return {};
}

Result<void> start_cursors(db::Connection& conn) {
  for (const CursorKey& k : kCursorKeys) {
    if (k.always || TRY(get_sync_state(conn, k.key))) TRY(set_sync_state(conn, k.key, k.start));
  }
  return {};
}

// What was set aside under `seller` is in place again; a conflict whose record was deleted
// meanwhile is settled by that deletion, as a deletion made with the conflict in view would.
Result<void> put_back(db::Connection& conn, const std::string& seller) {
  for (const SellerRows& t : kSellerRows) {
    TRY(conn.run(fmt::format("INSERT INTO {0}({1}) SELECT {2} FROM sync_seller_aside WHERE seller_id=?1 AND "
                             "source='{0}' AND ({3}) ORDER BY id",
                             t.table, t.columns, json_reads(t.columns), t.restorable),
                 seller));
  }
  const auto cursors = TRY(conn.query_all(
      "SELECT json_extract(row_json,'$.key'), json_extract(row_json,'$.value') FROM sync_seller_aside "
      "WHERE seller_id=?1 AND source='sync_state' ORDER BY id",
      [](const db::Row& r) -> Result<std::pair<std::string, std::string>> {
        return std::pair{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1))};
      },
      seller));
  for (const auto& [key, value] : cursors) TRY(set_sync_state(conn, key, value));
  TRY(db::run_without_outbox(conn, [&]() -> Result<void> {
    TRY(conn.run(kPutBackClientKeys, seller));
    return {};
  }));
  TRY(conn.run(fmt::format("DELETE FROM sync_seller_aside WHERE seller_id=?1 AND source NOT IN ({})",
                           kAsideInvoiceSources),
               seller));
  return settle_conflicts_of_deleted_records(conn);
}

Result<void> switch_seller(db::Connection& conn, const std::string& owner, const std::string& seller) {
  const auto home_stored = TRY(get_sync_state(conn, kHomeKey));
  const std::string home = home_stored.value_or(owner);
  if (!home_stored) TRY(set_sync_state(conn, kHomeKey, home));
  TRY(hand_entries_to_their_sellers(conn));
  if (owner != home) TRY(set_visitors_records_aside(conn, owner));
  TRY(set_aside(conn, owner));
  TRY(start_cursors(conn));
  if (seller != home) TRY(bring_back_visitors_records(conn, seller));
  TRY(put_back(conn, seller));
  return set_sync_state(conn, kOwnerKey, seller);
}

}  // namespace

Result<bool> records_of_other_sellers(db::Connection& conn) {
  const std::string owner = TRY(owner_in_place(conn));
  return TRY(conn.query_value<int64_t>("SELECT EXISTS(SELECT 1 FROM sync_seller_aside) OR EXISTS(SELECT 1 FROM "
                                       "sync_record_sellers WHERE seller_id<>?1)",
                                       owner)) != 0;
}

Result<void> hand_entries_to_their_sellers(db::Connection& conn, int64_t after, int64_t last) {
  const std::string owner = TRY(owner_in_place(conn));
  const SellerRows& q = kSellerRows[0];
  // The seller a waiting entry's record belongs to, when it is not the one in place: the seller its
  // links or entries are set aside for (an invoice made from a marketplace order by its order's
  // link), else the seller it was first sent under (a quote and the invoice it became are one
  // record).
  constexpr std::string_view kOtherSeller =
      "COALESCE((SELECT a.seller_id FROM sync_seller_aside a WHERE a.entity_type IN (q.entity_type, CASE WHEN "
      "q.entity_type='invoice' THEN 'order' END) AND a.local_id=q.local_id AND a.seller_id<>?1 ORDER BY a.id LIMIT "
      "1), (SELECT s.seller_id FROM sync_record_sellers s WHERE s.entity_type IN (q.entity_type, CASE q.entity_type "
      "WHEN 'invoice' THEN 'quote' WHEN 'quote' THEN 'invoice' END) AND s.local_id=q.local_id AND s.seller_id<>?1 "
      "LIMIT 1))";
  TRY(conn.run(fmt::format("INSERT INTO sync_seller_aside(seller_id, source, entity_type, local_id, row_json) "
                           "SELECT seller, 'sync_queue', entity_type, local_id, json_object({1}) FROM (SELECT q.*, "
                           "{0} AS seller FROM sync_queue q WHERE q.id > ?2 AND q.id <= ?3 AND q.{2}) WHERE seller "
                           "IS NOT NULL ORDER BY id",
                           kOtherSeller, json_pairs(q.columns), q.which),
               owner, after, last));
  TRY(conn.run(fmt::format("DELETE FROM sync_queue WHERE id IN (SELECT q.id FROM sync_queue q WHERE q.id > ?2 AND "
                           "q.id <= ?3 AND q.{} AND {} IS NOT NULL)",
                           q.which, kOtherSeller),
               owner, after, last));
  return {};
}

Result<void> hand_entries_to_their_sellers(db::Connection& conn) {
  if (!TRY(records_of_other_sellers(conn))) return {};
  return hand_entries_to_their_sellers(conn, 0, std::numeric_limits<int64_t>::max());
}

Result<void> take_sync_data_of_seller(DbState& db, const std::optional<std::string>& previous_seller_id,
                                      int64_t seller_id) {
  const std::string seller = std::to_string(seller_id);
  std::string owner;
  {
    auto conn = TRY(db.lock());
    owner = TRY(owner_in_place(*conn));
  }
  if (owner.empty() && previous_seller_id) owner = *previous_seller_id;
  if (owner == seller) return set_sync_state(db, kOwnerKey, seller);

  // A run in progress would settle and pull into the data being set aside.
  auto held = TRY(sync_run_lock().acquire());
  auto conn = TRY(db.lock());
  auto tx = TRY_PREFIX("Changement de compte vendeur", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  if (owner.empty()) {
    // Nobody is known to own the data in place: the new seller takes it, from the log's start.
    TRY_PREFIX("Changement de compte vendeur", start_cursors(*conn));
    TRY_PREFIX("Changement de compte vendeur", set_sync_state(*conn, kOwnerKey, seller));
  } else {
    TRY_PREFIX("Changement de compte vendeur", switch_seller(*conn, owner, seller));
  }
  TRY_PREFIX("Changement de compte vendeur", tx.commit());
  return {};
}

}  // namespace orv
