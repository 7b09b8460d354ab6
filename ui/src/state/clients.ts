import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { get_client, search_clients } from "../commands/parties";
import { use_debounced } from "../lib/debounce";
import { client_keys } from "../lib/keys/parties";

// How many clients a client choice offers at once: the first ones in the list's order for an empty
// box, the first matches otherwise. The core never answers more than 100.
export const CLIENT_CHOICE_LIMIT = 100;
export const CLIENT_SEARCH_DEBOUNCE_MS = 250;

// The clients a choice offers for the text typed, asked of the core once the typing pauses. Until
// the answer for the present text arrives the previous one stays on show, and `fresh` is false.
export function use_client_search(text: string, enabled = true) {
  const typed = text.trim();
  const asked = use_debounced(typed, CLIENT_SEARCH_DEBOUNCE_MS);
  const query = useQuery({
    queryKey: client_keys.search(asked),
    queryFn: () => search_clients(asked, CLIENT_CHOICE_LIMIT),
    enabled,
    placeholderData: keepPreviousData,
  });
  return {
    clients: query.data,
    fresh: query.isSuccess && !query.isPlaceholderData && asked === typed,
    error: query.error,
  };
}

// The chosen client read by its id (a saved document's client may lie beyond the first page or be
// archived since); nothing is read for no client (null or 0).
export function use_client(id: number | null) {
  return useQuery({
    queryKey: client_keys.one(id),
    queryFn: () => get_client(id as number),
    enabled: id !== null && id > 0,
    retry: false,
  });
}
