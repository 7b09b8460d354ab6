import { describe, expect, it } from "vitest";
import fr from "./fr.json";
import ar from "./ar.json";
import { init_translations } from ".";

type Tree = { [key: string]: string | Tree };

function leaves(tree: Tree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out.set(path, value);
    else for (const [sub, text] of leaves(value, path)) out.set(sub, text);
  }
  return out;
}

const fr_leaves = leaves(fr as Tree);
const ar_leaves = leaves(ar as Tree);

const SECTION_SIZES: Array<[string, number, number]> = [
  ["app", 3, 3], ["nav", 27, 27], ["navSections", 8, 8], ["common", 51, 51], ["dashboard", 23, 23],
  ["invoices", 46, 46], ["quotes", 9, 9], ["deliveryNotes", 26, 26], ["clients", 24, 24],
  ["products", 48, 48], ["productForm", 43, 41], ["items", 21, 21], ["expenses", 48, 48], ["hr", 41, 41],
  ["payroll", 41, 41], ["accounting", 40, 40], ["pos", 72, 72], ["settings", 56, 56],
  ["settingsPayroll", 18, 18], ["document", 10, 10], ["tax", 3, 3], ["syncPanel", 23, 23],
  ["syncConflicts", 16, 16], ["auth", 35, 35], ["profile", 12, 12], ["taxRates", 30, 30],
  ["computer", 15, 15],
];

describe("translation tables", () => {
  it("have the sections and sizes the screens are written against", () => {
    expect(Object.keys(fr)).toEqual(SECTION_SIZES.map(([name]) => name));
    expect(Object.keys(ar)).toEqual(SECTION_SIZES.map(([name]) => name));
    for (const [name, fr_size, ar_size] of SECTION_SIZES) {
      expect([name, leaves((fr as Tree)[name] as Tree).size]).toEqual([name, fr_size]);
      expect([name, leaves((ar as Tree)[name] as Tree).size]).toEqual([name, ar_size]);
    }
    expect(fr_leaves.size).toBe(789);
    expect(ar_leaves.size).toBe(787);
  });

  it("hold the same keys in both languages but the two French-only ones", () => {
    const missing = [...fr_leaves.keys()].filter((key) => !ar_leaves.has(key));
    expect(missing).toEqual(["productForm.selectMakeFirst", "productForm.generateBarcode"]);
    expect([...ar_leaves.keys()].filter((key) => !fr_leaves.has(key))).toEqual([]);
  });

  it("use the same placeholders in both languages, and no empty text", () => {
    const names = (text: string) => [...text.matchAll(/{{\s*(\w+)\s*}}/g)].map((m) => m[1]).sort();
    for (const [key, text] of ar_leaves) {
      expect([key, names(text)]).toEqual([key, names(fr_leaves.get(key) ?? "")]);
    }
    for (const [key, text] of [...fr_leaves, ...ar_leaves]) {
      expect([key, text.trim() !== ""]).toEqual([key, true]);
    }
  });

  it.each([
    ["app.name", "MiravexBelvano"],
    ["app.versionNote", "Version {{version}} — {{year}}"],
    ["syncPanel.title", "Synchronisation"],
    ["syncConflicts.count", "{{count}} conflit(s)"],
    ["invoices.totals.subtotal", "Sous-total HT"],
    ["settings.backup.restoreConfirm", "Restaurer cette sauvegarde ? Les données actuelles seront remplacées."],
    ["nav.dashboard", "Tableau de bord"],
    ["nav.syncConflicts", "Conflits de synchronisation"],
    ["navSections.directory", "Référentiels"],
    ["document.amountInWords", "ARRÊTÉ LA PRÉSENTE FACTURE À LA SOMME DE"],
  ])("French %s reads %s", (key, text) => {
    expect(fr_leaves.get(key)).toBe(text);
  });

  it("gives the Arabic texts the screens quote", () => {
    expect(ar_leaves.get("document.amountInWords")).toBe("المبلغ الإجمالي للفاتورة بالحروف");
    expect(ar_leaves.get("invoices.currency")).toBe("العملة");
    expect(ar_leaves.get("auth.switchLanguage")).toBe("Français");
    expect(fr_leaves.get("auth.switchLanguage")).toBe("العربية");
  });
});

describe("translation lookup", () => {
  it("falls back to French for the keys Arabic lacks and inserts placeholders unescaped", async () => {
    const i18n = init_translations("ar");
    await i18n.changeLanguage("ar");
    expect(i18n.t("productForm.generateBarcode")).toBe("Générer");
    expect(i18n.t("nav.dashboard")).toBe("لوحة القيادة");
    await i18n.changeLanguage("fr");
    expect(i18n.t("app.versionNote", { version: "1.0.8", year: 2026 })).toBe("Version 1.0.8 — 2026");
    expect(i18n.t("syncConflicts.count", { count: 3 })).toBe("3 conflit(s)");
    expect(i18n.t("deliveryNotes.confirmDelivered", { number: "BL-1", client: "A & <B>", date: "2024-03-05" })).toBe(
      "Marquer le BL BL-1 comme livré pour A & <B> le 2024-03-05 ?",
    );
  });
});
