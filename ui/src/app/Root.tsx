import type { QueryClient } from "@tanstack/react-query";
import { QueryClientProvider } from "@tanstack/react-query";
import { BrowserRouter } from "react-router-dom";
import { RenderFailureBoundary } from "./RenderFailureBoundary";
import { StartupGate } from "./StartupGate";
import { AppRoutes } from "./routes";

// From the outside in: render-failure boundary, query cache, router, start-up check, routes.
// The cache is made once for the page and handed in, so a retried render keeps it.
export function Root({ queryClient }: { queryClient: QueryClient }) {
  return (
    <RenderFailureBoundary>
      <QueryClientProvider client={queryClient}>
        <BrowserRouter>
          <StartupGate>
            <AppRoutes />
          </StartupGate>
        </BrowserRouter>
      </QueryClientProvider>
    </RenderFailureBoundary>
  );
}
