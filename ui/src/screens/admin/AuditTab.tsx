// The local audit log, searched by the core, followed by the marketplace's log of sub-account
// sign-ins (read once, never filtered).
import { useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { list_audit_events } from "../../commands/access";
import { list_miravex_subaccount_audit } from "../../commands/marketplace";
import { Badge } from "../../components/Badge";
import { DataTable } from "../../components/DataTable";
import { use_session } from "../../lib/session";
import { FailureBox } from "./Failure";
import { audit_rows, remote_audit_of } from "./users_logic";
import { marketplace_keys } from "../../lib/keys/marketplace";
import { access_keys } from "../../lib/keys/access";


export function AuditTab() {
  const [search, set_search] = useState("");
  const session = use_session();
  const connected = session.data?.connected === true;
  const local = useQuery({
    queryKey: access_keys.audit_search(search),
    queryFn: () => list_audit_events(null, null, search === "" ? null : search),
    placeholderData: keepPreviousData,
  });
  const remote = useQuery({
    queryKey: marketplace_keys.subaccount_audit,
    queryFn: () => list_miravex_subaccount_audit(null),
    enabled: connected,
    retry: false,
    staleTime: Infinity,
  });
  const rows = local.data ? audit_rows(local.data, connected && remote.data ? remote_audit_of(remote.data) : []) : undefined;
  return (
    <section className="admin-card" aria-labelledby="audit-title">
      <h2 id="audit-title">Événements immuables</h2>
      <p className="admin-muted">Les actions locales et les connexions desktop vendeur sont conservées pour contrôle.</p>
      <input
        type="search"
        className="admin-search"
        placeholder="Référence ou objet..."
        aria-label="Référence ou objet..."
        value={search}
        onChange={(e) => set_search(e.target.value)}
      />
      <FailureBox failure={local.error} />
      <FailureBox failure={remote.error} />
      <DataTable
        rows={rows}
        loading={local.isPending}
        row_key={(row) => row.key}
        empty_text="Aucun événement pour ce filtre."
        columns={[
          { key: "date", header: "Date", cell: (row) => row.date },
          { key: "user", header: "Utilisateur", cell: (row) => row.user },
          { key: "module", header: "Module", cell: (row) => row.module },
          { key: "action", header: "Action", cell: (row) => row.action },
          { key: "reference", header: "Référence", cell: (row) => row.reference },
          { key: "result", header: "Résultat", cell: (row) => <Badge variant={row.success ? "success" : "destructive"}>{row.result}</Badge> },
        ]}
      />
    </section>
  );
}
