// One browser and one serve for the scenario file that calls it; both end with the file.
import { after, before } from "node:test";
import { launch_browser, start_program } from "./support.mjs";

export function browser_and_program_per_file() {
  const held = { browser: null, program: null };
  before(async () => {
    held.browser = await launch_browser();
    held.program = await start_program();
  });
  after(async () => {
    await held.browser?.close();
    await held.program?.stop();
  });
  return held;
}
