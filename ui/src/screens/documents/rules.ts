// Which row actions each document offers, the status badges, and what a session may do. The core
// refuses what a session may not do anyway; these decide only what is offered.

import type { BadgeVariant } from "../../components/Badge";

export type BadgeStyle = BadgeVariant;

const invoice_badges: Record<string, BadgeStyle> = {
  draft: "secondary",
  sent: "warning",
  paid: "success",
  overdue: "destructive",
  cancelled: "secondary",
};
const quote_badges: Record<string, BadgeStyle> = {
  draft: "secondary",
  sent: "warning",
  accepted: "success",
  refused: "destructive",
  converted: "secondary",
};

// An unknown status is drawn quietly, with its own code as the label.
export function status_badge(doc_type: "invoice" | "quote", status: string): BadgeStyle {
  return (doc_type === "invoice" ? invoice_badges : quote_badges)[status] ?? "secondary";
}

export interface InvoicePermissions {
  create: boolean;
  cancel: boolean;
  admin: boolean;
  // what recording a payment needs (its form reads the chart of accounts and the payments)
  pay: boolean;
}

export type InvoiceAction = "edit" | "print" | "markPaid" | "issue" | "delete" | "cancel" | "cancelPaid";

export function invoice_actions(
  invoice: { status: string; isRemote?: boolean | null },
  can: InvoicePermissions,
): InvoiceAction[] {
  // An invoice made from a marketplace order belongs to the marketplace: it is only printed here.
  if (invoice.isRemote) return ["print"];
  const { status } = invoice;
  const write = can.create;
  const actions: InvoiceAction[] = [];
  if (write && status === "draft") actions.push("edit");
  actions.push("print");
  // Paid by one payment of what remains due: what a payment needs, whoever issued the invoice.
  if (can.pay && (status === "sent" || status === "overdue")) actions.push("markPaid");
  if (write && status === "draft") actions.push("issue", "delete");
  if (write && can.cancel && (status === "sent" || status === "overdue")) actions.push("cancel");
  if (write && can.admin && status === "paid") actions.push("cancelPaid");
  return actions;
}

export type QuoteAction = "edit" | "print" | "convert" | "sent" | "accepted" | "refused" | "delete";

export function quote_actions(quote: { status: string }): QuoteAction[] {
  const { status } = quote;
  const actions: QuoteAction[] = [];
  if (status === "draft") actions.push("edit");
  actions.push("print");
  if (status === "draft" || status === "sent" || status === "accepted") actions.push("convert");
  if (status === "draft") actions.push("sent");
  if (status === "sent") actions.push("accepted", "refused");
  if (status === "draft") actions.push("delete");
  return actions;
}

export type DeliveryNoteAction = "preview" | "edit" | "deliver" | "delete" | "convert";

export type DeliveryNoteState = "converted" | "delivered" | "draft";

export function delivery_note_state(note: { status: string; convertedTo: number | null }): DeliveryNoteState {
  if (note.convertedTo !== null && note.convertedTo !== undefined) return "converted";
  return note.status === "delivered" ? "delivered" : "draft";
}

export function delivery_note_actions(note: { status: string; convertedTo: number | null }): DeliveryNoteAction[] {
  const state = delivery_note_state(note);
  if (state === "draft" && note.status === "draft") return ["preview", "edit", "deliver", "delete"];
  if (state === "delivered") return ["preview", "convert"];
  return ["preview"];
}

// 1-based number of the first line not tied to a product, or null when every line is.
export function first_unlinked_line(lines: readonly { itemId?: number | null }[]): number | null {
  const index = lines.findIndex((line) => line.itemId === null || line.itemId === undefined);
  return index < 0 ? null : index + 1;
}

export function delivery_confirmation_text(
  note: { number: string; clientName: string | null; issueDate: string; lines: readonly { designation: string; quantity: number }[] },
  t: (key: string, values?: Record<string, unknown>) => string,
): string {
  const head = t("deliveryNotes.confirmDelivered", { number: note.number, client: note.clientName || "—", date: note.issueDate });
  const articles = note.lines.map((line) => `• ${line.designation} × ${line.quantity}`);
  return [head, "", t("deliveryNotes.stockWarning"), "", ...articles].join("\n");
}
