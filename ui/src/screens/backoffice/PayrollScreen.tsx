// The payroll screen: a month's calculation with per-employee variable elements, its validation,
// the payslips and the history of validated ones.
import { Fragment, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { Badge } from "../../components/Badge";
import { DataTable } from "../../components/DataTable";
import { get_company } from "../../commands/company";
import { calculate_payroll, list_payroll_settings, list_payslips, validate_payroll, type PayrollRun, type Payslip } from "../../commands/payroll";
import { format_money } from "../../lib/format";
import { Card, ErrorBox, Indicator, NumberField, PageHead, failure_text } from "./parts";
import { PayslipDialog } from "./PayslipDialog";
import {
  ADJUSTMENT_FIELDS,
  current_period,
  employer_cost,
  employer_rate,
  irg_base,
  payslip_employee,
  payslip_history,
  payslip_reference,
  settings_in_force,
  with_adjustment,
  type AdjustmentBook,
} from "./payroll_logic";
import { payroll_keys } from "../../lib/keys/payroll";
import { company_keys } from "../../lib/keys/company";


const ADJUSTMENT_LABELS = {
  variableAllowances: "payroll.variableAllowances",
  taxableBenefits: "payroll.taxableBenefits",
  absences: "payroll.absences",
  otherDeductions: "payroll.otherDeductions",
} as const;

export function PayrollScreen() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [period, set_period] = useState(current_period);
  const [run, set_run] = useState<PayrollRun | null>(null);
  const [book, set_book] = useState<AdjustmentBook>({});
  const [typed, set_typed] = useState<Record<string, string>>({});
  const [open_row, set_open_row] = useState<number | null>(null);
  const [payslip, set_payslip] = useState<Payslip | null>(null);
  const history_card = useRef<HTMLDivElement>(null);
  const company = useQuery({ queryKey: company_keys.company, queryFn: get_company });
  const settings = useQuery({ queryKey: payroll_keys.settings, queryFn: list_payroll_settings });
  const history = useQuery({ queryKey: payroll_keys.payslip_history, queryFn: () => list_payslips(null) });
  const in_force = settings_in_force(settings.data ?? [], period);
  const rate = employer_rate(in_force);
  const money = (amount: number) => format_money(amount, i18n.language);

  const calculate = use_command_mutation({
    mutationFn: () => calculate_payroll(period, Object.values(book)),
    onSuccess: (answer) => {
      set_run(answer);
      set_open_row(null);
    },
  });
  // A refused validation changes nothing on the screen.
  const validate = use_command_mutation({
    mutationFn: (shown: PayrollRun) => validate_payroll(shown.id),
    onSuccess: (_answer, shown) => {
      set_run({ ...shown, status: "validated", payslips: shown.payslips.map((slip) => ({ ...slip, status: "validated" })) });
      void client.invalidateQueries({ queryKey: payroll_keys.payslips });
    },
    onError: () => undefined,
  });
  const calculate_button = (
    <button type="button" className="button button-primary" disabled={calculate.isPending} onClick={() => calculate.mutate()}>
      {calculate.isPending ? t("common.loading") : t("payroll.calculate")}
    </button>
  );
  const validated = run?.status === "validated";
  const type_adjustment = (employee_id: number, field: (typeof ADJUSTMENT_FIELDS)[number], text: string) => {
    // A negative amount is kept at 0, and the field says so.
    set_typed({ ...typed, [`${employee_id}:${field}`]: Number.parseFloat(text) < 0 ? "0" : text });
    set_book(with_adjustment(book, employee_id, field, text));
  };
  // What the field shows once the user leaves it is what will be sent.
  const shown_adjustment = (employee_id: number, field: (typeof ADJUSTMENT_FIELDS)[number]) =>
    typed[`${employee_id}:${field}`] ?? String(book[employee_id]?.[field] ?? 0);

  return (
    <div className="bo-page">
      <PageHead
        label={t("payroll.prepare")}
        title={t("payroll.title")}
        subtitle={t("payroll.subtitle")}
        actions={
          <>
            <button type="button" className="button" onClick={() => navigate("/hr")}>
              {t("payroll.employees")}
            </button>
            <label className="bo-field">
              {t("payroll.period")}
              <input type="month" value={period} onChange={(event) => set_period(event.target.value)} />
            </label>
            {calculate_button}
          </>
        }
      />
      <nav className="bo-tabs" aria-label={t("payroll.prepare")}>
        <button type="button" className="button bo-tab-current" aria-current="page">
          {t("payroll.prepare")}
        </button>
        <button type="button" className="button" onClick={() => history_card.current?.scrollIntoView({ behavior: "smooth" })}>
          {t("payroll.history")}
        </button>
        <button type="button" className="button" onClick={() => navigate("/settings#settings-payroll")}>
          {t("payroll.settings")}
        </button>
      </nav>
      {calculate.isError ? <ErrorBox text={failure_text(calculate.error)} /> : null}
      {run === null ? (
        <Card title={t("payroll.title")}>
          <p>{t("payroll.emptyHint")}</p>
          {calculate_button}
        </Card>
      ) : (
        <>
          <div className="bo-indicators">
            <Indicator label={t("payroll.totalGross")} value={money(run.totalGross)} />
            <Indicator label={t("payroll.totalCnas")} value={money(run.totalCnas)} />
            <Indicator label={t("payroll.totalIrg")} value={money(run.totalIrg)} />
            <Indicator label={t("payroll.otherDeductions")} value={money(run.payslips.reduce((sum, slip) => sum + slip.otherDeductions, 0))} />
            <Indicator label={t("payroll.totalNet")} value={money(run.totalNet)} />
            <Indicator label={t("payroll.employerCost")} value={money(employer_cost(run.totalGross, rate))} />
          </div>
          <Card
            title={`${t("payroll.payslips")} — ${run.period}`}
            actions={
              validated ? (
                <Badge variant="success">{t("payroll.validated")}</Badge>
              ) : (
                <>
                  <button type="button" className="button" disabled={calculate.isPending} onClick={() => calculate.mutate()}>
                    {t("payroll.recalculate")}
                  </button>
                  <button type="button" className="button button-primary" disabled={validate.isPending} onClick={() => validate.mutate(run)}>
                    {t("payroll.validate")}
                  </button>
                </>
              )
            }
          >
            <p className="bo-sub">{t("payroll.rowHint")}</p>
            <div className="table-frame">
              <table className="data-table">
                <thead>
                  <tr>
                    <th scope="col">{t("payroll.employee")}</th>
                    <th scope="col">{t("hr.position")}</th>
                    <th scope="col" className="align-end">
                      {t("payroll.totalGross")}
                    </th>
                    <th scope="col" className="align-end">
                      {t("payroll.cnas")}
                    </th>
                    <th scope="col" className="align-end">
                      {t("payroll.irg")}
                    </th>
                    <th scope="col" className="align-end">
                      {t("payroll.netPay")}
                    </th>
                    <th scope="col">{t("common.actions")}</th>
                  </tr>
                </thead>
                <tbody>
                  {run.payslips.map((slip) => {
                    const employee = payslip_employee(slip);
                    return (
                      <Fragment key={slip.id}>
                        <tr>
                          <td>
                            <div>
                              {employee.firstName} {employee.lastName}
                            </div>
                            <div className="bo-sub">{employee.nas}</div>
                          </td>
                          <td>{employee.position}</td>
                          <td className="align-end">{money(slip.grossSalary)}</td>
                          <td className="align-end">{money(slip.cnasEmployee)}</td>
                          <td className="align-end">{money(slip.irg)}</td>
                          <td className="align-end">{money(slip.netSalary)}</td>
                          <td>
                            <div className="bo-row-actions">
                              <button
                                type="button"
                                className="button"
                                aria-expanded={open_row === slip.employeeId}
                                onClick={() => set_open_row(open_row === slip.employeeId ? null : slip.employeeId)}
                              >
                                {t("payroll.details")}
                              </button>
                              <button type="button" className="button" disabled={!company.data} onClick={() => set_payslip(slip)}>
                                {t("payroll.openPayslip")}
                              </button>
                            </div>
                          </td>
                        </tr>
                        {open_row === slip.employeeId ? (
                          <tr>
                            <td colSpan={7}>
                              <div className="bo-detail">
                                {ADJUSTMENT_FIELDS.map((field) => (
                                  <NumberField
                                    key={field}
                                    label={t(ADJUSTMENT_LABELS[field])}
                                    value={shown_adjustment(slip.employeeId, field)}
                                    onChange={(text) => type_adjustment(slip.employeeId, field, text)}
                                    min={0}
                                    disabled={validated}
                                  />
                                ))}
                                <div>
                                  {t("payroll.irgBase")}: {money(irg_base(slip))}
                                </div>
                                <div>
                                  {t("payroll.employerCost")}: {money(employer_cost(slip.grossSalary, rate))}
                                </div>
                                <div>
                                  {t("payroll.appliedSettings")}: {in_force?.effectiveFrom ?? run.period}
                                </div>
                              </div>
                            </td>
                          </tr>
                        ) : null}
                      </Fragment>
                    );
                  })}
                </tbody>
              </table>
            </div>
          </Card>
        </>
      )}
      <div ref={history_card}>
        <Card title={t("payroll.history")}>
          <DataTable
            rows={payslip_history(history.data ?? [])}
            loading={history.isPending}
            row_key={(slip) => slip.id}
            columns={[
              { key: "reference", header: t("payroll.reference"), cell: (slip) => payslip_reference(slip.id) },
              { key: "period", header: t("payroll.period"), cell: (slip) => slip.period },
              { key: "status", header: t("common.status"), cell: () => <Badge variant="success">{t("payroll.validated")}</Badge> },
              { key: "net", header: t("payroll.netPay"), align: "end", cell: (slip) => money(slip.netSalary) },
            ]}
          />
        </Card>
      </div>
      {payslip && company.data ? <PayslipDialog payslip={payslip} company={company.data} onClose={() => set_payslip(null)} /> : null}
    </div>
  );
}
