// Local accounts and, with a connected marketplace session, the seller's desktop sub-accounts.
import { useState, type FormEvent } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { Power } from "lucide-react";
import { create_user, list_roles, list_users, set_user_status, type User } from "../../commands/access";
import {
  create_miravex_subaccount,
  list_miravex_subaccounts,
  revoke_miravex_subaccount_sessions,
  update_miravex_subaccount,
} from "../../commands/marketplace";
import { Badge } from "../../components/Badge";
import { DataTable } from "../../components/DataTable";
import { Dialog } from "../../components/Dialog";
import { role_label, use_session } from "../../lib/session";
import type { Messages } from "../../lib/status";
import {
  SUBACCOUNT_ROLE_ORDER,
  SUBACCOUNT_USERNAME_MIN,
  USER_PASSWORD_MIN,
  filter_users,
  subaccounts_of,
  user_role_choices,
  type RemoteSubaccount,
} from "./users_logic";
import { FailureBox } from "./Failure";
import { access_keys } from "../../lib/keys/access";
import { marketplace_keys } from "../../lib/keys/marketplace";


function StatusBadge({ status }: { status: string }) {
  return status === "active" ? <Badge variant="success">Actif</Badge> : <Badge variant="secondary">Inactif</Badge>;
}

interface AccountDialogProps {
  open: boolean;
  title: string;
  roles: string[];
  username_min?: number;
  busy: boolean;
  onClose(): void;
  onCreate(values: { username: string; displayName: string; password: string; role: string }): void;
}

// The two creation dialogs differ only in their roles, their identifier's minimum and their call.
function AccountDialog({ open, title, roles, username_min, busy, onClose, onCreate }: AccountDialogProps) {
  const [username, set_username] = useState("");
  const [display_name, set_display_name] = useState("");
  const [password, set_password] = useState("");
  const [role, set_role] = useState("readonly");
  const form_id = `${title}-form`;
  function submit(event: FormEvent) {
    event.preventDefault();
    onCreate({ username, displayName: display_name, password, role });
  }
  return (
    <Dialog
      open={open}
      title={title}
      onClose={onClose}
      busy={busy}
      footer={
        <>
          <button type="button" className="button button-ghost" onClick={onClose} disabled={busy}>
            Annuler
          </button>
          <button type="submit" form={form_id} className="button button-primary" disabled={busy}>
            Créer
          </button>
        </>
      }
    >
      <form id={form_id} className="auth-form" onSubmit={submit}>
        <label className="admin-field">
          <span>Identifiant</span>
          <input required minLength={username_min} value={username} onChange={(e) => set_username(e.target.value)} />
        </label>
        <label className="admin-field">
          <span>Nom affiché</span>
          <input required value={display_name} onChange={(e) => set_display_name(e.target.value)} />
        </label>
        <label className="admin-field">
          <span>Mot de passe (8 caractères minimum)</span>
          <input type="password" required minLength={USER_PASSWORD_MIN} value={password} onChange={(e) => set_password(e.target.value)} />
        </label>
        <label className="admin-field">
          <span>Rôle</span>
          <select value={role} onChange={(e) => set_role(e.target.value)}>
            {roles.map((code) => (
              <option key={code} value={code}>
                {role_label(code)}
              </option>
            ))}
          </select>
        </label>
      </form>
    </Dialog>
  );
}

function LocalUsers({ messages }: { messages: Messages }) {
  const query_client = useQueryClient();
  const users = useQuery({ queryKey: access_keys.users, queryFn: list_users });
  const [search, set_search] = useState("");
  const toggle = use_command_mutation({
    mutationFn: (user: User) => set_user_status(user.id, user.status === "active" ? "inactive" : "active"),
    onSuccess: () => query_client.invalidateQueries({ queryKey: access_keys.users }),
    onError: messages.fail,
  });
  return (
    <section className="admin-card" aria-labelledby="users-local-title">
      <h2 id="users-local-title">Comptes locaux</h2>
      <label className="admin-field">
        <input type="search" placeholder="Rechercher un utilisateur..." aria-label="Rechercher un utilisateur..." value={search} onChange={(e) => set_search(e.target.value)} />
      </label>
      <FailureBox failure={users.error} />
      <DataTable
        rows={users.data ? filter_users(users.data, search) : undefined}
        loading={users.isPending}
        row_key={(user) => user.id}
        empty_text="Aucun utilisateur trouvé."
        columns={[
          { key: "username", header: "Utilisateur", cell: (user) => user.username },
          { key: "name", header: "Nom affiché", cell: (user) => user.displayName },
          {
            key: "roles",
            header: "Rôles",
            cell: (user) => (
              <span className="admin-actions">
                {user.roles.map((code) => (
                  <Badge key={code} variant="outline">
                    {role_label(code)}
                  </Badge>
                ))}
              </span>
            ),
          },
          { key: "login", header: "Dernière connexion", cell: (user) => user.lastLoginAt ?? "Jamais" },
          { key: "status", header: "Statut", cell: (user) => <StatusBadge status={user.status} /> },
          {
            key: "action",
            header: "Action",
            cell: (user) => (
              <button
                type="button"
                className="button button-icon"
                title="Activer / désactiver"
                aria-label="Activer / désactiver"
                disabled={toggle.isPending}
                onClick={() => toggle.mutate(user)}
              >
                <Power aria-hidden="true" size={16} />
              </button>
            ),
          },
        ]}
      />
    </section>
  );
}

function Subaccounts({ messages }: { messages: Messages }) {
  const query_client = useQueryClient();
  const reply = useQuery({ queryKey: marketplace_keys.subaccounts, queryFn: list_miravex_subaccounts, retry: false });
  const [creating, set_creating] = useState(false);
  const read_again = () => query_client.invalidateQueries({ queryKey: marketplace_keys.subaccounts });
  const toggle = use_command_mutation({
    mutationFn: (account: RemoteSubaccount) =>
      update_miravex_subaccount(account.id, account.display_name, null, account.role_code, account.status === "active" ? "inactive" : "active"),
    onSuccess: async () => {
      await read_again();
      messages.succeed("Sous-compte mis à jour.");
    },
    onError: messages.fail,
  });
  const revoke = use_command_mutation({
    mutationFn: (account: RemoteSubaccount) => revoke_miravex_subaccount_sessions(account.id),
    onSuccess: () => messages.succeed("Sessions du sous-compte révoquées."),
    onError: messages.fail,
  });
  const create = use_command_mutation({
    mutationFn: (values: { username: string; displayName: string; password: string; role: string }) =>
      create_miravex_subaccount(values.username, values.displayName, values.password, values.role),
    onSuccess: async () => {
      await read_again();
      set_creating(false);
      messages.succeed("Sous-compte desktop créé.");
    },
    onError: messages.fail,
  });
  return (
    <section className="admin-card" aria-labelledby="users-subaccounts-title">
      <div className="admin-header">
        <div>
          <h2 id="users-subaccounts-title">Sous-comptes desktop vendeur</h2>
          <p className="admin-muted">Ces comptes peuvent se connecter à Orvanta depuis n’importe quel PC, mais pas à la boutique web.</p>
        </div>
        <button
          type="button"
          className="button button-primary"
          onClick={() => {
            messages.clear_error();
            set_creating(true);
          }}
        >
          Nouveau sous-compte
        </button>
      </div>
      <FailureBox failure={reply.error} />
      <DataTable
        rows={reply.data === undefined ? undefined : subaccounts_of(reply.data)}
        loading={reply.isPending}
        row_key={(account) => account.id}
        empty_text="Aucun sous-compte desktop."
        columns={[
          { key: "username", header: "Identifiant", cell: (account) => account.username },
          { key: "name", header: "Nom", cell: (account) => account.display_name },
          { key: "role", header: "Rôle", cell: (account) => <Badge variant="outline">{role_label(account.role_code)}</Badge> },
          { key: "login", header: "Dernière connexion", cell: (account) => account.last_login_at ?? "Jamais" },
          { key: "status", header: "Statut", cell: (account) => <StatusBadge status={account.status} /> },
          {
            key: "action",
            header: "Action",
            cell: (account) => (
              <span className="admin-actions">
                <button type="button" className="button button-ghost" disabled={toggle.isPending} onClick={() => toggle.mutate(account)}>
                  {account.status === "active" ? "Désactiver" : "Activer"}
                </button>
                <button type="button" className="button button-ghost" disabled={revoke.isPending} onClick={() => revoke.mutate(account)}>
                  Révoquer sessions
                </button>
              </span>
            ),
          },
        ]}
      />
      {creating ? (
        <AccountDialog
          open
          title="Créer un sous-compte desktop"
          roles={SUBACCOUNT_ROLE_ORDER}
          username_min={SUBACCOUNT_USERNAME_MIN}
          busy={create.isPending}
          onClose={() => set_creating(false)}
          onCreate={(values) => create.mutate(values)}
        />
      ) : null}
    </section>
  );
}

export function UsersTab({ messages, creating, set_creating }: { messages: Messages; creating: boolean; set_creating(open: boolean): void }) {
  const query_client = useQueryClient();
  const session = use_session();
  const roles = useQuery({ queryKey: access_keys.roles, queryFn: list_roles });
  const create = use_command_mutation({
    mutationFn: (values: { username: string; displayName: string; password: string; role: string }) =>
      create_user({ username: values.username, displayName: values.displayName, password: values.password, roleCodes: [values.role] }),
    onSuccess: async () => {
      await query_client.invalidateQueries({ queryKey: access_keys.users });
      set_creating(false);
      messages.succeed("Utilisateur créé.");
    },
    onError: messages.fail,
  });
  const choices = user_role_choices((roles.data ?? []).map((role) => role.code));
  return (
    <>
      <LocalUsers messages={messages} />
      {session.data?.connected ? <Subaccounts messages={messages} /> : null}
      {creating ? (
        <AccountDialog
          open
          title="Créer un utilisateur"
          roles={choices}
          busy={create.isPending}
          onClose={() => set_creating(false)}
          onCreate={(values) => create.mutate(values)}
        />
      ) : null}
    </>
  );
}
