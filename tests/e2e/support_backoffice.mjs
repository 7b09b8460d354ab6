// What the back-office scenarios share: one program (serve and marketplace stand-in) per file,
// one browser, fixture data written through the commands over /ipc, signed-in pages opened on a
// screen's path with the commands they call recorded.
import { launch_browser, open_signed_in, start_program } from "./support.mjs";

export async function start_backoffice() {
  const program = await start_program();
  const browser = await launch_browser();
  // Kept per page from its very first request, before open_signed_in hands the page back.
  const calls_by_page = new WeakMap();
  const calls_of = (page) => {
    if (!calls_by_page.has(page)) calls_by_page.set(page, []);
    return calls_by_page.get(page);
  };
  browser.context.on("request", (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith("/ipc/")) return;
    calls_of(request.frame().page()).push({ command: decodeURIComponent(url.pathname.slice(5)), args: request.postDataJSON() });
  });
  return {
    ...program,
    browser,
    // A signed-in page on `path`; `shell` answers the window's shell operations, `window` makes
    // the page run as in the window (open_signed_in). `main` is the screen's own part of the
    // page, apart from the sidebar and header.
    async open(path, { language = "fr", shell = {}, window = false } = {}) {
      const opened = await open_signed_in(browser, program.server, { path, language, shell, window });
      return { ...opened, main: opened.page.getByRole("main"), calls: calls_of(opened.page) };
    },
    async stop() {
      await browser.close();
      await program.stop();
    },
  };
}

// The calls a page made to one command, in order.
export function called(calls, command) {
  return calls.filter((call) => call.command === command);
}

// Text as a person reads it: the narrow spaces of French numbers as plain ones, no edge blanks.
export const plain = (text) => text.replace(/[\u202f\u00a0]/g, " ").trim();

// The value of the indicator card that carries the label.
export async function indicator(page, label) {
  return plain(await page.locator(".bo-indicator", { hasText: label }).locator(".bo-indicator-value").innerText());
}
