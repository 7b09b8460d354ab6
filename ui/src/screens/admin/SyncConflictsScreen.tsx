// The open synchronisation conflicts, both versions side by side, each closed by one of three
// resolutions after its confirmation.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { useTranslation } from "react-i18next";
import { RefreshCw } from "lucide-react";
import { list_sync_conflicts, resolve_sync_conflict, type ConflictResolution, type SyncConflict } from "../../commands/sync_conflicts";
import { Badge } from "../../components/Badge";
import { confirm_action } from "../../lib/dialogs";
import { dash_if_missing, print_version } from "./conflicts_logic";
import "./admin.css";
import { FailureBox } from "./Failure";
import { marketplace_keys } from "../../lib/keys/marketplace";

const RESOLUTIONS: { resolution: ConflictResolution; label: string; question: string }[] = [
  { resolution: "local", label: "syncConflicts.keepLocal", question: "syncConflicts.confirmLocal" },
  { resolution: "server", label: "syncConflicts.useServer", question: "syncConflicts.confirmServer" },
  { resolution: "merged", label: "syncConflicts.merge", question: "syncConflicts.confirmMerge" },
];

export function SyncConflictsScreen() {
  const { t } = useTranslation();
  const query_client = useQueryClient();
  const conflicts = useQuery({ queryKey: marketplace_keys.sync_conflicts, queryFn: list_sync_conflicts, retry: false });
  const resolve = use_command_mutation({
    mutationFn: ({ id, resolution }: { id: number; resolution: ConflictResolution }) => resolve_sync_conflict(Number(id), resolution),
    onSuccess: () =>
      Promise.all([
        query_client.invalidateQueries({ queryKey: marketplace_keys.sync_conflicts }),
        query_client.invalidateQueries({ queryKey: marketplace_keys.sync_status }),
      ]),
  });

  async function ask_and_resolve(conflict: SyncConflict, resolution: ConflictResolution, question: string) {
    if (!(await confirm_action(t(question)))) return;
    resolve.mutate({ id: conflict.id, resolution });
  }

  const list = conflicts.data ?? [];
  return (
    <div className="admin-screen">
      <header className="admin-header">
        <div>
          <p className="admin-kicker">{t("syncConflicts.label")}</p>
          <h1>{t("syncConflicts.title")}</h1>
          <p>{t("syncConflicts.subtitle")}</p>
        </div>
        <button type="button" className="button button-ghost" disabled={conflicts.isFetching} onClick={() => void conflicts.refetch()}>
          <RefreshCw aria-hidden="true" size={16} className={conflicts.isFetching ? "admin-spin" : undefined} /> {t("common.refreshData")}
        </button>
      </header>
      <FailureBox failure={conflicts.error} />
      {conflicts.isSuccess && list.length === 0 ? <p className="admin-muted">{t("syncConflicts.empty")}</p> : null}
      {list.map((conflict) => (
        <article key={conflict.id} className="admin-card" aria-label={t("syncConflicts.cardTitle", { type: dash_if_missing(conflict.entityType), id: dash_if_missing(conflict.localId) })}>
          <div className="admin-header">
            <div>
              <h2>{t("syncConflicts.cardTitle", { type: dash_if_missing(conflict.entityType), id: dash_if_missing(conflict.localId) })}</h2>
              <p className="admin-muted">{t("syncConflicts.createdAt", { date: dash_if_missing(conflict.createdAt) })}</p>
            </div>
            <Badge variant="warning">{t("syncConflicts.open")}</Badge>
          </div>
          <div className="admin-versions">
            <div>
              <h3>{t("syncConflicts.localVersion")}</h3>
              <pre aria-label={t("syncConflicts.localVersion")}>{print_version(conflict.local)}</pre>
            </div>
            <div>
              <h3>{t("syncConflicts.serverVersion")}</h3>
              <pre aria-label={t("syncConflicts.serverVersion")}>{print_version(conflict.server)}</pre>
            </div>
          </div>
          <div className="admin-actions">
            {RESOLUTIONS.map((choice) => (
              <button
                key={choice.resolution}
                type="button"
                className={`button ${choice.resolution === "merged" ? "button-primary" : "button-ghost"}`}
                disabled={resolve.isPending}
                onClick={() => void ask_and_resolve(conflict, choice.resolution, choice.question)}
              >
                {t(choice.label)}
              </button>
            ))}
          </div>
          <FailureBox failure={resolve.error} />
        </article>
      ))}
    </div>
  );
}
