// The cache of the screens' reads. A key is a list: its first element names the read, the further
// elements are the read's parameters (["document", id]); a write marks stale the keys it changed.
// Each subject's keys are made in one module of keys/.
import { QueryClient } from "@tanstack/react-query";

// A failed read is tried once more; nothing is read again just because the window regained focus.
// Reads and writes that differ (the session and sync reads are not retried) say so where they are made.
export function create_query_client(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: 1, refetchOnWindowFocus: false },
      mutations: { retry: false },
    },
  });
}
