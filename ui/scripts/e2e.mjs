// Runs the browser scenario files side by side: each file starts its own program, marketplace
// stand-in and browser on ports and folders of its own, so they share nothing. A third of the cores
// (at least two): each file runs a browser and a program of its own, which together take more than
// a core at their peaks, and the till's scenarios time keys as a scanner sends them;
// ORVANTA_E2E_CONCURRENCY overrides.
import { spawnSync } from "node:child_process";
import { availableParallelism } from "node:os";

const concurrency = Math.max(2, Number(process.env.ORVANTA_E2E_CONCURRENCY) || Math.floor(availableParallelism() / 3));
const files = process.argv.slice(2);
const result = spawnSync(
  process.execPath,
  ["--test", `--test-concurrency=${concurrency}`, ...(files.length > 0 ? files : ["../tests/e2e/"])],
  { stdio: "inherit" },
);
process.exit(result.status ?? 1);
