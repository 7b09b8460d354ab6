// The sidebar's sections and entries, and the header's title for a path. Labels are keys of the
// `nav` and `navSections` tables.
import type { LucideIcon } from "lucide-react";
import {
  ArrowLeftRight,
  BookOpen,
  BookText,
  Boxes,
  BriefcaseBusiness,
  Building2,
  FilePen,
  FileText,
  GitMerge,
  LayoutDashboard,
  Library,
  Package,
  Palette,
  Percent,
  Receipt,
  Repeat,
  ScrollText,
  Settings,
  ShoppingCart,
  Truck,
  UserCog,
  Users,
  Wallet,
  Warehouse,
} from "lucide-react";
import { can_open_route, is_subaccount_session, type SessionLike } from "../lib/session";

export interface NavEntry {
  path: string;
  label: string;
  icon: LucideIcon;
}

export interface NavSection {
  title: string;
  entries: NavEntry[];
}

export const NAV_SECTIONS: readonly NavSection[] = [
  { title: "navSections.overview", entries: [{ path: "/", label: "nav.dashboard", icon: LayoutDashboard }] },
  {
    title: "navSections.sales",
    entries: [
      { path: "/pos", label: "nav.pos", icon: ShoppingCart },
      { path: "/pos/sales", label: "nav.posSales", icon: Receipt },
      { path: "/invoices", label: "nav.invoices", icon: FileText },
      { path: "/quotes", label: "nav.quotes", icon: FilePen },
      { path: "/delivery-notes", label: "nav.deliveryNotes", icon: Truck },
    ],
  },
  {
    title: "navSections.directory",
    entries: [
      { path: "/clients", label: "nav.clients", icon: Users },
      { path: "/items", label: "nav.products", icon: Package },
    ],
  },
  {
    title: "navSections.management",
    entries: [
      { path: "/suppliers", label: "nav.suppliers", icon: Building2 },
      { path: "/expenses", label: "nav.expenses", icon: Wallet },
      { path: "/hr", label: "nav.hr", icon: BriefcaseBusiness },
    ],
  },
  {
    title: "navSections.stock",
    entries: [
      { path: "/stock", label: "nav.stock", icon: Boxes },
      { path: "/stock/warehouses", label: "nav.warehouses", icon: Warehouse },
      { path: "/stock/movements", label: "nav.stockMovements", icon: ArrowLeftRight },
      { path: "/stock/transfers", label: "nav.stockTransfers", icon: Repeat },
    ],
  },
  {
    title: "navSections.accounting",
    entries: [
      { path: "/accounting/accounts", label: "nav.accounts", icon: BookOpen },
      { path: "/accounting/journals", label: "nav.journals", icon: BookText },
      { path: "/accounting/ledger", label: "nav.ledger", icon: Library },
    ],
  },
  {
    title: "navSections.configuration",
    entries: [
      { path: "/settings", label: "nav.settings", icon: Settings },
      { path: "/taxes", label: "nav.taxes", icon: Percent },
      { path: "/customization", label: "nav.customization", icon: Palette },
    ],
  },
  {
    title: "navSections.administration",
    entries: [
      { path: "/users", label: "nav.users", icon: UserCog },
      { path: "/users/audit", label: "nav.audit", icon: ScrollText },
      { path: "/sync-conflicts", label: "nav.syncConflicts", icon: GitMerge },
    ],
  },
];

// The main seller sees everything; a sub-account only the entries it may open, and no section
// left empty by that.
export function visible_sections(session: SessionLike | null | undefined): NavSection[] {
  if (!is_subaccount_session(session)) return [...NAV_SECTIONS];
  return NAV_SECTIONS.map((section) => ({
    ...section,
    entries: section.entries.filter((entry) => can_open_route(entry.path, session)),
  })).filter((section) => section.entries.length > 0);
}

// "/" only on "/"; any other entry on its path and under it.
export function is_active_entry(entry_path: string, current: string): boolean {
  if (entry_path === "/") return current === "/";
  return current === entry_path || current.startsWith(`${entry_path}/`);
}

// The one entry that stands for the current path: of the entries it lies under, the one with the
// longest path ("/stock/movements" is "Mouvements de stock", not "Stock" as well).
export function current_entry(sections: readonly NavSection[], current: string): NavEntry | undefined {
  let best: NavEntry | undefined;
  for (const section of sections)
    for (const entry of section.entries)
      if (is_active_entry(entry.path, current) && (!best || entry.path.length > best.path.length)) best = entry;
  return best;
}

// The translation key of the header's title: the current screen's label, the product name on a
// path no screen stands for.
export function header_title_key(path: string): string {
  return current_entry(NAV_SECTIONS, path)?.label ?? "app.name";
}
