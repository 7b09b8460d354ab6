import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { list_pos_sales } from "../../commands/pos";
import { useUiStore } from "../../state/ui_store";
import { format_date_time } from "../../lib/format";
import { error_display_text } from "../../lib/invoke";
import { amount_text, day_totals, local_day_span } from "./pos_logic";
import "./pos.css";
import { pos_keys } from "../../lib/keys/pos";

// The day's tickets, of every session of the local day, and under them what the drawer should hold:
// the total per payment method and in all.
export function PosSalesScreen() {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const span = local_day_span();
  const sales = useQuery({ queryKey: pos_keys.sales_from(span.from), queryFn: () => list_pos_sales(null, span) });
  // A value the tables do not know is shown as the core stores it.
  const method_text = (method: string | null) => (method ? t(`pos.methods.${method}`, { defaultValue: method }) : "—");
  const totals = sales.data ? day_totals(sales.data) : null;
  return (
    <section className="pos-screen">
      <header className="pos-head">
        <div>
          <div className="pos-kicker">{t("pos.label")}</div>
          <h1>{t("pos.salesTitle")}</h1>
          <p>{t("pos.salesHelp")}</p>
        </div>
      </header>
      <div className="pos-card">
        <h2>{t("pos.tickets")}</h2>
        {sales.isPending ? (
          <p>{t("common.loading")}</p>
        ) : sales.isError ? (
          <p role="alert">{error_display_text(sales.error)}</p>
        ) : sales.data.length === 0 ? (
          <p>{t("pos.noSales")}</p>
        ) : (
          <>
            <div className="pos-table-scroll">
              <table className="pos-table">
                <thead>
                  <tr>
                    <th>{t("pos.ticket")}</th>
                    <th>{t("common.date")}</th>
                    <th>{t("common.status")}</th>
                    <th>{t("pos.total")}</th>
                    <th>{t("pos.payment")}</th>
                    <th>{t("pos.paymentMethod")}</th>
                  </tr>
                </thead>
                <tbody>
                  {sales.data.map((sale) => (
                    <tr key={sale.id}>
                      <td>{sale.saleNumber}</td>
                      <td>{format_date_time(sale.createdAt, language)}</td>
                      <td>{t(`pos.saleStatuses.${sale.status}`, { defaultValue: sale.status })}</td>
                      <td>{amount_text(sale.totalTtc, language)}</td>
                      <td>{t(`pos.paymentStatuses.${sale.paymentStatus}`, { defaultValue: sale.paymentStatus })}</td>
                      <td>{method_text(sale.paymentMethod)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
            {totals && (
              <dl className="pos-totals pos-day-totals" aria-label={t("pos.dayTotal")}>
                {totals.by_method.map((entry) => (
                  <div key={entry.method} className="pos-total-row">
                    <dt>{method_text(entry.method || null)}</dt>
                    <dd>{amount_text(entry.total, language)}</dd>
                  </div>
                ))}
                <div className="pos-total-row pos-total-all">
                  <dt>{t("pos.dayTotal")}</dt>
                  <dd>{amount_text(totals.total, language)}</dd>
                </div>
              </dl>
            )}
          </>
        )}
      </div>
    </section>
  );
}
