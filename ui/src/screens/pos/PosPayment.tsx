// The cart's totals, the payment method, the cash handed over and the sale button.
import { useTranslation } from "react-i18next";
import type { PosPaymentMethod } from "../../commands/pos";
import { useUiStore } from "../../state/ui_store";
import { amount_text, change_due, parse_amount, PAYMENT_METHODS } from "./pos_logic";

export function Payment({
  totals,
  method,
  onMethod,
  received,
  onReceived,
  can_complete,
  onComplete,
}: {
  totals: { ht: number; tva: number; ttc: number };
  method: PosPaymentMethod;
  onMethod: (method: PosPaymentMethod) => void;
  received: string;
  onReceived: (text: string) => void;
  can_complete: boolean;
  onComplete: () => void;
}) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const change = method === "cash" && received.trim() !== "" ? change_due(parse_amount(received), totals.ttc) : null;
  return (
    <div className="pos-pay">
      <dl className="pos-totals">
        <dt>{t("pos.subtotal")}</dt>
        <dd>{amount_text(totals.ht, language)}</dd>
        <dt>{t("pos.tax")}</dt>
        <dd>{amount_text(totals.tva, language)}</dd>
        <dt>{t("pos.total")}</dt>
        <dd>{amount_text(totals.ttc, language)}</dd>
      </dl>
      <div className="pos-pay-row">
        <label>
          {t("pos.paymentMethod")}
          <select className="input" value={method} onChange={(event) => onMethod(event.target.value as PosPaymentMethod)}>
            {PAYMENT_METHODS.map((m) => (
              <option key={m} value={m}>
                {t(`pos.methods.${m}`)}
              </option>
            ))}
          </select>
        </label>
        {method === "cash" && (
          <label>
            {t("pos.amountReceived")}
            <input className="input" type="number" min={totals.ttc} value={received} onChange={(event) => onReceived(event.target.value)} />
          </label>
        )}
        <button type="button" className="button button-primary pos-complete" disabled={!can_complete} onClick={onComplete}>
          {t("pos.completeSale")}
        </button>
      </div>
      {change !== null && (
        <p className="pos-change" data-testid="pos-change">
          {t("pos.changeDue", { amount: amount_text(change, language) })}
        </p>
      )}
    </div>
  );
}
