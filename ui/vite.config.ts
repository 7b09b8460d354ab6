/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The same dist/ is embedded in the desktop shell (custom URI scheme) and served by `orvanta serve`,
// so asset URLs are absolute from the root: nested routes such as /users/roles still find /assets/.
export default defineConfig({
  base: "/",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // One style sheet for the whole page, and the logo as a file of its own (never a data: URI).
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    sourcemap: false,
  },
  // The development front end listens on port 1420 of this machine only. `npm run dev` with
  // ORVANTA_SERVE_URL=http://127.0.0.1:PORT (from `orvanta serve`) sends the calls to that program;
  // open the dev address with the same ?token= the program printed.
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
    proxy: process.env.ORVANTA_SERVE_URL ? { "/ipc": process.env.ORVANTA_SERVE_URL } : undefined,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    restoreMocks: true,
  },
});
