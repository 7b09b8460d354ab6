// One payslip as a printable document, with printing and export as a PDF file.
import { useTranslation } from "react-i18next";
import { Dialog } from "../../components/Dialog";
import { Ltr } from "../../components/Ltr";
import type { Company } from "../../commands/company";
import type { Payslip } from "../../commands/payroll";
import { format_money } from "../../lib/format";
import { amount_in_words } from "../../lib/words";
import { use_pdf_export } from "../../lib/save_pdf";
import { payment_method_text, payslip_employee, payslip_pdf_name, payslip_reference } from "./payroll_logic";

export const PAYSLIP_PRINT_AREA = "payslip-print-area";

const or_dash = (text: string | null | undefined) => (text && text.trim() !== "" ? text : "—");

export function PayslipDialog({ payslip, company, onClose }: { payslip: Payslip; company: Company; onClose(): void }) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const pdf = use_pdf_export();
  const employee = payslip_employee(payslip);
  const money = (amount: number) => format_money(amount, language, company.currencyCode);
  const lines = [...payslip.lines].sort((a, b) => a.position - b.position);
  return (
    <Dialog open title={t("payroll.payslip")} onClose={onClose} busy={pdf.state.running} size="large">
      <div id={PAYSLIP_PRINT_AREA} className="bo-payslip" dir={language === "ar" ? "rtl" : "ltr"}>
        <div className="bo-payslip-head">
          <div>
            <strong>{company.name}</strong>
            <div>{company.address ? <Ltr>{company.address}</Ltr> : null}</div>
            <div>
              {company.phone ? <Ltr whole>{company.phone}</Ltr> : null}
              {company.email ? (
                <>
                  {" • "}
                  <Ltr whole>{company.email}</Ltr>
                </>
              ) : null}
            </div>
            <div>
              NIF : <Ltr whole>{or_dash(company.nif)}</Ltr> · NIS : <Ltr whole>{or_dash(company.nis)}</Ltr> · RC :{" "}
              <Ltr whole>{or_dash(company.rc)}</Ltr>
            </div>
            <div>
              CNAS : <Ltr whole>{or_dash(company.cnasNumber)}</Ltr>
            </div>
          </div>
          <div>
            <strong>{t("payroll.payslip")}</strong>
            <div>
              {t("payroll.period")} : <Ltr whole>{payslip.period}</Ltr>
            </div>
            <div>
              {t("payroll.reference")} : <Ltr whole>{payslip_reference(payslip.id)}</Ltr>
            </div>
          </div>
        </div>
        <div className="bo-payslip-parties">
          <div>
            <div className="bo-sub">{t("payroll.employee")}</div>
            <strong>
              {employee.firstName} {employee.lastName}
            </strong>
            <div>
              {t("hr.nas")} : <Ltr whole>{employee.nas}</Ltr>
            </div>
            <div>
              {t("hr.nif")} : <Ltr whole>{or_dash(employee.nif)}</Ltr>
            </div>
          </div>
          <div>
            <div className="bo-sub">{t("hr.position")}</div>
            <strong>{employee.position}</strong>
            <div>
              {t("hr.classification")} : {or_dash(employee.classification)}
            </div>
            <div>
              {t("hr.contractType")} : {t(`hr.contracts.${employee.contractType}`, { defaultValue: employee.contractType })}
            </div>
          </div>
        </div>
        <table>
          <thead>
            <tr>
              <th>{t("payroll.designation")}</th>
              <th className="bo-amount">{t("payroll.amount")}</th>
            </tr>
          </thead>
          <tbody>
            {lines.map((line) => (
              <tr key={line.id}>
                <td>{`${line.lineType === "deduction" ? "− " : "+ "}${line.label}`}</td>
                <td className="bo-amount">{money(line.amount)}</td>
              </tr>
            ))}
            <tr className="bo-payslip-total">
              <td>{t("payroll.totalGross")}</td>
              <td className="bo-amount">{money(payslip.grossSalary)}</td>
            </tr>
            <tr>
              <td>{t("payroll.cnasEmployee")}</td>
              <td className="bo-amount">− {money(payslip.cnasEmployee)}</td>
            </tr>
            <tr>
              <td>{t("payroll.irg")}</td>
              <td className="bo-amount">− {money(payslip.irg)}</td>
            </tr>
            <tr className="bo-payslip-total">
              <td>{t("payroll.netPay")}</td>
              <td className="bo-amount">{money(payslip.netSalary)}</td>
            </tr>
          </tbody>
        </table>
        <div>
          {t("payroll.paymentMethod")} : {payment_method_text(employee.paymentMethod, t)}
        </div>
        <div>
          {t("payroll.amountInWords")} : {amount_in_words(payslip.netSalary, language, company.currencyCode)}
        </div>
        <div className="bo-payslip-signatures">
          <div>{t("payroll.employerSignature")}</div>
          <div>{t("payroll.employeeSignature")}</div>
        </div>
        <p className="bo-payslip-notice">{t("payroll.notice")}</p>
      </div>
      {pdf.state.saved ? (
        <div className="status-line status-success" role="status">
          {t("common.pdfSaved")}
        </div>
      ) : null}
      {pdf.state.error ? (
        <div className="status-line status-error" role="alert">
          {pdf.state.error}
        </div>
      ) : null}
      <div className="dialog-footer no-print">
        <button type="button" className="button" onClick={() => window.print()}>
          {t("common.print")}
        </button>
        <button
          type="button"
          className="button"
          disabled={pdf.state.running}
          onClick={() => void pdf.save(PAYSLIP_PRINT_AREA, payslip_pdf_name(employee.lastName, payslip.period))}
        >
          {pdf.state.running ? t("common.generatingPdf") : t("common.exportPdf")}
        </button>
        <button type="button" className="button" onClick={onClose}>
          {t("common.cancel")}
        </button>
      </div>
    </Dialog>
  );
}
