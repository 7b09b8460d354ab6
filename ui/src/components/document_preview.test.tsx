// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Company } from "../commands/company";
import type { DocumentLine, SalesDocument } from "../commands/sales";
import { init_translations } from "../i18n";
import { CUSTOMIZATION_STORAGE_KEY, save_document_look, DEFAULT_LOOK } from "../lib/document_look";

const choose_save_target = vi.fn();
vi.mock("../lib/shell", () => ({ choose_save_target: (...args: unknown[]) => choose_save_target(...args) }));
vi.mock("../lib/pdf_export", () => ({ export_element_to_pdf: vi.fn() }));
vi.mock("../commands/print", () => ({ save_pdf: vi.fn() }));
const { DocumentPreview } = await import("./DocumentPreview");
const { useUiStore } = await import("../state/ui_store");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const i18n = init_translations("fr");

const COMPANY: Company = {
  id: 1,
  name: "Pièces Atlas",
  contactName: "Samir Haddad",
  address: "12 rue des Frères, Blida",
  phone: "0550 11 22 33",
  email: "contact@atlas.dz",
  nin: "NIN-7",
  nif: "NIF-1",
  nis: "NIS-2",
  ai: "AI-3",
  rc: "RC-4",
  fiscalRegime: "real",
  logoPath: null,
  bankName: "BNA Blida",
  bankRib: "00799999000123456789",
  bankIban: "DZ59 0001 0002",
  cnasNumber: null,
  currencyCode: "DZD",
};

function line(designation: string, rate: number, ht: number, ttc: number): DocumentLine {
  return { position: 0, designation, quantity: 2, unitPriceHt: ht / 2, taxRate: rate, lineTotalHt: ht, lineTotalTtc: ttc };
}

// The totals are deliberately not the sum of the lines: the preview must show what it is handed.
const INVOICE: SalesDocument = {
  id: 9,
  docType: "invoice",
  number: "FAC-2026-0042",
  clientId: 3,
  currencyCode: "DZD",
  currencySymbol: "DA",
  clientName: "Karim Benali",
  clientCompanyName: "SARL Benali",
  clientAddress: "Alger",
  clientPhone: "0661 00 00 00",
  clientEmail: null,
  clientNif: "CNIF-9",
  clientNis: null,
  clientAi: null,
  clientRc: null,
  issueDate: "2026-03-05",
  dueDate: null,
  status: "issued",
  subtotalHt: 1234,
  taxTotal: 0,
  totalTtc: 1234.56,
  notes: "Livraison le matin\nPaiement à 30 jours",
  isRemote: false,
  createdAt: "2026-03-05T10:00:00",
  lines: [line("Plaquettes de frein", 0, 1000, 1000)],
};

let container: HTMLDivElement;
let root: ReactRoot;
beforeEach(() => {
  localStorage.clear();
  useUiStore.setState({ language: "fr" });
  void i18n.changeLanguage("fr");
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

async function draw(document: SalesDocument, company: Company = COMPANY, onClose?: () => void) {
  await act(async () => root.render(<DocumentPreview document={document} company={company} onClose={onClose} />));
  return container.querySelector<HTMLElement>("#print-area")!;
}
const text = (area: Element, selector: string) => area.querySelector(selector)?.textContent?.replace(/\s+/g, " ").trim() ?? null;
// The text of each block inside the element, one entry per child.
const blocks = (area: Element, selector: string) =>
  [...(area.querySelector(selector)?.children ?? [])].map((child) => child.textContent?.replace(/\s+/g, " ").trim());
const headers = (area: Element) => [...area.querySelectorAll(".doc-print-lines th")].map((cell) => cell.textContent);
const tax_rows = (area: Element) => [...area.querySelectorAll(".doc-print-tax-row")].map((row) => row.textContent?.replace(/\s+/g, " ").trim());
const money = (amount: string) => new RegExp(`${amount}\\s?DA`);

describe("DocumentPreview over documents and companies", () => {
  const ifu = { ...COMPANY, fiscalRegime: "ifu" };
  const cases: {
    name: string;
    document: SalesDocument;
    company: Company;
    tax_column: boolean;
    rows: string[];
    ifu_note: boolean;
  }[] = [
    { name: "IFU company, untaxed invoice", document: INVOICE, company: ifu, tax_column: false, rows: [], ifu_note: true },
    {
      name: "IFU company, invoice whose lines carry tax",
      document: { ...INVOICE, lines: [line("Filtre", 19, 100, 119)] },
      company: ifu,
      tax_column: true,
      rows: ["TVA 19% 19,00 DA"],
      ifu_note: false,
    },
    {
      name: "IFU company, tax total alone",
      document: { ...INVOICE, taxTotal: 5 },
      company: ifu,
      tax_column: true,
      rows: [],
      ifu_note: false,
    },
    {
      name: "real regime, untaxed invoice",
      document: INVOICE,
      company: COMPANY,
      tax_column: true,
      rows: [],
      ifu_note: false,
    },
    {
      name: "rates 19, 9, 19",
      document: { ...INVOICE, lines: [line("A", 19, 100, 119), line("B", 9, 200, 218), line("C", 19, 50, 59.5), line("D", 9, 10, 10)] },
      company: COMPANY,
      tax_column: true,
      rows: ["TVA 19% 28,50 DA", "TVA 9% 18,00 DA"],
      ifu_note: false,
    },
  ];
  it.each(cases)("$name", async ({ document, company, tax_column, rows, ifu_note }) => {
    const area = await draw(document, company);
    expect(headers(area).includes("Taux TVA")).toBe(tax_column);
    expect(area.querySelectorAll(".doc-print-lines tbody tr")[0].children).toHaveLength(tax_column ? 5 : 4);
    expect(tax_rows(area).map((row) => row?.replace(/\u202f|\u00a0/g, " "))).toEqual(rows);
    expect(text(area, ".doc-print-ifu")).toBe(ifu_note ? "TVA non applicable, impôt forfaitaire unique (IFU)" : null);
  });

  it("draws the stored totals, the title in the accent colour and the amount in words of an invoice", async () => {
    const area = await draw(INVOICE);
    expect(text(area, ".doc-print-title")).toBe("FACTURE");
    expect(area.querySelector<HTMLElement>(".doc-print-title")!.style.color).toBe("rgb(37, 99, 235)");
    expect(text(area, ".doc-print-number")).toBe("FAC-2026-0042");
    const totals = text(area, "[data-testid=preview-totals]")!;
    expect(totals).toMatch(money("1\\s?234,00"));
    expect(totals).toMatch(money("1\\s?234,56"));
    expect(blocks(area, "[data-testid=preview-words]")).toEqual([
      "ARRÊTÉ LA PRÉSENTE FACTURE À LA SOMME DE",
      "MILLE DEUX CENT TRENTE-QUATRE DINARS ALGÉRIENS ET CINQUANTE-SIX CENTIMES",
    ]);
    expect(area.querySelector(".doc-print-notes")!.textContent).toBe("Livraison le matin\nPaiement à 30 jours");
    expect(blocks(area, ".doc-print-client")).toEqual(["Client", "SARL Benali", "Karim Benali", "Alger", "Tél : 0661 00 00 00", "NIF : CNIF-9"]);
    expect(text(area, ".doc-print-parties > div:last-child")).toBe("Date d'émission : 05/03/2026");
    expect(area.getAttribute("dir")).toBe("ltr");
    expect(area.style.fontFamily).toBe("Inter, sans-serif");
  });

  it("names the seller an issued invoice kept, with the regime of its day, and today's bank", async () => {
    const issued: SalesDocument = {
      ...INVOICE,
      issuedCompany: {
        name: "Atlas Pièces (ancienne raison)",
        contactName: null,
        address: "3 rue d'Oran",
        phone: null,
        email: null,
        nin: null,
        nif: "NIF-ANCIEN",
        nis: null,
        ai: null,
        rc: "RC-ANCIEN",
        fiscalRegime: "real",
      },
    };
    // Since the invoice, the company moved to IFU and changed its name and identifiers.
    const today = { ...COMPANY, fiscalRegime: "ifu", name: "Atlas SARL", nif: "NIF-NOUVEAU", rc: "RC-NOUVEAU" };
    const area = await draw(issued, today);
    expect(text(area, ".doc-print-company")).toBe("Atlas Pièces (ancienne raison)");
    expect(text(area, "[data-testid=preview-identifiers]")).toBe("NIF : NIF-ANCIEN RC : RC-ANCIEN");
    expect(area.textContent).not.toContain("Samir Haddad");
    expect(area.textContent).toContain("3 rue d'Oran");
    expect(text(area, ".doc-print-ifu")).toBeNull();
    expect(headers(area).includes("Taux TVA")).toBe(true);
    expect(text(area, "[data-testid=preview-rib]")).toBe("Baridimob : 00799999000123456789");
    // Without a kept seller, today's company is printed.
    const live = await draw(INVOICE, today);
    expect(text(live, ".doc-print-company")).toBe("Atlas SARL");
    expect(text(live, ".doc-print-ifu")).toBe("TVA non applicable, impôt forfaitaire unique (IFU)");
  });

  it("titles a quote DEVIS and writes no amount in words", async () => {
    const area = await draw({ ...INVOICE, docType: "quote", number: "DEV-2026-0007" });
    expect(text(area, ".doc-print-title")).toBe("DEVIS");
    expect(area.querySelector("[data-testid=preview-words]")).toBeNull();
  });

  it("lists the fiscal identifiers in order, trimmed, leaving out the missing and the blank", async () => {
    const area = await draw(INVOICE, { ...COMPANY, nin: null, nif: "   ", nis: " NIS-2 " });
    expect(text(area, "[data-testid=preview-identifiers]")).toBe("NIS : NIS-2 AI : AI-3 RC : RC-4");
    expect([...area.querySelectorAll("[data-testid=preview-identifiers] b")].map((b) => b.textContent)).toEqual(["NIS", "AI", "RC"]);
  });

  it("falls back to the client's name, then to a dash", async () => {
    let area = await draw({ ...INVOICE, clientCompanyName: null, clientPhone: null, clientNif: null, clientAddress: null });
    expect(blocks(area, ".doc-print-client")).toEqual(["Client", "Karim Benali"]);
    area = await draw({ ...INVOICE, clientCompanyName: null, clientName: null, clientPhone: null, clientNif: null, clientAddress: null });
    expect(blocks(area, ".doc-print-client")).toEqual(["Client", "—"]);
  });

  it("hides the bank block when the look says so but keeps the RIB line, left to right", async () => {
    save_document_look({ ...DEFAULT_LOOK, showBankDetails: false });
    const area = await draw(INVOICE);
    expect(area.querySelector("[data-testid=preview-bank]")).toBeNull();
    expect(text(area, "[data-testid=preview-rib]")).toBe("Baridimob : 00799999000123456789");
    expect(area.querySelector("[data-testid=preview-rib] span")!.getAttribute("dir")).toBe("ltr");
  });

  it("shows the bank block by default with the bank name and the IBAN", async () => {
    const area = await draw(INVOICE);
    expect(blocks(area, "[data-testid=preview-bank]")).toEqual(["Coordonnées bancaires", "Banque : BNA Blida", "IBAN : DZ59 0001 0002"]);
  });

  it("draws no footer with the legal notice off and an empty footer text, and follows a new look at once", async () => {
    save_document_look({ ...DEFAULT_LOOK, showLegalNotice: false, footerText: "" });
    const area = await draw(INVOICE);
    expect(area.querySelector(".doc-print-footer")).toBeNull();
    expect(area.querySelector(".doc-print-signature")).toBeNull();

    await act(async () => save_document_look({ ...DEFAULT_LOOK, accentColor: "#aa0000", showSignature: true, footerText: "Merci" }));
    expect(blocks(area, ".doc-print-footer")).toEqual(["Document généré par MiravexBelvano — conforme à la réglementation fiscale algérienne", "Merci"]);
    expect(text(area, ".doc-print-signature")).toBe("Signature");
    expect(area.querySelector<HTMLElement>(".doc-print-title")!.style.color).toBe("rgb(170, 0, 0)");
    expect(localStorage.getItem(CUSTOMIZATION_STORAGE_KEY)).toContain("#aa0000");
  });

  it("writes who generated the document once in the default footer, the shop's own text under the notice", async () => {
    const footers: [Partial<typeof DEFAULT_LOOK>, string[]][] = [
      [{}, ["Document généré par MiravexBelvano — conforme à la réglementation fiscale algérienne"]],
      [{ footerText: "  Document généré par MiravexBelvano " }, ["Document généré par MiravexBelvano — conforme à la réglementation fiscale algérienne"]],
      [{ showLegalNotice: false }, ["Document généré par MiravexBelvano"]],
      [{ footerText: "Merci de votre visite" }, ["Document généré par MiravexBelvano — conforme à la réglementation fiscale algérienne", "Merci de votre visite"]],
    ];
    for (const [look, lines] of footers) {
      save_document_look({ ...DEFAULT_LOOK, ...look });
      expect(blocks(await draw(INVOICE), ".doc-print-footer"), JSON.stringify(look)).toEqual(lines);
    }
  });

  it("draws the phone and mail signs as lines, with no character a font must hold", async () => {
    const area = await draw(INVOICE);
    const contact = [...area.querySelectorAll(".doc-print-header div")].filter((block) => block.textContent!.includes("0550 11 22 33")).at(-1)!;
    expect(contact.querySelectorAll("svg.doc-print-sign")).toHaveLength(2);
    expect(contact.textContent).not.toMatch(/\p{Extended_Pictographic}/u);
    expect(contact.textContent!.replace(/\s+/g, " ").trim()).toBe("0550 11 22 33 contact@atlas.dz");
  });

  it("is right to left in Cairo in the Arabic interface, with the Arabic words heading", async () => {
    useUiStore.setState({ language: "ar" });
    await act(async () => void (await i18n.changeLanguage("ar")));
    const area = await draw(INVOICE);
    expect(area.getAttribute("dir")).toBe("rtl");
    expect(area.style.fontFamily).toBe("Cairo, sans-serif");
    expect(text(area, "[data-testid=preview-words] .doc-print-small-head")).toBe("المبلغ الإجمالي للفاتورة بالحروف");
    // The amount is written in words, with the French sentence, not in digits again.
    expect(text(area, "[data-testid=preview-words] > div:last-child")).toBe(
      "MILLE DEUX CENT TRENTE-QUATRE DINARS ALGÉRIENS ET CINQUANTE-SIX CENTIMES",
    );
  });
});

describe("DocumentPreview button bar", () => {
  const buttons = () => [...container.querySelectorAll(".doc-preview-bar button")].map((button) => button.textContent);

  it("offers Annuler and Escape only with a close action", async () => {
    await draw(INVOICE);
    expect(buttons()).toEqual(["Imprimer", "Exporter en PDF"]);
    const close = vi.fn();
    await draw(INVOICE, COMPANY, close);
    expect(buttons()).toEqual(["Imprimer", "Exporter en PDF", "Annuler"]);
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("runs one export at a time, proposing the document number as the file name", async () => {
    let answer: (target: { path: string } | null) => void = () => {};
    choose_save_target.mockImplementation(() => new Promise((done) => (answer = done)));
    await draw(INVOICE);
    const export_button = [...container.querySelectorAll<HTMLButtonElement>(".doc-preview-bar button")][1];
    await act(async () => {
      export_button.click();
      export_button.click();
    });
    expect(choose_save_target).toHaveBeenCalledTimes(1);
    expect(choose_save_target).toHaveBeenCalledWith("FAC-2026-0042.pdf", [{ name: "PDF", extensions: ["pdf"] }]);
    expect(export_button.textContent).toBe("Génération du PDF...");
    expect(export_button.disabled).toBe(true);
    await act(async () => answer(null));
    expect(export_button.textContent).toBe("Exporter en PDF");
    expect(container.querySelector(".doc-preview-bar [role=alert]")).toBeNull();
  });
});
