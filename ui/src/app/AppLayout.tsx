import { useCallback, useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { Outlet, useLocation, useNavigate } from "react-router-dom";
import { apply_currency } from "../lib/format";
import { can_open_route, is_subaccount_session, use_session } from "../lib/session";
import { AppHeader } from "./AppHeader";
import { use_automatic_backup } from "./backup_timer";
import { backup_database } from "../commands/maintenance";
import { track_backup } from "../state/backup_under_way";
import { use_backup_settings, use_company, use_currencies } from "./layout_state";
import { RestoreNotices } from "./RestoreNotices";
import { Sidebar } from "./Sidebar";
import { maintenance_keys } from "../lib/keys/maintenance";

// The frame every screen but sign-in and registration is drawn in. It is drawn while the session
// is still being read; a finished read without a session sends the user to the sign-in screen,
// and a sub-account is kept to the routes its permissions open.
export function AppLayout() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const session = use_session();
  const company = use_company();
  const currencies = use_currencies();
  const backup_settings = use_backup_settings();

  const signed_out = session.isError && session.data === undefined;
  useEffect(() => {
    if (signed_out) navigate("/login", { replace: true });
  }, [signed_out, navigate]);

  const currency_code = company.data?.currencyCode;
  useEffect(() => {
    if (!currency_code) return;
    const match = currencies.data?.find((currency) => currency.code === currency_code);
    apply_currency(currency_code, match?.symbol ?? null);
  }, [currency_code, currencies.data]);

  // A backup that succeeded moves `lastBackupAt`, from which the next one is due; the settings card
  // shows it too.
  const query_client = useQueryClient();
  const automatic_backup = useCallback(
    async (directory: string) => {
      await track_backup(backup_database(directory));
      await query_client.invalidateQueries({ queryKey: maintenance_keys.backup_settings });
    },
    [query_client],
  );
  use_automatic_backup(backup_settings.data, automatic_backup);

  const refused = is_subaccount_session(session.data) && !can_open_route(pathname, session.data);
  useEffect(() => {
    if (refused && !session.isFetching && pathname !== "/") navigate("/", { replace: true });
  }, [refused, session.isFetching, pathname, navigate]);

  return (
    <div className="app-layout">
      <Sidebar />
      <div className="app-main">
        <AppHeader />
        <main className="app-content">
          <RestoreNotices />
          {refused ? null : <Outlet />}
        </main>
      </div>
    </div>
  );
}
