// The main seller's settings on one scrolling page: demo data, the data-health card, backups, then
// the company form with the payroll parameters between its fiscal and bank parts.
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { useLocation } from "react-router-dom";
import { get_company, list_currencies } from "../../commands/company";
import { get_backup_settings } from "../../commands/maintenance";
import { list_payroll_settings } from "../../commands/payroll";
import { BackupCard } from "./BackupCard";
import { CompanyForm, SaveSettingsButton, use_company_form } from "./CompanyForm";
import { DemoCard, HealthCard } from "./HealthCard";
import "./admin.css";
import { payroll_keys } from "../../lib/keys/payroll";
import { maintenance_keys } from "../../lib/keys/maintenance";
import { company_keys } from "../../lib/keys/company";

export const SETTINGS_SECTIONS = [
  { id: "settings-profile", label: "Profil" },
  { id: "settings-payroll", label: "Paramètres de paie" },
  { id: "settings-fiscal", label: "Fiscalité" },
  { id: "settings-bank", label: "Coordonnées bancaires" },
  { id: "settings-health", label: "Santé des données" },
  { id: "settings-backup", label: "Sauvegarde et restauration" },
] as const;

function scroll_to_section(id: string, smooth: boolean) {
  document.getElementById(id)?.scrollIntoView({ behavior: smooth ? "smooth" : "auto", block: "start" });
}

export function SettingsScreen() {
  const { t } = useTranslation();
  const location = useLocation();
  const company = useQuery({ queryKey: company_keys.company, queryFn: get_company });
  const currencies = useQuery({ queryKey: company_keys.currencies, queryFn: list_currencies });
  const payroll = useQuery({ queryKey: payroll_keys.settings, queryFn: list_payroll_settings });
  const backup = useQuery({ queryKey: maintenance_keys.backup_settings, queryFn: get_backup_settings });
  const company_form = use_company_form(company.data, currencies.data);
  const [active, set_active] = useState<string | null>(null);
  const ready = !company.isPending;
  const anchor = location.hash.replace(/^#/, "");

  // The payroll screen links to one card of this page: once the cards are drawn, open there.
  useEffect(() => {
    if (!ready || !anchor) return;
    if (SETTINGS_SECTIONS.some((section) => section.id === anchor)) {
      set_active(anchor);
      scroll_to_section(anchor, false);
    }
  }, [ready, anchor]);

  if (!ready) return <div className="admin-screen">{t("common.loading")}</div>;

  return (
    <div className="admin-screen">
      <header className="admin-header">
        <div>
          <p className="admin-kicker">MiravexBelvano</p>
          <h1>{t("settings.title")}</h1>
          <p>{t("settings.subtitle")}</p>
        </div>
        <SaveSettingsButton saving={company_form.saving} saved={company_form.saved} />
      </header>
      <nav className="admin-sections" aria-label={t("settings.title")}>
        {SETTINGS_SECTIONS.map((section) => (
          <button
            key={section.id}
            type="button"
            className={`button ${active === section.id ? "button-primary" : "button-ghost"}`}
            aria-current={active === section.id ? "true" : undefined}
            onClick={() => {
              set_active(section.id);
              scroll_to_section(section.id, true);
            }}
          >
            {section.label}
          </button>
        ))}
      </nav>
      <DemoCard />
      <HealthCard />
      <BackupCard settings={backup.data} />
      <CompanyForm state={company_form} currencies={currencies.data} payroll={payroll.data} />
    </div>
  );
}
