// Local users, roles and the audit log, with the seller's desktop sub-accounts on the marketplace.
// The tab comes from the path; each tab button loads its path as a new page, so every tab starts
// afresh and reads only its own data.
import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { useLocation } from "react-router-dom";
import { seed_demo_users } from "../../commands/maintenance";
import { AuditTab } from "./AuditTab";
import { RolesTab } from "./RolesTab";
import { UsersTab } from "./UsersTab";
import { USERS_TAB_PATHS, users_tab_of, type UsersTab as Tab } from "./users_logic";
import { FailureBox } from "./Failure";
import { use_messages } from "../../lib/status";
import "./admin.css";
import { access_keys } from "../../lib/keys/access";

const TITLES: Record<Tab, string> = { users: "Utilisateurs", roles: "Rôles et permissions", audit: "Journal d’audit" };
const TAB_LABELS: Record<Tab, string> = { users: "Utilisateurs", roles: "Rôles", audit: "Audit" };

export function UsersScreen() {
  const location = useLocation();
  const tab = users_tab_of(location.pathname);
  const messages = use_messages();
  const query_client = useQueryClient();
  const [creating, set_creating] = useState(false);
  const seed = use_command_mutation({
    mutationFn: seed_demo_users,
    onSuccess: async (text) => {
      await Promise.all([
        query_client.invalidateQueries({ queryKey: access_keys.users }),
        query_client.invalidateQueries({ queryKey: access_keys.audit }),
      ]);
      messages.succeed(text);
    },
    onError: messages.fail,
  });

  return (
    <div className="admin-screen">
      <header className="admin-header">
        <div>
          <p className="admin-kicker">Administration</p>
          <h1>{TITLES[tab]}</h1>
          <p>Contrôlez les accès et gardez une trace des opérations sensibles.</p>
        </div>
        {tab === "users" ? (
          <div className="admin-actions">
            <button type="button" className="button button-ghost" disabled={seed.isPending} onClick={() => seed.mutate()}>
              {seed.isPending ? "Chargement..." : "Charger les démos"}
            </button>
            <button
              type="button"
              className="button button-primary"
              onClick={() => {
                messages.clear_error();
                set_creating(true);
              }}
            >
              Nouvel utilisateur
            </button>
          </div>
        ) : null}
      </header>
      <nav className="admin-tabs" aria-label="Administration">
        {(Object.keys(USERS_TAB_PATHS) as Tab[]).map((name) => (
          <button
            key={name}
            type="button"
            className={`button ${name === tab ? "button-primary" : "button-ghost"}`}
            aria-current={name === tab ? "page" : undefined}
            onClick={() => window.location.assign(USERS_TAB_PATHS[name])}
          >
            {TAB_LABELS[name]}
          </button>
        ))}
      </nav>
      <FailureBox failure={messages.error} />
      {messages.success ? (
        <div className="admin-success" role="status">
          {messages.success}
        </div>
      ) : null}
      {tab === "users" ? <UsersTab messages={messages} creating={creating} set_creating={set_creating} /> : null}
      {tab === "roles" ? <RolesTab messages={messages} /> : null}
      {tab === "audit" ? <AuditTab /> : null}
    </div>
  );
}
