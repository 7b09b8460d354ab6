import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { list_pos_sales } from "../../commands/pos";
import { useUiStore } from "../../state/ui_store";
import { format_date_time } from "../../lib/format";
import { error_display_text } from "../../lib/invoke";
import { amount_text } from "./pos_logic";
import "./pos.css";

export function PosSalesScreen() {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const sales = useQuery({ queryKey: ["pos-sales"], queryFn: () => list_pos_sales(null) });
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
          <table className="pos-table">
            <thead>
              <tr>
                <th>{t("pos.ticket")}</th>
                <th>{t("common.date")}</th>
                <th>{t("common.status")}</th>
                <th>{t("pos.total")}</th>
                <th>{t("pos.payment")}</th>
              </tr>
            </thead>
            <tbody>
              {sales.data.map((sale) => (
                <tr key={sale.id}>
                  <td>{sale.saleNumber}</td>
                  <td>{format_date_time(sale.createdAt, language)}</td>
                  <td>{sale.status}</td>
                  <td>{amount_text(sale.totalTtc, language)}</td>
                  <td>{sale.paymentStatus}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </section>
  );
}
