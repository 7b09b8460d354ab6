// The employees screen: indicators, search, the staff table and the employee form.
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { Badge } from "../../components/Badge";
import { DataTable } from "../../components/DataTable";
import { Dialog } from "../../components/Dialog";
import { create_employee, list_employees, seed_demo_hr, set_employee_status, update_employee, type Employee, type EmployeeInput } from "../../commands/payroll";
import { format_money } from "../../lib/format";
import { FormButtons, TextField } from "../../components/fields";
import { ErrorBox, Card, Indicator, NumberField, OutcomeBox, PageHead, SelectField, type Outcome, failure_text } from "./parts";
import { parse_amount } from "./expenses_logic";
import { CONTRACT_TYPES, current_salary, employee_form_of, employee_indicators, employee_payload, filter_employees, new_employee_form } from "./payroll_logic";
import { payroll_keys } from "../../lib/keys/payroll";


export function EmployeesScreen() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const employees = useQuery({ queryKey: payroll_keys.employees_with_inactive, queryFn: () => list_employees(true) });
  const [search, set_search] = useState("");
  const [show_inactive, set_show_inactive] = useState(false);
  const [editing, set_editing] = useState<{ id: number | null; form: EmployeeInput } | null>(null);
  const [demo_text, set_demo_text] = useState<Outcome | null>(null);
  const refresh = () => void client.invalidateQueries({ queryKey: payroll_keys.employees });
  const demo = use_command_mutation({
    mutationFn: seed_demo_hr,
    onSuccess: () => {
      set_demo_text({ ok: true, text: t("hr.demoLoaded") });
      refresh();
    },
    onError: (failure) => set_demo_text({ ok: false, text: failure_text(failure) }),
  });
  // A refused status change leaves the screen as it was.
  const status = use_command_mutation({
    mutationFn: (employee: Employee) => set_employee_status(employee.id, employee.status === "active" ? "inactive" : "active"),
    onSuccess: refresh,
    onError: () => undefined,
  });
  const all = employees.data ?? [];
  const shown = employee_indicators(all);
  const money = (amount: number) => format_money(amount, i18n.language);
  return (
    <div className="bo-page">
      <PageHead
        label={t("nav.hr")}
        title={t("hr.title")}
        subtitle={t("hr.subtitle")}
        actions={
          <>
            <button type="button" className="button" disabled={demo.isPending} onClick={() => demo.mutate()}>
              {demo.isPending ? t("common.loading") : t("hr.loadDemo")}
            </button>
            <button type="button" className="button" onClick={() => navigate("/hr/payroll")}>
              {t("hr.preparePayroll")}
            </button>
            <button type="button" className="button button-primary" onClick={() => set_editing({ id: null, form: new_employee_form() })}>
              {t("hr.addEmployee")}
            </button>
          </>
        }
      />
      <OutcomeBox outcome={demo_text} />
      <div className="bo-indicators">
        <Indicator label={t("hr.activeEmployees")} value={shown.active} />
        <Indicator label={t("hr.totalEmployees")} value={shown.total} />
        <Indicator label={t("hr.payrollMass")} value={money(shown.mass)} />
      </div>
      <div className="bo-filters">
        <TextField label={t("common.search")} type="search" value={search} onChange={set_search} placeholder={t("hr.searchPlaceholder")} />
        <button type="button" className="button" aria-pressed={show_inactive} onClick={() => set_show_inactive(!show_inactive)}>
          {show_inactive ? t("hr.hideInactive") : t("hr.showInactive")}
        </button>
      </div>
      <Card title={t("hr.employees")}>
        <DataTable
          rows={filter_employees(all, search, show_inactive)}
          loading={employees.isPending}
          row_key={(employee) => employee.id}
          columns={[
            {
              key: "name",
              header: t("hr.employee"),
              cell: (employee) => (
                <>
                  <div>
                    {employee.firstName} {employee.lastName}
                  </div>
                  <div className="bo-sub">{employee.email || "—"}</div>
                </>
              ),
            },
            { key: "nas", header: t("hr.nas"), cell: (employee) => employee.nas },
            { key: "position", header: t("hr.position"), cell: (employee) => employee.position },
            { key: "contract", header: t("hr.contractType"), cell: (employee) => t(`hr.contracts.${employee.contractType}`, { defaultValue: employee.contractType }) },
            { key: "salary", header: t("hr.currentSalary"), align: "end", cell: (employee) => money(current_salary(employee)) },
            {
              key: "status",
              header: t("common.status"),
              cell: (employee) => (
                <Badge variant={employee.status === "active" ? "success" : "secondary"}>{t(`hr.statuses.${employee.status}`, { defaultValue: employee.status })}</Badge>
              ),
            },
            {
              key: "actions",
              header: t("common.actions"),
              cell: (employee) => (
                <div className="bo-row-actions">
                  <button type="button" className="button" onClick={() => set_editing({ id: employee.id, form: employee_form_of(employee) })}>
                    {t("common.edit")}
                  </button>
                  <button type="button" className="button" onClick={() => status.mutate(employee)}>
                    {employee.status === "active" ? t("hr.deactivate") : t("hr.activate")}
                  </button>
                </div>
              ),
            },
          ]}
        />
      </Card>
      {editing ? <EmployeeDialog editing={editing} onClose={() => set_editing(null)} onSaved={refresh} /> : null}
    </div>
  );
}

function EmployeeDialog({ editing, onClose, onSaved }: { editing: { id: number | null; form: EmployeeInput }; onClose(): void; onSaved(): void }) {
  const { t } = useTranslation();
  const [form, set_form] = useState(editing.form);
  const [base_text, set_base_text] = useState(String(editing.form.baseSalary));
  const [allowances_text, set_allowances_text] = useState(String(editing.form.fixedAllowances));
  const edit = (change: Partial<EmployeeInput>) => set_form({ ...form, ...change });
  const save = use_command_mutation({
    mutationFn: () => {
      const input = employee_payload({ ...form, baseSalary: parse_amount(base_text), fixedAllowances: parse_amount(allowances_text) });
      return editing.id === null ? create_employee(input).then(() => null) : update_employee(editing.id, input);
    },
    onSuccess: () => {
      onSaved();
      onClose();
    },
  });
  const send = (event: FormEvent) => {
    event.preventDefault();
    save.mutate();
  };
  const text = (key: keyof EmployeeInput, label: string, options: { required?: boolean; type?: string; wide?: boolean } = {}) => (
    <TextField label={label} value={form[key] as string | null} onChange={(value) => edit({ [key]: value })} {...options} />
  );
  return (
    <Dialog open title={editing.id === null ? t("hr.addEmployee") : t("hr.editEmployee")} onClose={onClose} busy={save.isPending} size="large">
      <form onSubmit={send}>
        <div className="bo-form">
          {text("firstName", t("hr.firstName"), { required: true })}
          {text("lastName", t("hr.lastName"), { required: true })}
          {text("nas", t("hr.nas"), { required: true })}
          {text("nif", t("hr.nif"))}
          {text("hireDate", t("hr.hireDate"), { required: true, type: "date" })}
          {text("birthDate", t("hr.birthDate"), { type: "date" })}
          {text("position", t("hr.position"), { required: true })}
          {text("classification", t("hr.classification"))}
          <SelectField
            label={t("hr.contractType")}
            value={form.contractType}
            onChange={(contractType) => edit({ contractType })}
            options={CONTRACT_TYPES.map((value) => ({ value, label: t(`hr.contracts.${value}`) }))}
          />
          <NumberField label={t("hr.baseSalary")} value={base_text} onChange={set_base_text} min={0} required />
          <NumberField label={t("hr.fixedAllowances")} value={allowances_text} onChange={set_allowances_text} min={0} />
          {text("phone", t("hr.phone"))}
          {text("email", t("hr.email"), { type: "email" })}
          {text("bankName", t("hr.bankName"))}
          {text("bankAccount", t("hr.bankAccount"))}
          {text("address", t("hr.address"), { wide: true })}
          {text("notes", t("hr.notes"), { wide: true })}
        </div>
        <ErrorBox text={save.isError ? failure_text(save.error) : null} />
        <FormButtons busy={save.isPending} submitLabel={t("common.save")} cancelLabel={t("common.cancel")} onCancel={onClose} />
      </form>
    </Dialog>
  );
}
