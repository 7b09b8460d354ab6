// What the back-office scenarios share: one program (serve and marketplace stand-in) per file,
// one browser, fixture data written through the commands over /ipc, signed-in pages opened on a
// screen's path with the commands they call recorded.
import { readFileSync } from "node:fs";
import { launch_browser, open_signed_in, repo_root, start_program } from "./support.mjs";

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

// The pager's words in a language, as its table gives them: the four buttons' names and the word
// of "1–50 sur 183".
export function pager_words(language) {
  const common = JSON.parse(readFileSync(`${repo_root}/ui/src/i18n/${language}.json`, "utf8")).common;
  return { first: common.firstPage, previous: common.previousPage, next: common.nextPage, last: common.lastPage, of: common.pageOf };
}

// Where each of the pager's buttons stands beside the "1–50 sur 183" span and where its arrow
// points, both "left" or "right", read from the drawn arrow's ends and tip on the screen.
export function pager_arrows(pager) {
  return pager.evaluate((nav) => {
    const span = nav.querySelector(".pager-span").getBoundingClientRect();
    return [...nav.querySelectorAll("button")].map((button) => {
      const path = button.querySelector("svg path");
      const matrix = path.getScreenCTM();
      const x_at = (length) => {
        const point = path.getPointAtLength(length);
        return matrix.a * point.x + matrix.c * point.y + matrix.e;
      };
      const box = button.getBoundingClientRect();
      return {
        name: button.textContent.trim(),
        side: box.right <= span.left ? "left" : box.left >= span.right ? "right" : "over",
        points: x_at(path.getTotalLength() / 2) < x_at(0) ? "left" : "right",
      };
    });
  });
}
