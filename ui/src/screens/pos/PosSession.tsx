import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { close_cashier_session, list_pos_warehouses, open_cashier_session, type CashierSession, type Warehouse } from "../../commands/pos";
import { useUiStore } from "../../state/ui_store";
import { error_display_text } from "../../lib/invoke";
import { use_pending_call } from "../../lib/pending";
import { amount_text, parse_amount, warehouse_label } from "./pos_logic";

// The core's refusal of a count that differs from the expected cash without a note.
const NOTE_REQUIRED = "Une note est obligatoire lorsqu'un écart de caisse existe.";

export interface FaceProps {
  cashier: number | null;
  message: string | null;
  set_message: (text: string | null) => void;
  reload: () => Promise<void>;
}

export function OpenCard({ cashier, message, set_message, reload }: FaceProps) {
  const { t } = useTranslation();
  const [warehouses, set_warehouses] = useState<Warehouse[] | null>(null);
  const [chosen, set_chosen] = useState<number | null>(null);
  const [float, set_float] = useState("0");
  const busy_call = use_pending_call();
  const busy = busy_call.pending;

  useEffect(() => {
    list_pos_warehouses()
      .then(set_warehouses)
      .catch((failure) => {
        set_warehouses([]);
        set_message(error_display_text(failure));
      });
  }, [set_message]);
  useEffect(() => {
    if (!warehouses) return;
    if (warehouses.length > 0 && message === t("pos.noWarehouseAvailable")) set_message(null);
    if (!warehouses.some((w) => w.id === chosen)) set_chosen(warehouses[0]?.id ?? null);
  }, [warehouses, chosen, message, set_message, t]);

  const loading = warehouses === null;
  const open = async () => {
    if (cashier === null) return set_message(t("pos.noCashier"));
    if (chosen === null) return set_message(t("pos.noWarehouseAvailable"));
    set_message(null);
    try {
      await open_cashier_session({ cashierUserId: cashier, warehouseId: chosen, openingCash: parse_amount(float) });
      await reload();
    } catch (failure) {
      set_message(error_display_text(failure));
    }
  };

  return (
    <section className="pos-screen">
      <div className="pos-card pos-open">
        <h1>{t("pos.openRegister")}</h1>
        <p>{t("pos.openHelp")}</p>
        <label>
          {t("pos.registerWarehouse")}
          <select
            className="input"
            value={chosen ?? ""}
            disabled={loading || warehouses.length === 0}
            onChange={(event) => set_chosen(Number(event.target.value))}
          >
            {loading || warehouses.length === 0 ? (
              <option value="">{loading ? t("common.loading", "Chargement...") : t("pos.noActiveWarehouse")}</option>
            ) : (
              warehouses.map((w) => (
                <option key={w.id} value={w.id}>
                  {warehouse_label(w, t)}
                </option>
              ))
            )}
          </select>
        </label>
        <label>
          {t("pos.openingFloat")}
          <input className="input" type="number" min={0} value={float} onChange={(event) => set_float(event.target.value)} />
        </label>
        {warehouses?.length === 0 && <p className="pos-warning">{t("pos.noWarehouseAvailable")}</p>}
        {message && <p role="alert">{message}</p>}
        <button type="button" className="button button-primary" disabled={busy || loading || chosen === null} onClick={() => void busy_call.run(open)}>
          {t("pos.openRegister")}
        </button>
      </div>
    </section>
  );
}

// The head of an open register: the session, its warehouse, and the count that closes it.
export function SessionHead({ cashier, session, set_message, reload }: Omit<FaceProps, "message" | "cashier"> & { cashier: number; session: CashierSession }) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const [warehouse_name, set_warehouse_name] = useState("");
  const [counted, set_counted] = useState("");
  const [note, set_note] = useState("");
  const note_ref = useRef<HTMLInputElement>(null);
  const busy_call = use_pending_call();

  useEffect(() => {
    list_pos_warehouses()
      .then((list) => set_warehouse_name(list.find((w) => w.id === session.warehouseId)?.name ?? ""))
      .catch(() => set_warehouse_name(""));
  }, [session.warehouseId]);

  const close = async () => {
    try {
      const closed = await close_cashier_session({
        sessionId: session.id,
        cashierUserId: cashier,
        countedCash: parse_amount(counted),
        closingNote: note.trim() === "" ? null : note.trim(),
      });
      set_message(`${t("pos.registerClosed")} (${amount_text(closed.cashDifference ?? 0, language)})`);
      await reload();
    } catch (failure) {
      const text = error_display_text(failure);
      set_message(text);
      if (text === NOTE_REQUIRED) note_ref.current?.focus();
    }
  };

  return (
    // One row on the shop's screens, so that the cart keeps the height: the fields' names are
    // their placeholders (and their labels for a screen reader).
    <header className="pos-head">
      <div className="pos-head-title">
        <div className="pos-kicker">{t("pos.label")}</div>
        <h1>{t("pos.title")}</h1>
        <p>{`${t("pos.session")} #${session.id} · ${warehouse_name}`}</p>
      </div>
      <div className="pos-closing">
        <label>
          <span className="pos-hidden">{t("pos.countedCash")}</span>
          <input
            className="input"
            type="number"
            min={0}
            placeholder={t("pos.countedCash")}
            title={t("pos.countedCash")}
            value={counted}
            onChange={(event) => set_counted(event.target.value)}
          />
        </label>
        <label>
          <span className="pos-hidden">{t("pos.closingNote")}</span>
          <input
            className="input"
            ref={note_ref}
            placeholder={t("pos.closingNote")}
            title={t("pos.closingNote")}
            value={note}
            onChange={(event) => set_note(event.target.value)}
          />
        </label>
        <button type="button" className="button button-ghost" disabled={busy_call.pending || counted.trim() === ""} onClick={() => void busy_call.run(close)}>
          {t("pos.closeRegister")}
        </button>
      </div>
    </header>
  );
}
