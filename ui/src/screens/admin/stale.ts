import type { QueryClient } from "@tanstack/react-query";

// Marks stale every cached read whose key starts with one of these keys; the reads on view run
// again at once.
export function mark_stale(query_client: QueryClient, ...keys: (readonly unknown[])[]): Promise<void[]> {
  return Promise.all(keys.map((queryKey) => query_client.invalidateQueries({ queryKey })));
}
