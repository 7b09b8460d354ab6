// The look of printed invoices and quotes, kept in the web view's local storage. Saving raises a
// window event so that every open preview draws the new look at once.
import { useEffect, useState } from "react";

export const CUSTOMIZATION_STORAGE_KEY = "orvanta.customization";
export const CUSTOMIZATION_CHANGED_EVENT = "orvanta:customization-changed";

export interface DocumentLook {
  // #rrggbb
  accentColor: string;
  showBankDetails: boolean;
  showLegalNotice: boolean;
  showSignature: boolean;
  // Empty hides it.
  footerText: string;
}

export const DEFAULT_LOOK: Readonly<DocumentLook> = Object.freeze({
  accentColor: "#2563eb",
  showBankDetails: true,
  showLegalNotice: true,
  showSignature: false,
  footerText: "Document généré par MiravexBelvano",
});

const COLOUR = /^#[0-9a-fA-F]{6}$/;

// The lines of a printed document's footer: the legal notice, then the shop's own text. The
// notice already says who generated the document, so the default text (or any text the notice
// already holds) is not written a second time under it; it shows when the notice is off.
export function footer_lines(look: Pick<DocumentLook, "showLegalNotice" | "footerText">, legal_notice: string): string[] {
  const lines = look.showLegalNotice ? [legal_notice] : [];
  const own = look.footerText.trim();
  const said = look.showLegalNotice && (own === DEFAULT_LOOK.footerText || legal_notice.includes(own));
  if (own !== "" && !said) lines.push(look.footerText);
  return lines;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Each stored field overrides its default. A field of the wrong kind (a hand-edited or damaged
// value) keeps the default, so the colour picker and the switches always have something to show.
export function parse_document_look(stored: string | null): DocumentLook {
  const look: DocumentLook = { ...DEFAULT_LOOK };
  if (!stored) return look;
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return look;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return look;
  const fields = parsed as Record<string, unknown>;
  if (typeof fields.accentColor === "string" && COLOUR.test(fields.accentColor)) look.accentColor = fields.accentColor;
  if (typeof fields.footerText === "string") look.footerText = fields.footerText;
  for (const key of ["showBankDetails", "showLegalNotice", "showSignature"] as const) {
    if (typeof fields[key] === "boolean") look[key] = fields[key];
  }
  return look;
}

export function read_document_look(): DocumentLook {
  let stored: string | null = null;
  try {
    stored = storage()?.getItem(CUSTOMIZATION_STORAGE_KEY) ?? null;
  } catch {
    stored = null;
  }
  return parse_document_look(stored);
}

export function save_document_look(look: DocumentLook): void {
  const whole: DocumentLook = {
    accentColor: look.accentColor,
    showBankDetails: look.showBankDetails,
    showLegalNotice: look.showLegalNotice,
    showSignature: look.showSignature,
    footerText: look.footerText,
  };
  storage()?.setItem(CUSTOMIZATION_STORAGE_KEY, JSON.stringify(whole));
  window.dispatchEvent(new Event(CUSTOMIZATION_CHANGED_EVENT));
}

// Stores the defaults and answers them, for the screen's working copy.
export function reset_document_look(): DocumentLook {
  const look = { ...DEFAULT_LOOK };
  save_document_look(look);
  return look;
}

// The stored look, read when the component mounts and again after each save anywhere in the page.
export function use_document_look(): DocumentLook {
  const [look, set_look] = useState(read_document_look);
  useEffect(() => {
    const reread = () => set_look(read_document_look());
    window.addEventListener(CUSTOMIZATION_CHANGED_EVENT, reread);
    return () => window.removeEventListener(CUSTOMIZATION_CHANGED_EVENT, reread);
  }, []);
  return look;
}
