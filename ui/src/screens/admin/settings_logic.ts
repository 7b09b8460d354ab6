// The settings screen's forms as plain data: the company form and what it sends, the payroll form
// with its bracket editor, the backup interval rule and the health card's enabling rules.
import type { Company, CompanyInput, Currency } from "../../commands/company";
import type { DataHealthCheck, DataHealthReport } from "../../commands/maintenance";
import type { PayrollSettings, PayrollSettingsInput } from "../../commands/payroll";
import { today_iso } from "../../lib/format";

// ---- company form

// Every text of the form is held as typed; empty texts go out as null.
export type CompanyForm = { [K in keyof CompanyInput]: K extends "logoPath" ? string | null : string };

export const EMPTY_COMPANY_FORM: CompanyForm = {
  name: "", contactName: "", address: "", phone: "", email: "", nin: "", nif: "", nis: "", ai: "", rc: "",
  fiscalRegime: "ifu", logoPath: null, bankName: "", bankRib: "", bankIban: "", cnasNumber: "", currencyCode: "DZD",
};

export function company_form_of(company: Company): CompanyForm {
  const form = { ...EMPTY_COMPANY_FORM };
  for (const key of Object.keys(EMPTY_COMPANY_FORM) as (keyof CompanyForm)[]) {
    if (key === "logoPath") continue;
    const value = company[key];
    (form as Record<string, string | null>)[key] = typeof value === "string" ? value : "";
  }
  // The screen has no field for the logo: what was read goes back unchanged.
  form.logoPath = company.logoPath ?? null;
  return form;
}

export function company_input_of(form: CompanyForm): CompanyInput {
  const text = (value: string) => (value === "" ? null : value);
  return {
    name: form.name,
    contactName: text(form.contactName),
    address: text(form.address),
    phone: text(form.phone),
    email: text(form.email),
    nin: text(form.nin),
    nif: text(form.nif),
    nis: text(form.nis),
    ai: text(form.ai),
    rc: text(form.rc),
    fiscalRegime: form.fiscalRegime,
    logoPath: form.logoPath,
    bankName: text(form.bankName),
    bankRib: text(form.bankRib),
    bankIban: text(form.bankIban),
    cnasNumber: text(form.cnasNumber),
    currencyCode: form.currencyCode,
  };
}

export function currency_option_label(currency: Currency): string {
  return `${currency.name} (${currency.code} — ${currency.symbol})`;
}

export function symbol_of(currencies: Currency[] | undefined, code: string): string | null {
  return currencies?.find((currency) => currency.code === code)?.symbol ?? null;
}

// ---- numbers

const grouping = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 2 });

// A count the core could not read on a damaged database comes as -1 and is shown "—".
export function grouped(value: number | null | undefined): string {
  if (typeof value === "number" && value < 0) return "—";
  return grouping.format(typeof value === "number" && Number.isFinite(value) ? value : 0);
}

// A number field as typed; an empty or unreadable field counts 0.
export function number_or_zero(typed: string): number {
  const value = Number(typed);
  return typed.trim() === "" || !Number.isFinite(value) ? 0 : value;
}

// ---- payroll form

export interface Bracket {
  upTo: number | null;
  rate: number;
}

export const DEFAULT_BRACKETS: readonly Bracket[] = [
  { upTo: 240000, rate: 0 },
  { upTo: 480000, rate: 23 },
  { upTo: 960000, rate: 27 },
  { upTo: 1920000, rate: 30 },
  { upTo: 3840000, rate: 33 },
  { upTo: null, rate: 35 },
];

export interface PayrollForm {
  effectiveFrom: string;
  cnasEmployeeRate: string;
  cnasEmployerRate: string;
  irgExemptionThreshold: string;
  irgSpecialThreshold: string;
  irgAbatementRate: string;
  irgAbatementFloor: string;
  irgAbatementCap: string;
  brackets: Bracket[];
}

// The shop's month on this computer, as the payroll screen counts it.
export function current_month(now: Date = new Date()): string {
  return today_iso(now).slice(0, 7);
}

export function default_payroll_form(now: Date = new Date()): PayrollForm {
  return {
    effectiveFrom: current_month(now),
    cnasEmployeeRate: "9",
    cnasEmployerRate: "26",
    irgExemptionThreshold: "30000",
    irgSpecialThreshold: "35000",
    irgAbatementRate: "40",
    irgAbatementFloor: "1000",
    irgAbatementCap: "1500",
    brackets: DEFAULT_BRACKETS.map((bracket) => ({ ...bracket })),
  };
}

// The stored brackets, or null when the text is not a non-empty JSON list.
export function parse_brackets(json: string | null | undefined): Bracket[] | null {
  if (typeof json !== "string") return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed) || parsed.length === 0) return null;
  return parsed.map((entry) => {
    const record = (entry ?? {}) as { upTo?: unknown; rate?: unknown };
    const up_to = Number(record.upTo);
    const rate = Number(record.rate);
    return {
      upTo: record.upTo === null || record.upTo === undefined || !Number.isFinite(up_to) ? null : up_to,
      rate: Number.isFinite(rate) ? rate : 0,
    };
  });
}

// The newest stored settings fill the form, except the month, which stays the current one: a new
// save starts from this month.
export function payroll_form_from(settings: PayrollSettings[] | undefined, now: Date = new Date()): PayrollForm {
  const form = default_payroll_form(now);
  const latest = settings?.[0];
  if (!latest) return form;
  const brackets = parse_brackets(latest.irgBracketsJson);
  if (!brackets) return form;
  return {
    ...form,
    cnasEmployeeRate: String(latest.cnasEmployeeRate),
    cnasEmployerRate: String(latest.cnasEmployerRate),
    irgExemptionThreshold: String(latest.irgExemptionThreshold),
    irgSpecialThreshold: String(latest.irgSpecialThreshold),
    irgAbatementRate: String(latest.irgAbatementRate),
    irgAbatementFloor: typeof latest.irgAbatementFloor === "number" ? String(latest.irgAbatementFloor) : form.irgAbatementFloor,
    irgAbatementCap: typeof latest.irgAbatementCap === "number" ? String(latest.irgAbatementCap) : form.irgAbatementCap,
    brackets,
  };
}

export function brackets_json(brackets: Bracket[]): string {
  return JSON.stringify(brackets.map((bracket) => ({ upTo: bracket.upTo, rate: bracket.rate })));
}

export function payroll_input_of(form: PayrollForm): PayrollSettingsInput {
  return {
    effectiveFrom: form.effectiveFrom,
    cnasEmployeeRate: number_or_zero(form.cnasEmployeeRate),
    cnasEmployerRate: number_or_zero(form.cnasEmployerRate),
    irgExemptionThreshold: number_or_zero(form.irgExemptionThreshold),
    irgSpecialThreshold: number_or_zero(form.irgSpecialThreshold),
    irgAbatementRate: number_or_zero(form.irgAbatementRate),
    irgBracketsJson: brackets_json(form.brackets),
    irgAbatementFloor: number_or_zero(form.irgAbatementFloor),
    irgAbatementCap: number_or_zero(form.irgAbatementCap),
  };
}

export const MIN_BRACKETS = 2;
export const BRACKET_STEP = 100000;

// The new bracket goes just before the last (open-ended) one, one step above the bracket before it.
export function insert_bracket(brackets: Bracket[]): Bracket[] {
  const before_last = brackets.length >= 2 ? brackets[brackets.length - 2] : undefined;
  const added: Bracket = before_last
    ? { upTo: (before_last.upTo ?? 0) + BRACKET_STEP, rate: before_last.rate }
    : { upTo: BRACKET_STEP, rate: 35 };
  if (brackets.length === 0) return [added];
  return [...brackets.slice(0, -1), added, brackets[brackets.length - 1]];
}

export function can_remove_bracket(brackets: Bracket[]): boolean {
  return brackets.length > MIN_BRACKETS;
}

export function remove_bracket(brackets: Bracket[], index: number): Bracket[] {
  if (!can_remove_bracket(brackets)) return brackets;
  return brackets.filter((_, at) => at !== index);
}

// An emptied ceiling makes the bracket open-ended.
export function ceiling_of(typed: string): number | null {
  if (typed.trim() === "") return null;
  const value = Number(typed);
  return Number.isFinite(value) ? value : null;
}

export function rate_of(typed: string): number {
  return number_or_zero(typed);
}

export function update_bracket(brackets: Bracket[], index: number, change: Partial<Bracket>): Bracket[] {
  return brackets.map((bracket, at) => (at === index ? { ...bracket, ...change } : bracket));
}

// ---- backup form

// Not a number, or below one hour, is one hour; the core counts whole hours.
export function interval_hours_of(typed: string): number {
  const value = Math.trunc(Number(typed));
  return typed.trim() === "" || !Number.isFinite(value) || value < 1 ? 1 : value;
}

// ---- health card

// The diagnosis the health card shows and its time (milliseconds since the epoch): the one run in
// this session (`run`, asked at `asked_at`, answered at `run_at`), or the one the core kept, which
// may date from before a restart, once it is that run's own copy or newer: the core stamps it when
// the check ends, to the second, so a kept time from the second the run was asked on is that run.
// The time shown is then the one a reload shows. null when there is neither.
export function shown_health(
  run: DataHealthReport | undefined,
  asked_at: number,
  run_at: number,
  kept: DataHealthCheck | null | undefined,
): { report: DataHealthReport; at: number } | null {
  const kept_at = kept ? Date.parse(kept.checkedAt) : Number.NaN;
  if (kept && (run === undefined || kept_at >= Math.floor(asked_at / 1000) * 1000)) return { report: kept.report, at: kept_at };
  if (run !== undefined) return { report: run, at: run_at };
  return null;
}

export function database_healthy(report: DataHealthReport | undefined): boolean {
  return !!report && report.quickCheck === "ok" && report.foreignKeyViolations === 0;
}

export function can_repair(report: DataHealthReport | undefined): boolean {
  return database_healthy(report) && report!.repairRecommended === true;
}

export function can_purge(report: DataHealthReport | undefined): boolean {
  return database_healthy(report);
}

export function waiting_syncs(report: DataHealthReport): number {
  const counts = [report.syncPending, report.syncFailed, report.syncConflicts];
  return counts.some((count) => count < 0) ? -1 : counts.reduce((sum, count) => sum + count, 0);
}

// "Dernière sauvegarde : …" in the computer's own time, from the core's UTC text.
export function last_backup_time(last_backup_at: string | null | undefined, locale = "fr-FR"): string | null {
  const m = last_backup_at ? /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})/.exec(last_backup_at) : null;
  if (!m) return last_backup_at || null;
  const at = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6])));
  return new Intl.DateTimeFormat(locale, { day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(at);
}

export const PURGE_WORD = "SUPPRIMER";

export function purge_confirmed(typed: string | null): boolean {
  return typed === PURGE_WORD;
}
