import { useEffect, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { CloudUpload, X } from "lucide-react";
import { list_sync_queue, sync_now, type SyncStatus } from "../commands/marketplace";
import type { StatusTone } from "../lib/status";
import { forget_local_session, SYNC_QUEUE_MS } from "./layout_state";
import {
  counts_line,
  last_sync_line,
  queue_entry_view,
  run_failure,
  run_summary,
  sync_badge_count,
  sync_button_title,
  sync_counts,
  visible_last_error,
} from "./sync_view";
import { marketplace_keys } from "../lib/keys/marketplace";
import { item_keys } from "../lib/keys/items";

interface SyncControlProps {
  has_session: boolean;
  status: SyncStatus | undefined;
  show(text: string, tone?: StatusTone): void;
  clear_message(): void;
}

function SyncPanel({ status, running, onRun, onClose }: { status: SyncStatus | undefined; running: boolean; onRun(): void; onClose(): void }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const queue = useQuery({ queryKey: marketplace_keys.sync_queue, queryFn: list_sync_queue, retry: false, refetchInterval: SYNC_QUEUE_MS });
  const counts = sync_counts(status);
  const last_error = visible_last_error(status);
  const entries = queue.data ?? [];
  return (
    <div className="sync-panel" role="dialog" aria-label={t("syncPanel.title")}>
      <div className="sync-panel-header">
        <div>
          <div className="sync-panel-title">{t("syncPanel.title")}</div>
          <div className="sync-panel-counts">{counts_line(counts, t)}</div>
        </div>
        <button type="button" className="button button-icon" title={t("common.close")} aria-label={t("common.close")} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="sync-counters">
        <div className="sync-counter">
          <span className="sync-counter-value">{counts.pending}</span>
          <span>{t("syncPanel.pending")}</span>
        </div>
        <div className="sync-counter">
          <span className="sync-counter-value">{counts.failed}</span>
          <span>{t("syncPanel.failed")}</span>
        </div>
        <div className="sync-counter">
          <span className="sync-counter-value">{counts.conflicts}</span>
          <span>{t("syncPanel.conflicts")}</span>
        </div>
      </div>
      <div className="sync-last">{last_sync_line(status, t, i18n.language)}</div>
      {last_error ? <div className="sync-last-error" role="alert">{`${t("syncPanel.lastError")}: ${last_error}`}</div> : null}
      <ul className="sync-queue" aria-label={t("syncPanel.title")}>
        {entries.length === 0 ? (
          <li className="sync-queue-empty">{t("syncPanel.emptyQueue")}</li>
        ) : (
          entries.map((entry) => {
            const view = queue_entry_view(entry, t, i18n.language);
            return (
              <li key={entry.id} className="sync-entry">
                <div className="sync-entry-head">
                  <span className="sync-entry-title">{view.title}</span>
                  <span className={`sync-entry-state state-${view.tone}`}>{view.state}</span>
                </div>
                <div className="sync-entry-detail">{view.detail}</div>
                <div className="sync-entry-detail">{view.attempts}</div>
                {view.error ? <div className="sync-entry-error">{view.error}</div> : null}
              </li>
            );
          })
        )}
      </ul>
      <div className="sync-panel-actions">
        <button type="button" className="button button-primary" disabled={running} onClick={onRun}>
          {running ? t("syncPanel.syncing") : t("syncPanel.syncNow")}
        </button>
        {typeof status?.local_conflicts === "number" && status.local_conflicts > 0 ? (
          <button type="button" className="button button-ghost" onClick={() => navigate("/sync-conflicts")}>
            {t("syncPanel.viewConflicts")}
          </button>
        ) : null}
      </div>
    </div>
  );
}

// The header's sync button, its counter and its drop-down panel, and the runs started from it.
export function SyncControl({ has_session, status, show, clear_message }: SyncControlProps) {
  const { t } = useTranslation();
  const query_client = useQueryClient();
  const [open, set_open] = useState(false);
  const [running, set_running] = useState(false);
  // Set before the first await, so a second click during a run finds it at once.
  const run_guard = useRef(false);
  const frame = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const on_press = (event: PointerEvent) => {
      if (frame.current && !frame.current.contains(event.target as Node)) set_open(false);
    };
    const on_key = (event: KeyboardEvent) => {
      if (event.key === "Escape") set_open(false);
    };
    document.addEventListener("pointerdown", on_press);
    document.addEventListener("keydown", on_key);
    return () => {
      document.removeEventListener("pointerdown", on_press);
      document.removeEventListener("keydown", on_key);
    };
  }, [open]);

  const run = async () => {
    if (run_guard.current) return;
    run_guard.current = true;
    set_running(true);
    clear_message();
    try {
      const report = await sync_now();
      for (const key of [marketplace_keys.sync_status, marketplace_keys.sync_queue, item_keys.all]) {
        void query_client.invalidateQueries({ queryKey: key });
      }
      show(run_summary(report), "success");
    } catch (failure) {
      const outcome = run_failure(failure);
      if (outcome.session_ended) forget_local_session();
      show(outcome.text, "error");
    } finally {
      run_guard.current = false;
      set_running(false);
    }
  };

  const badge = sync_badge_count(status);
  const title = sync_button_title(has_session, status, t);
  return (
    <div className="sync-control" ref={frame}>
      <button
        type="button"
        className="button button-icon sync-button"
        title={title}
        aria-label={title}
        aria-expanded={open}
        disabled={!has_session}
        onClick={() => set_open(!open)}
      >
        <CloudUpload size={18} className={running ? "pulse" : undefined} aria-hidden="true" />
        {has_session && badge > 0 ? <span className="sync-badge">{badge}</span> : null}
      </button>
      {open && has_session ? <SyncPanel status={status} running={running} onRun={() => void run()} onClose={() => set_open(false)} /> : null}
    </div>
  );
}
