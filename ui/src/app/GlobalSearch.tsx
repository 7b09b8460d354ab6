import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { Search, X } from "lucide-react";
import { search_clients } from "../commands/parties";
import { search_items } from "../commands/items";
import { search_documents } from "../commands/sales";
import { use_debounced } from "../lib/debounce";
import { SEARCH_LIMIT, SEARCH_MIN_LENGTH, search_groups, search_term } from "./global_search";
import { search_keys } from "../lib/keys/search";

// The pause in the typing after which the core is asked.
export const SEARCH_DEBOUNCE_MS = 200;

// The core answers the first matches of each kind, never a whole list; nothing is read below two
// characters.
export function GlobalSearch() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [text, set_text] = useState("");
  const term = search_term(text);
  const asked = use_debounced(term, SEARCH_DEBOUNCE_MS);
  const active = term.length >= SEARCH_MIN_LENGTH;
  // Only the text in the box is asked: a previous one still in the debounce is not read again.
  const enabled = active && asked === term;
  const clients = useQuery({ queryKey: search_keys.clients(asked), queryFn: () => search_clients(asked, SEARCH_LIMIT), enabled, retry: false });
  const items = useQuery({ queryKey: search_keys.items(asked), queryFn: () => search_items(asked, null, SEARCH_LIMIT), enabled, retry: false });
  const invoices = useQuery({
    queryKey: search_keys.invoices(asked),
    queryFn: () => search_documents("invoice", asked, SEARCH_LIMIT),
    enabled,
    retry: false,
  });
  const quotes = useQuery({
    queryKey: search_keys.quotes(asked),
    queryFn: () => search_documents("quote", asked, SEARCH_LIMIT),
    enabled,
    retry: false,
  });
  const loading = active && (asked !== term || [clients, items, invoices, quotes].some((read) => read.isPending && read.fetchStatus === "fetching"));
  const groups = search_groups(asked === term ? term : "", { clients: clients.data, items: items.data, invoices: invoices.data, quotes: quotes.data });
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
