import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { Bar, BarChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { get_company } from "../../commands/company";
import { get_dashboard_stats } from "../../commands/dashboard";
import { seed_demo_data } from "../../commands/maintenance";
import { list_documents_paginated } from "../../commands/sales";
import { useUiStore } from "../../state/ui_store";
import { confirm_action } from "../../lib/dialogs";
import { format_date, format_money } from "../../lib/format";
import { error_display_text } from "../../lib/invoke";
import { use_can } from "../../lib/session";
import { demo_offered, profile_incomplete, recent_invoices, revenue_bars } from "./dashboard_logic";
import "./dashboard.css";
import { dashboard_keys } from "../../lib/keys/dashboard";
import { document_keys } from "../../lib/keys/documents";
import { company_keys } from "../../lib/keys/company";
import { client_keys } from "../../lib/keys/parties";
import { item_keys } from "../../lib/keys/items";

// Each read leaves a mark when its answer reaches the screen, so that the time from the last
// answer to the first full drawing can be measured in a real page.
const READ_MARK_PREFIX = "dashboard-read:";
function marked<T>(name: string, read: () => Promise<T>): () => Promise<T> {
  return async () => {
    const value = await read();
    performance.mark(`${READ_MARK_PREFIX}${name}`);
    return value;
  };
}

const RECENT_INVOICES = 5;

export function DashboardScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const cache = useQueryClient();
  const language = useUiStore((state) => state.language);
  // A sub-account lacking every view code the figures need is refused: the rest still draws.
  const stats = useQuery({ queryKey: dashboard_keys.stats, queryFn: marked("dashboard", get_dashboard_stats), retry: false });
  // The five newest invoices only, from the core's date index.
  const invoices = useQuery({
    queryKey: document_keys.recent_invoices,
    queryFn: marked("invoices", async () => (await list_documents_paginated("invoice", RECENT_INVOICES)).rows),
    retry: false,
  });
  const company = useQuery({ queryKey: company_keys.company, queryFn: marked("company", get_company), retry: false });
  const [demo_error, set_demo_error] = useState<string | null>(null);
  // Shortcuts only to what this session may create.
  const can_create = { invoice: use_can("invoices.create"), client: use_can("clients.create"), product: use_can("products.create") };

  const seed = use_command_mutation({
    mutationFn: seed_demo_data,
    onMutate: () => set_demo_error(null),
    onSuccess: async () => {
      await Promise.all(
        [client_keys.all, item_keys.all, document_keys.invoices, document_keys.quotes, dashboard_keys.stats].map((key) =>
          cache.invalidateQueries({ queryKey: key }),
        ),
      );
    },
    onError: (failure) => set_demo_error(error_display_text(failure)),
  });

  if (stats.isPending) return <p className="dashboard-loading">{t("dashboard.loading")}</p>;

  const figures = stats.data ?? null;
  const figure = (value: number | undefined, as_money = false) =>
    value === undefined ? "—" : as_money ? format_money(value, language) : String(value);
  // The revenue is the year's, HT: its card names the year.
  const title_of = (key: string) =>
    key === "totalRevenue" ? t("dashboard.totalRevenue", { year: figures?.revenueYear ?? "" }).trim() : t(`dashboard.${key}`);
  const bars = figures ? revenue_bars(figures.monthlyRevenue, language === "ar") : [];
  const recent = recent_invoices(invoices.data ?? []);

  const load_demo = async () => {
    if (seed.isPending) return;
    if (!(await confirm_action(t("dashboard.demoConfirm")))) return;
    seed.mutate();
  };

  return (
    <div className="dashboard">
      <header className="dashboard-header">
        <div>
          <p className="dashboard-eyebrow">{t("dashboard.brand")}</p>
          <h1>{t("dashboard.title")}</h1>
        </div>
        <div className="dashboard-shortcuts">
          {can_create.invoice && (
            <button type="button" className="button button-primary" onClick={() => navigate("/invoices?new=1")}>
              {t("dashboard.newInvoice")}
            </button>
          )}
          {can_create.client && (
            <button type="button" className="button button-ghost" onClick={() => navigate("/clients?new=1")}>
              {t("dashboard.newClient")}
            </button>
          )}
          {can_create.product && (
            <button type="button" className="button button-ghost" onClick={() => navigate("/items?new=1")}>
              {t("dashboard.newProduct")}
            </button>
          )}
        </div>
      </header>

      {profile_incomplete(company.data) && (
        <section className="dashboard-card dashboard-warning" aria-label={t("dashboard.profileIncomplete")}>
          <h2>{t("dashboard.profileIncomplete")}</h2>
          <p>{t("dashboard.profileIncompleteText")}</p>
          <button type="button" className="button button-primary" onClick={() => navigate("/settings")}>
            {t("dashboard.settings")}
          </button>
        </section>
      )}

      {demo_offered(figures) && (
        <section className="dashboard-card dashboard-demo" aria-label={t("dashboard.demoTitle")}>
          <h2>{t("dashboard.demoTitle")}</h2>
          <p>{t("dashboard.demoText")}</p>
          {demo_error && (
            <p className="dashboard-error" role="alert">
              {demo_error}
            </p>
          )}
          <button type="button" className="button button-primary" disabled={seed.isPending} onClick={() => void load_demo()}>
            {seed.isPending ? t("dashboard.loading") : t("dashboard.loadDemo")}
          </button>
        </section>
      )}

      <div className="dashboard-figures">
        {(
          [
            ["totalRevenue", figure(figures?.totalRevenue, true)],
            ["totalInvoices", figure(figures?.totalInvoices)],
            ["pendingInvoices", figure(figures?.pendingInvoices)],
            ["totalClients", figure(figures?.totalClients)],
          ] as const
        ).map(([key, value]) => (
          <section key={key} className="dashboard-card dashboard-figure" aria-label={title_of(key)}>
            <h2>{title_of(key)}</h2>
            <p className="dashboard-figure-value">{value}</p>
            {key === "totalRevenue" && figures && <p className="dashboard-figure-note">TTC : {figure(figures.totalRevenueTtc, true)}</p>}
          </section>
        ))}
      </div>

      {bars.length > 0 && (
        <section className="dashboard-card" aria-label={t("dashboard.monthlyRevenue")}>
          <h2>{t("dashboard.monthlyRevenue")}</h2>
          <div className="dashboard-chart">
            <ResponsiveContainer width="100%" height={260}>
              <BarChart data={bars}>
                <XAxis dataKey="month" />
                {/* As wide as its longest label, whatever the amounts reach. */}
                <YAxis orientation={language === "ar" ? "right" : "left"} width="auto" />
                <Tooltip formatter={(_value, _name, item) => format_money((item.payload as { revenue: number }).revenue, language)} />
                <Bar dataKey="height" name={t("dashboard.monthlyRevenue")} fill="#2563eb" isAnimationActive={false} />
              </BarChart>
            </ResponsiveContainer>
          </div>
        </section>
      )}

      {recent.length > 0 && (
        <section className="dashboard-card" aria-label={t("dashboard.recentInvoices")}>
          <h2>{t("dashboard.recentInvoices")}</h2>
          <table className="dashboard-table">
            <thead>
              <tr>
                <th>{t("dashboard.invoiceNumber")}</th>
                <th>{t("dashboard.client")}</th>
                <th>{t("dashboard.issueDate")}</th>
                <th>{t("dashboard.amount")}</th>
              </tr>
            </thead>
            <tbody>
              {recent.map((invoice) => (
                <tr key={invoice.id}>
                  <td>{invoice.number}</td>
                  <td>{invoice.clientName ? invoice.clientName : "—"}</td>
                  <td>{format_date(invoice.issueDate, language)}</td>
                  <td>{format_money(invoice.totalTtc, language)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      )}
    </div>
  );
}
