// The demo-data card and the data-health card: the read-only diagnosis, then the two guarded
// rewrites (the client repair behind a safety copy, the client purge behind a typed word).
import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { use_command_mutation } from "../../lib/pending";
import { format_date_time } from "../../lib/format";
import { AlertTriangle, CheckCircle2 } from "lucide-react";
import {
  get_last_data_health_check,
  purge_all_clients,
  repair_client_sync_incident,
  repair_search_indexes,
  repair_values_of_another_kind,
  run_data_health_check,
  seed_demo_data,
  type ClientPurgeReport,
  type ClientRepairReport,
  type DataHealthReport,
  type SearchIndexRepairReport,
  type ValueRepairReport,
} from "../../commands/maintenance";
import { confirm_action, prompt_text } from "../../lib/dialogs";
import { error_display_text } from "../../lib/invoke";
import { WorkProgressLine } from "../../components/WorkProgressLine";
import { FailureBox } from "./Failure";
import { can_purge, can_repair, database_healthy, grouped, purge_confirmed, shown_health, waiting_syncs } from "./settings_logic";
import { mark_stale } from "./stale";
import { maintenance_keys } from "../../lib/keys/maintenance";
import { client_keys } from "../../lib/keys/parties";
import { item_keys } from "../../lib/keys/items";
import { document_keys } from "../../lib/keys/documents";
import { dashboard_keys } from "../../lib/keys/dashboard";
import { pos_keys } from "../../lib/keys/pos";
import { stock_keys } from "../../lib/keys/stock";

// Both under "data-health", which the other cards mark stale after a change: the kept diagnosis is
// read again, and the one run in this session, once asked, runs again.

export function DemoCard() {
  const query_client = useQueryClient();
  const [message, set_message] = useState<{ text: string; failed: boolean } | null>(null);
  const seed = use_command_mutation({
    mutationFn: seed_demo_data,
    onSuccess: (text) => {
      set_message({ text, failed: false });
      // The health card's figures on the same screen count what was just created.
      void mark_stale(query_client, client_keys.all, item_keys.all, document_keys.invoices, document_keys.quotes, dashboard_keys.stats, maintenance_keys.health);
    },
    onError: (failure) => set_message({ text: error_display_text(failure), failed: true }),
  });
  return (
    <section className="admin-card" aria-labelledby="settings-demo-title">
      <h2 id="settings-demo-title">Données de démonstration</h2>
      <p className="admin-muted">Créez des clients, articles, factures et devis pour découvrir l’application.</p>
      <div className="admin-actions">
        <button
          type="button"
          className="button button-ghost"
          disabled={seed.isPending}
          onClick={async () => {
            if (!(await confirm_action("Charger les données de démonstration ? Cette action est disponible uniquement dans une base vide."))) return;
            set_message(null);
            seed.mutate();
          }}
        >
          {seed.isPending ? "Chargement..." : "Charger les données"}
        </button>
      </div>
      {message ? (
        <div className={message.failed ? "admin-error" : "admin-success"} role={message.failed ? "alert" : "status"}>
          {message.text}
        </div>
      ) : null}
    </section>
  );
}

const FIGURES: { label: string; value(report: DataHealthReport): number }[] = [
  { label: "Clients", value: (r) => r.clientsTotal },
  { label: "Clients actifs", value: (r) => r.clientsActive },
  { label: "Clients archivés/fusionnés", value: (r) => r.clientsArchived },
  { label: "Fusions auto clients (30 jours)", value: (r) => r.clientAutoMergesLast30Days },
  { label: "Fusions auto clients (total)", value: (r) => r.clientAutoMergesTotal },
  { label: "Clients réparables", value: (r) => r.restorableMergedClients },
  { label: "Documents incohérents", value: (r) => r.inconsistentDocuments },
  { label: "Documents liés à un client archivé", value: (r) => r.documentsWithArchivedClient },
  { label: "Conflits d’identité", value: (r) => r.remoteIdentityConflicts },
  { label: "Synchronisations en attente", value: waiting_syncs },
];

function ReportLines({ title, lines }: { title: string; lines: [string, string][] }) {
  return (
    <div className="admin-report" role="region" aria-label={title}>
      <h3>{title}</h3>
      <ul>
        {lines.map(([label, value]) => (
          <li key={label}>
            {label}
            {value}
          </li>
        ))}
      </ul>
    </div>
  );
}

function RepairReport({ report }: { report: ClientRepairReport }) {
  const lines: [string, string][] = [
    ["Clients réparables : ", grouped(report.restorableClients)],
    ["Clients restaurés : ", grouped(report.restoredClients)],
    ["Identités rétablies : ", grouped(report.identityKeysAssigned)],
    ["Documents réaffectés : ", grouped(report.documentsReassigned)],
    ["Documents financiers corrigés : ", grouped(report.financialDocumentsRepaired)],
    ["Documents ambigus : ", grouped(report.ambiguousDocuments)],
    ["Clients restant archivés : ", grouped(report.remainingArchivedClients)],
  ];
  if (report.backupPath) lines.push(["Sauvegarde créée : ", report.backupPath]);
  return <ReportLines title={report.preview ? "Prévisualisation" : "Rapport de réparation"} lines={lines} />;
}

function PurgeReport({ report }: { report: ClientPurgeReport }) {
  return (
    <ReportLines
      title="Rapport de suppression des clients"
      lines={[
        ["Clients supprimés : ", grouped(report.clientsDeleted)],
        ["Clients visibles restants : ", grouped(report.visibleClientsAfter)],
        ["Documents conservés : ", grouped(report.documentsPreserved)],
        ["Ventes POS conservées : ", grouped(report.posSalesPreserved)],
        ["Mappings supprimés : ", grouped(report.clientMappingsDeleted)],
        ["Conflits clients supprimés : ", grouped(report.clientConflictsDeleted)],
        ["Commandes marketplace anonymisées : ", grouped(report.marketplaceOrdersAnonymized)],
        ["Diagnostics de synchronisation effacés : ", grouped(report.syncDiagnosticsCleared)],
        ["Sauvegarde créée : ", report.backupPath],
      ]}
    />
  );
}

export function HealthCard() {
  const query_client = useQueryClient();
  const { t, i18n } = useTranslation();
  // The diagnosis reads the whole database (seconds on a large shop, and every read asked after it
  // waits): it runs when the user asks. The core keeps its last result with its time, which the
  // card shows from its opening on, after a restart too. Once asked, a change made from this screen
  // (repair, purge, demo data) runs it again.
  const [asked, set_asked] = useState(false);
  const kept = useQuery({
    queryKey: maintenance_keys.health_kept,
    queryFn: get_last_data_health_check,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    retry: false,
  });
  const health = useQuery({
    queryKey: maintenance_keys.health_run,
    queryFn: async () => {
      const asked_at = Date.now();
      const report = await run_data_health_check();
      void query_client.invalidateQueries({ queryKey: maintenance_keys.health_kept });
      return { report, asked_at };
    },
    enabled: asked || query_client.getQueryData(maintenance_keys.health_run) !== undefined,
    staleTime: Infinity,
    gcTime: Infinity,
    refetchOnMount: false,
    refetchOnWindowFocus: false,
  });
  const shown = shown_health(health.data?.report, health.data?.asked_at ?? 0, health.dataUpdatedAt, kept.data);
  const checked_at = shown ? format_date_time(new Date(shown.at).toISOString(), i18n.language) : null;
  const [repair_report, set_repair_report] = useState<ClientRepairReport | null>(null);
  const [purge_report, set_purge_report] = useState<ClientPurgeReport | null>(null);
  const preview = use_command_mutation({
    mutationFn: () => repair_client_sync_incident(true),
    onSuccess: (report) => set_repair_report(report),
  });
  const repair = use_command_mutation({
    mutationFn: () => repair_client_sync_incident(false),
    onSuccess: (report) => {
      set_repair_report(report);
      void mark_stale(query_client, maintenance_keys.health, client_keys.all, document_keys.invoices, dashboard_keys.stats);
    },
  });
  const purge = use_command_mutation({
    mutationFn: purge_all_clients,
    onSuccess: (report) => {
      set_purge_report(report);
      set_repair_report(null);
      void mark_stale(query_client, maintenance_keys.health, client_keys.all, document_keys.invoices, document_keys.quotes, pos_keys.sales, dashboard_keys.stats);
    },
  });
  const [search_report, set_search_report] = useState<SearchIndexRepairReport | null>(null);
  const search_repair = use_command_mutation({
    mutationFn: repair_search_indexes,
    onSuccess: (made) => {
      set_search_report(made);
      void mark_stale(query_client, maintenance_keys.health);
    },
  });
  const [value_report, set_value_report] = useState<ValueRepairReport | null>(null);
  const value_repair = use_command_mutation({
    mutationFn: repair_values_of_another_kind,
    onSuccess: (made) => {
      set_value_report(made);
      void mark_stale(query_client, maintenance_keys.health, client_keys.all, item_keys.all, stock_keys.levels, document_keys.invoices, dashboard_keys.stats);
    },
  });
  const report = shown?.report;
  const failure = [
    health.error,
    kept.error,
    preview.error,
    repair.error,
    purge.error,
    search_repair.error,
    value_repair.error,
  ].find((error) => error != null);
  const healthy = database_healthy(report);

  return (
    <section id="settings-health" className="admin-card" aria-labelledby="settings-health-title">
      <h2 id="settings-health-title">Santé des données</h2>
      <p className="admin-muted">
        Diagnostic sans modification, puis réparation contrôlée de l’incident de fusion des clients de la version 1.0.6.
      </p>
      {report ? (
        <>
          <div className="admin-status">
            {healthy ? (
              <CheckCircle2 aria-label="ok" className="admin-status-ok" size={18} />
            ) : (
              <AlertTriangle aria-label="attention" className="admin-status-bad" size={18} />
            )}
            <span>
              {"SQLite : "}
              {report.quickCheck}
              {" · Clés étrangères : "}
              {report.foreignKeyViolations < 0 ? "—" : report.foreignKeyViolations}
            </span>
            <span className="admin-muted">
              {"Schéma "}
              {report.schemaVersion}
            </span>
          </div>
          <dl className="admin-figures">
            {FIGURES.map((figure) => (
              <div key={figure.label}>
                <dt>{figure.label}</dt>
                <dd>{grouped(figure.value(report))}</dd>
              </div>
            ))}
          </dl>
          {report.identityCountersOverLimit > 0 ? (
            <div className="admin-warning" role="alert" data-testid="identity-counters">
              <strong>Compteurs d’identifiants épuisés</strong>
              <div>
                {report.identityCountersOverLimit === 1
                  ? "Une table ne peut presque plus recevoir de nouvelles fiches : restaurez une sauvegarde saine."
                  : `${report.identityCountersOverLimit} tables ne peuvent presque plus recevoir de nouvelles fiches : restaurez une sauvegarde saine.`}
              </div>
            </div>
          ) : null}
          {[
            { testId: "altered-tables", key: "alteredTables", names: report.alteredTables, join: ", " },
            { testId: "values-of-another-kind", key: "valuesOfAnotherKind", names: report.valuesOfAnotherKind, join: " ; " },
            { testId: "search-indexes-out-of-step", key: "searchIndexes", names: report.searchIndexesOutOfStep, join: ", " },
          ].map(({ testId, key, names, join }) =>
            names?.length ? (
              <div key={testId} className="admin-warning" role="alert" data-testid={testId}>
                <strong>{t(`settings.backup.${key}Title`)}</strong>
                <div>{t(`settings.backup.${key}Text`, { names: names.join(join) })}</div>
              </div>
            ) : null,
          )}
          {report.repairRecommended ? (
            <div className="admin-warning" role="status">
              <strong>Réparation recommandée</strong>
              <div>Une sauvegarde de sécurité sera créée automatiquement. La fusion par nom reste désactivée.</div>
            </div>
          ) : null}
        </>
      ) : health.isFetching ? (
        <p className="admin-muted">Diagnostic en cours…</p>
      ) : kept.isPending ? (
        <p className="admin-muted">{t("common.loading")}</p>
      ) : health.isError || kept.isError ? (
        <p className="admin-muted">Diagnostic indisponible.</p>
      ) : (
        <p className="admin-muted" data-testid="health-never">{t("settings.health.never")}</p>
      )}
      {checked_at ? (
        <p className="admin-muted" data-testid="health-checked-at">
          {health.isFetching ? t("settings.health.running") : t("settings.health.last", { at: checked_at })}
        </p>
      ) : null}
      <WorkProgressLine work="health_check" active={health.isFetching} />
      <WorkProgressLine work="search_repair" active={search_repair.isPending} />
      <div className="admin-actions">
        <button
          type="button"
          className="button button-ghost"
          disabled={health.isFetching}
          onClick={() => {
            if (asked || health.data !== undefined) void health.refetch();
            else set_asked(true);
          }}
        >
          {t("settings.health.run")}
        </button>
        <button type="button" className="button button-ghost" disabled={preview.isPending} onClick={() => preview.mutate()}>
          Prévisualiser la réparation
        </button>
        <button
          type="button"
          className="button button-primary"
          disabled={!can_repair(report) || repair.isPending}
          onClick={async () => {
            const count = grouped(report?.restorableMergedClients ?? 0);
            const question = `Restaurer ${count} clients à partir de leurs identifiants distants ? Une sauvegarde sera créée avant toute modification.`;
            if (await confirm_action(question)) repair.mutate();
          }}
        >
          Réparer après sauvegarde
        </button>
        {report?.searchIndexesOutOfStep?.length ? (
          <button
            type="button"
            className="button button-primary"
            disabled={search_repair.isPending}
            onClick={() => {
              set_search_report(null);
              search_repair.mutate();
            }}
          >
            Refaire les index de recherche
          </button>
        ) : null}
        {report?.valuesOfAnotherKind?.length ? (
          <button
            type="button"
            className="button button-primary"
            disabled={value_repair.isPending}
            onClick={async () => {
              const question =
                "Corriger les valeurs d’un autre type ? Un nombre écrit en texte devient ce nombre, une autre valeur devient vide ou 0. Une sauvegarde sera créée avant toute modification.";
              if (!(await confirm_action(question))) return;
              set_value_report(null);
              value_repair.mutate();
            }}
          >
            Corriger les valeurs
          </button>
        ) : null}
        <button
          type="button"
          className="button button-destructive"
          disabled={!can_purge(report) || purge.isPending}
          onClick={async () => {
            const typed = await prompt_text(
              "Cette action supprime toutes les fiches clients visibles. Les factures et ventes seront conservées sous une fiche historique invisible. Tapez SUPPRIMER pour confirmer.",
            );
            if (purge_confirmed(typed)) purge.mutate();
          }}
        >
          Supprimer tous les clients
        </button>
      </div>
      <FailureBox failure={failure} />
      {search_report ? (
        <div className="admin-success" role="status" data-testid="search-repair-done">
          {search_report.rebuilt.length
            ? `Index de recherche refaits : ${search_report.rebuilt.join(", ")}.`
            : "Les index de recherche suivaient déjà leurs tables."}
        </div>
      ) : null}
      {value_report ? (
        <ReportLines
          title="Valeurs corrigées"
          lines={[
            ...value_report.corrected.map((line): [string, string] => [line, ""]),
            ["Sauvegarde créée : ", value_report.backupPath],
          ]}
        />
      ) : null}
      {repair_report ? <RepairReport report={repair_report} /> : null}
      {purge_report ? <PurgeReport report={purge_report} /> : null}
    </section>
  );
}
