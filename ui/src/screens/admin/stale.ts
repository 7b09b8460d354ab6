import type { QueryClient } from "@tanstack/react-query";

// Marks stale every cached read whose key starts with one of these names; the reads on view run
// again at once.
export function mark_stale(query_client: QueryClient, ...names: string[]): Promise<void[]> {
  return Promise.all(names.map((name) => query_client.invalidateQueries({ queryKey: [name] })));
}
