import type { ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { get_startup_status } from "../commands/app";
import { reload_page } from "../lib/page";
import { maintenance_keys } from "../lib/keys/maintenance";

function DatabaseErrorPage({ error }: { error: string }) {
  return (
    <div className="full-page">
      <div className="full-page-card">
        <h1>Orvanta n’a pas pu ouvrir sa base locale.</h1>
        <p>Vos fichiers n’ont pas été supprimés. Corrigez le problème puis réessayez.</p>
        <pre className="technical-text">{error}</pre>
        <button type="button" className="button button-primary" onClick={reload_page}>
          Réessayer
        </button>
      </div>
    </div>
  );
}

// Asked once per page: the core opens its database before the window exists and never changes its
// answer, so only a reload asks again. When the question itself fails the screens are shown and
// each reports the failures of its own commands.
export function StartupGate({ children }: { children: ReactNode }) {
  const status = useQuery({
    queryKey: maintenance_keys.startup_status,
    queryFn: get_startup_status,
    retry: false,
    staleTime: Infinity,
    gcTime: Infinity,
    refetchOnReconnect: false,
  });
  if (status.isPending) {
    return <div className="full-page startup-splash">Initialisation de Orvanta…</div>;
  }
  const error = status.data?.databaseError;
  if (typeof error === "string" && error !== "") {
    return <DatabaseErrorPage error={error} />;
  }
  return <>{children}</>;
}
