// What the administration scenario files share: one browser and one program (serve and marketplace
// stand-in) for the whole file, started before its first test and stopped after its last.
import { after, before } from "node:test";
import { launch_browser, start_program } from "./support.mjs";

// The returned object's `browser` and `program` are set once the file's `before` has run;
// `setup(program)` then adds the file's fixture data, before the first test.
export function program_for_this_file({ prepare, setup } = {}) {
  const shared = { browser: null, program: null };
  before(async () => {
    [shared.browser, shared.program] = await Promise.all([launch_browser(), start_program({ prepare })]);
    await setup?.(shared.program);
  });
  after(async () => {
    await shared.program?.stop();
    await shared.browser?.close();
  });
  return shared;
}
