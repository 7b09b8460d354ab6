import { useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Link, useLocation } from "react-router-dom";
import { Download, LogOut, Moon, RefreshCw, Sun } from "lucide-react";
import { StatusLine } from "../components/StatusLine";
import { error_display_text } from "../lib/invoke";
import { MIRAVEX_SESSION_EXPIRY_TEST, use_session } from "../lib/session";
import { use_status_message } from "../lib/status";
import { GlobalSearch } from "./GlobalSearch";
import { LanguageButton } from "./LanguageButton";
import { backup_database } from "../commands/maintenance";
import { WorkProgressLine } from "../components/WorkProgressLine";
import { track_backup, use_backup_under_way } from "../state/backup_under_way";
import { SESSION_WATCH_MS, use_backup_settings, use_end_session, use_sync_status } from "./layout_state";
import { header_title_key } from "./navigation";
import { SyncControl } from "./SyncControl";
import { sync_counts } from "./sync_view";
import { useUiStore } from "../state/ui_store";
import { use_update } from "./update";

export const PUBLIC_SHOP_OFF_TEXT = "Mode desktop contrôlé · boutique publique désactivée";

function RefreshButton() {
  const { t } = useTranslation();
  const query_client = useQueryClient();
  const [spinning, set_spinning] = useState(false);
  const refresh = async () => {
    set_spinning(true);
    try {
      await query_client.refetchQueries({ type: "active" });
    } finally {
      set_spinning(false);
    }
  };
  return (
    <button
      type="button"
      className="button button-icon"
      title={t("common.refreshData")}
      aria-label={t("common.refreshData")}
      aria-busy={spinning}
      onClick={() => void refresh()}
    >
      <RefreshCw size={18} className={spinning ? "spin" : undefined} aria-hidden="true" />
    </button>
  );
}

function ThemeButton() {
  const { t } = useTranslation();
  const theme = useUiStore((state) => state.theme);
  const set_theme = useUiStore((state) => state.setTheme);
  const title = theme === "dark" ? t("common.lightMode") : t("common.darkMode");
  const Icon = theme === "dark" ? Sun : Moon;
  return (
    <button type="button" className="button button-icon" title={title} aria-label={title} onClick={() => set_theme(theme === "dark" ? "light" : "dark")}>
      <Icon size={18} aria-hidden="true" />
    </button>
  );
}

// The session watch: read again every 5 minutes; a failure that says the session is over signs out,
// any other failure (the network, a slow server) leaves the user where they are.
function use_session_watch() {
  const session = use_session({ refetchInterval: SESSION_WATCH_MS });
  const end_session = use_end_session();
  const ending = useRef(false);
  useEffect(() => {
    if (!session.error || ending.current) return;
    if (!MIRAVEX_SESSION_EXPIRY_TEST.test(error_display_text(session.error))) return;
    ending.current = true;
    void end_session().finally(() => {
      ending.current = false;
    });
  }, [session.error, session.errorUpdatedAt, end_session]);
  return session;
}

const header_backup = (directory: string) => track_backup(backup_database(directory));

export function AppHeader() {
  const { t } = useTranslation();
  const backup_under_way = use_backup_under_way();
  const { pathname } = useLocation();
  const session = use_session_watch().data;
  const has_session = Boolean(session);
  const sync_status = use_sync_status(has_session).data;
  const backup_settings = use_backup_settings().data;
  const status = use_status_message();
  const end_session = use_end_session();
  const update = use_update({
    t,
    backup_folder: () => backup_settings?.directory ?? "",
    backup: header_backup,
    sync_counts: () => sync_counts(sync_status),
    show: status.show,
  });
  const conflicts = typeof sync_status?.local_conflicts === "number" ? sync_status.local_conflicts : 0;

  return (
    <div className="app-header-frame">
      <header className="app-header">
        <div className="app-header-title">{t(header_title_key(pathname))}</div>
        <GlobalSearch />
        <div className="app-header-actions">
          {update.offer ? (
            <button
              type="button"
              className="button button-ghost update-button"
              title={t("common.updateAvailable", { version: update.offer.version })}
              disabled={update.checking || update.installing}
              onClick={() => void update.install()}
            >
              <Download size={16} className={update.installing ? "pulse" : undefined} aria-hidden="true" />
              {t("common.updateLabel")}
            </button>
          ) : null}
          <SyncControl has_session={has_session} status={sync_status} show={status.show} clear_message={status.clear} />
          <button type="button" className="button button-icon" title={t("common.logout")} aria-label={t("common.logout")} onClick={() => void end_session()}>
            <LogOut size={18} aria-hidden="true" />
          </button>
          <RefreshButton />
          <ThemeButton />
          <LanguageButton />
        </div>
      </header>
      {session?.shopName ? (
        <div className="app-subheader">
          <span className="app-shop-name">{session.shopName}</span>
          {session.publicShopActive === false ? <span className="app-shop-warning">{PUBLIC_SHOP_OFF_TEXT}</span> : null}
          {conflicts > 0 ? (
            <Link to="/sync-conflicts" className="app-conflicts-link">
              {`· ${t("syncConflicts.count", { count: conflicts })}`}
            </Link>
          ) : null}
        </div>
      ) : null}
      <StatusLine status={status} />
      <WorkProgressLine work="backup" active={backup_under_way} label={t("settings.backup.underWay")} />
    </div>
  );
}
