/*
 * Empties the client file without losing sales history: what names a client is first moved onto
 * one system row, then the other clients are deleted. purge_all_clients is the way in; it holds
 * the connection, checks the permission and hands purge_clients_tx to run_protected, which
 * supplies the backup path. One ClientPurgeReport travels through both: the inner function fills
 * in the counts, the outer one adds the checks made once the run is committed, then stores the
 * report as JSON in the run log. The order inside the transaction matters, since rows must leave a
 * client before that client goes.
 */
#include "maintenance/purge.h"

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "db/db_state.h"
#include "maintenance/health.h"

namespace orv {
namespace {

// The NOT EXISTS guard makes a second purge reuse the row of the first instead of adding another.
// is_system=1 keeps the row out of the counts of visible clients.
constexpr std::string_view kCreateHistoryClient = R"sql(
INSERT INTO clients (contact_name, notes, external_key, remote_source, is_system)
SELECT 'Historique client supprimé',
       'Fiche technique invisible utilisée pour préserver les documents après suppression des clients.',
       'system-deleted-client-history', 'system', 1
WHERE NOT EXISTS (SELECT 1 FROM clients WHERE is_system=1 AND external_key='system-deleted-client-history')
)sql";

}  // namespace

// Any failing step returns at once, leaving suppress_outbox at '1' and the earlier writes in
// place, so the caller's transaction has to roll all of it back.
Result<ClientPurgeReport> purge_clients_tx(db::Connection& conn, const std::string& backup_path) {
  ClientPurgeReport r;
  r.backup_path = backup_path;
  // An upsert, because the key may not exist yet; the plain UPDATE that resets it at the end
  // relies on the row being there.
  TRY_PREFIX("Suspension de l'outbox",
             conn.run("INSERT INTO sync_runtime(key,value,updated_at) VALUES('suppress_outbox','1',datetime('now')) "
                      "ON CONFLICT(key) DO UPDATE SET value='1',updated_at=datetime('now')"));
  TRY_PREFIX("Création de la fiche historique système", conn.run(kCreateHistoryClient));
  // Read back by key rather than taken from the insert, which adds nothing when the row already
  // exists.
  const int64_t history =
      TRY_PREFIX("Lecture de la fiche historique système",
                 conn.query_value<int64_t>("SELECT id FROM clients WHERE is_system=1 AND "
                                           "external_key='system-deleted-client-history' ORDER BY id LIMIT 1"));
  // Counted before anything is deleted; the audit entry and the run log reuse this number.
  r.clients_deleted = TRY(query_count(conn, "SELECT COUNT(*) FROM clients WHERE is_system=0"));
  // The condition skips documents already on the history client, so the count is of those moved by
  // this run: with 10 documents, 4 of them moved by an earlier purge, it gives 6.
  r.documents_preserved =
      TRY_PREFIX("Conservation des documents",
                 conn.run("UPDATE documents SET client_id=?1,updated_at=datetime('now') WHERE client_id<>?1", history));
  // The invoices set aside with another seller's sync data name their client too.
  TRY_PREFIX("Conservation des documents",
             conn.run("UPDATE sync_seller_aside SET row_json=json_set(row_json,'$.client_id',?1) WHERE "
                      "source='documents'",
                      history));
  r.delivery_notes_preserved = TRY_PREFIX(
      "Conservation des bons de livraison",
      conn.run("UPDATE delivery_notes SET client_id=?1,updated_at=datetime('now') WHERE client_id<>?1", history));
  r.pos_sales_preserved =
      TRY_PREFIX("Conservation des ventes POS",
                 conn.run("UPDATE pos_sales SET client_id=?1,updated_at=datetime('now') WHERE client_id<>?1", history));
  r.client_mappings_deleted = TRY_PREFIX("Suppression des mappings clients",
                                         conn.run("DELETE FROM remote_mappings WHERE entity_type='client'"));
  TRY_PREFIX("Suppression des identités distantes clients", conn.run("DELETE FROM client_remote_identities"));
  r.client_queue_entries_deleted =
      TRY_PREFIX("Suppression de la file clients", conn.run("DELETE FROM sync_queue WHERE entity_type='client'"));
  r.client_conflicts_deleted =
      TRY_PREFIX("Suppression des conflits clients", conn.run("DELETE FROM sync_conflicts WHERE entity_type='client'"));
  // The WHERE clause leaves out orders already blank, so their updated_at stays put and the count
  // covers only orders that still held customer data.
  r.marketplace_orders_anonymized = TRY_PREFIX(
      "Anonymisation des commandes marketplace",
      conn.run("UPDATE marketplace_orders SET customer_remote_id=NULL,customer_json='{}',billing_address_json='{}',"
               "shipping_address_json='{}',updated_at=datetime('now') "
               "WHERE customer_remote_id IS NOT NULL OR customer_json<>'{}' OR billing_address_json<>'{}' "
               "OR shipping_address_json<>'{}'"));
  r.sync_diagnostics_cleared =
      TRY_PREFIX("Suppression des diagnostics de synchronisation",
                 conn.run("DELETE FROM sync_state WHERE key IN "
                          "('last_sync_pull_response','last_sync_push_response','last_sync_status_response')"));
  TRY_PREFIX("Suppression des fiches clients", conn.run("DELETE FROM clients WHERE id<>?1", history));
  // Second pass over the queue: it clears client entries added since the first one, and they are
  // not in the reported count.
  TRY_PREFIX("Nettoyage final de la file clients", conn.run("DELETE FROM sync_queue WHERE entity_type='client'"));
  TRY_PREFIX("Réactivation de l'outbox",
             conn.run("UPDATE sync_runtime SET value='0',updated_at=datetime('now') WHERE key='suppress_outbox'"));
  TRY_PREFIX("Journal d'audit de la purge",
             conn.run("INSERT INTO audit_events(action,module,object_type,object_id,reference,result) "
                      "VALUES ('purge_all','clients','client',NULL,?1,'success')",
                      fmt::format("{} clients supprimés", r.clients_deleted)));
  return r;
}

Result<ClientPurgeReport> purge_all_clients(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "clients.purge"));
  ClientPurgeReport report;
  const ProtectedRunTexts texts{.repair_code = kClientPurgeCode,
                                .unhealthy = "La base doit être saine avant la suppression globale des clients.",
                                .log_step = "Journal de suppression des clients",
                                .begin_step = "Début de la suppression des clients",
                                .commit_step = "Validation de la suppression des clients"};
  const CommittedRun run = TRY(run_protected(*conn, db.path, texts, [&](const std::string& backup) -> Result<void> {
    report = TRY(purge_clients_tx(*conn, backup));
    return {};
  }));
  // These checks run after the commit, so they judge the stored result and can no longer undo it.
  report.quick_check = TRY(quick_check(*conn));
  report.foreign_key_violations = TRY(count_foreign_key_violations(*conn));
  report.visible_clients_after = TRY(query_count(*conn, "SELECT COUNT(*) FROM clients WHERE is_system=0"));
  std::string json;
  try {
    json = encode(report).dump();
  } catch (const std::exception& e) {
    return fail_fmt("Sérialisation du rapport de suppression : {}", e.what());
  }
  // The run is closed before the verdict below, so its log keeps the failed check results too.
  TRY(complete_run(*conn, run.run_id, report.clients_deleted, json, "Clôture du journal de suppression"));
  if (report.quick_check != "ok" || report.foreign_key_violations != 0) {
    return fail_fmt(
        "La suppression a été appliquée, mais le contrôle final a échoué (SQLite={}, clés étrangères={}). Restaurez "
        "immédiatement {}.",
        report.quick_check, report.foreign_key_violations, run.backup_path);
  }
  return report;
}

}  // namespace orv
