// The answer to a keystroke in a product search of the sales screens, measured in the real page.

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// A keystroke's answer in a product search: from the request that asks for `text` to the first
// frame whose list shows that answer (its first product, or the line that nothing matched).
// An empty box's request carries no text; a screen that answers it from its cache asks nothing,
// and the figure is then null.
export async function search_answer(page, box, text, { list, first, empty }) {
  let asked = 0;
  const request = page
    .waitForRequest((r) => r.url().includes("/ipc/list_invoice_products") && (r.postDataJSON()?.query?.search ?? "") === text, {
      timeout: text === "" ? 5_000 : 120_000,
    })
    .catch((error) => {
      if (text === "") return null;
      throw error;
    });
  await box.fill(text);
  const sent = await request;
  if (sent === null) return null;
  asked = Date.now();
  const answer = await (await sent.response()).json();
  const answered = Date.now() - asked;
  const designation = answer.ok?.[0]?.designation ?? null;
  await page.waitForFunction(
    ([list_selector, first_selector, empty_selector, expected]) => {
      const shown = document.querySelector(list_selector);
      if (!shown) return false;
      if (expected === null) return shown.querySelector(empty_selector) !== null;
      return shown.querySelector(first_selector)?.textContent?.includes(expected) ?? false;
    },
    [list, first, empty, designation],
    { timeout: 120_000, polling: "raf" },
  );
  return { total: Date.now() - asked, answered };
}

// "median M ms (a, b, …; the core's answer in x, y, …)" of search_answer's figures.
export function answers_text(figures) {
  return `${median(figures.map((f) => f.total))} ms (${figures.map((f) => f.total).join(", ")}; of which the answer's arrival ${figures.map((f) => f.answered).join(", ")})`;
}

// "«text»: N ms (answer's arrival M ms)" for each text, `texts` beside search_answer's figures.
export function each_answer_text(texts, figures) {
  return texts
    .map((text, i) => {
      const name = text === "" ? "empty box" : `«${text}»`;
      const f = figures[i];
      return f === null ? `${name}: answered from the page's cache, no request` : `${name}: ${f.total} ms (answer's arrival ${f.answered} ms)`;
    })
    .join("; ");
}
