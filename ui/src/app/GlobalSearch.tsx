import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { Search, X } from "lucide-react";
import { list_clients } from "../commands/parties";
import { query_keys } from "../lib/query";
import { list_items } from "../commands/items";
import { list_documents } from "../commands/sales";
import { SEARCH_MIN_LENGTH, search_groups, search_term } from "./global_search";

// The lists are read only while a search of two characters or more is typed.
export function GlobalSearch() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [text, set_text] = useState("");
  const term = search_term(text);
  const active = term.length >= SEARCH_MIN_LENGTH;
  const clients = useQuery({ queryKey: query_keys.clients, queryFn: list_clients, enabled: active });
  const items = useQuery({ queryKey: query_keys.items, queryFn: list_items, enabled: active });
  const invoices = useQuery({ queryKey: query_keys.invoices, queryFn: () => list_documents("invoice"), enabled: active });
  const quotes = useQuery({ queryKey: query_keys.quotes, queryFn: () => list_documents("quote"), enabled: active });
  const loading = active && [clients, items, invoices, quotes].some((read) => read.isPending && read.fetchStatus === "fetching");
  const groups = search_groups(term, { clients: clients.data, items: items.data, invoices: invoices.data, quotes: quotes.data });
  return (
    <div className="global-search">
      <Search size={16} className="global-search-icon" aria-hidden="true" />
      <input
        type="search"
        className="global-search-input"
        placeholder={t("common.search")}
        aria-label={t("common.search")}
        value={text}
        onChange={(event) => set_text(event.target.value)}
      />
      {text !== "" ? (
        <button type="button" className="button button-icon global-search-clear" title={t("common.reset")} aria-label={t("common.reset")} onClick={() => set_text("")}>
          <X size={14} aria-hidden="true" />
        </button>
      ) : null}
      {active ? (
        <div className="global-search-results" role="listbox" aria-label={t("common.search")}>
          {groups.length === 0 ? (
            <div className="global-search-empty">{loading ? t("common.loading") : t("common.noData")}</div>
          ) : (
            groups.map((group) => (
              <div key={group.title} className="global-search-group" role="group" aria-label={t(group.title)}>
                <div className="global-search-group-title">{t(group.title)}</div>
                {group.hits.map((hit) => (
                  <button
                    key={hit.id}
                    type="button"
                    role="option"
                    aria-selected="false"
                    className="global-search-hit"
                    onClick={() => {
                      set_text("");
                      navigate(hit.to);
                    }}
                  >
                    <span>{hit.label}</span>
                    {hit.detail ? <span className="global-search-detail">{hit.detail}</span> : null}
                  </button>
                ))}
              </div>
            ))
          )}
        </div>
      ) : null}
    </div>
  );
}
