import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useLocation } from "react-router-dom";
import { PanelLeftClose, PanelLeftOpen } from "lucide-react";
import logo from "../assets/telqora-logo.svg";
import { is_subaccount_session, role_label, use_session } from "../lib/session";
import { current_entry, visible_sections } from "./navigation";
import { use_company, use_sync_status } from "./layout_state";
import { profile_sync_line } from "./sync_view";
import { useUiStore } from "../state/ui_store";

export const APP_VERSION = "1.0.8";
const MARKETPLACE_ADDRESS = "https://www.telqora.com";

function initials(name: string | null | undefined): string {
  const trimmed = (name ?? "").trim();
  return trimmed ? trimmed.slice(0, 2).toUpperCase() : "ME";
}

function ProfileCard() {
  const { t } = useTranslation();
  const [open, set_open] = useState(false);
  const session = use_session().data;
  const company = use_company().data;
  const sync = use_sync_status(Boolean(session)).data;
  const company_name = company?.name?.trim() ? company.name : "Mon Entreprise";
  const user = session ? (session.subaccountName ?? session.sellerName ?? "—") : null;
  return (
    <div className="profile">
      <button type="button" className="profile-card" title={t("profile.viewProfile")} aria-expanded={open} onClick={() => set_open(!open)}>
        <span className="profile-initials" aria-hidden="true">
          {initials(company?.name)}
        </span>
        <span className="profile-names">
          {/* Its own direction: a Latin name in the Arabic sidebar is cut at its end, not its start. */}
          <span className="profile-company" dir="auto">
            {company_name}
          </span>
          <span className="profile-caption">{t("profile.activeCompany")}</span>
        </span>
      </button>
      {open ? (
        <div className="profile-panel" role="region" aria-label={t("profile.viewProfile")}>
          <p>
            <strong>{t("profile.localAccount")}</strong>
            <br />
            {t("profile.noLocalAccount")}
          </p>
          <p>
            <strong>{t("profile.marketplaceSession")}</strong>
            <br />
            {session ? t("profile.active") : t("profile.notConnected")}
          </p>
          {session ? (
            <>
              <p>{`${t("profile.user")}: ${user}`}</p>
              {session.subaccountRole ? <p>{`${t("profile.role")}: ${role_label(session.subaccountRole)}`}</p> : null}
              {session.shopName ? <p>{`${t("profile.shop")}: ${session.shopName}`}</p> : null}
              <p>{`${t("syncPanel.title")}: ${profile_sync_line(sync, t)}`}</p>
            </>
          ) : null}
          <div className="profile-actions">
            {is_subaccount_session(session) ? null : (
              <button type="button" className="button button-ghost" onClick={() => window.location.assign("/settings")}>
                {t("nav.settings")}
              </button>
            )}
            <button type="button" className="button button-ghost" onClick={() => set_open(false)}>
              {t("common.close")}
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}

// The navigation column: 14rem open, 4rem collapsed (icons only, each named by its tooltip).
export function Sidebar() {
  const { t } = useTranslation();
  const open = useUiStore((state) => state.sidebarOpen);
  const toggle = useUiStore((state) => state.toggleSidebar);
  const { pathname } = useLocation();
  const session = use_session().data;
  const sections = visible_sections(session);
  const current = current_entry(sections, pathname);
  const toggle_title = open ? t("nav.collapse") : t("nav.expand");
  const ToggleIcon = open ? PanelLeftClose : PanelLeftOpen;
  return (
    <aside className={`sidebar${open ? "" : " sidebar-collapsed"}`}>
      <div className="sidebar-brand">
        <img src={logo} alt={MARKETPLACE_ADDRESS} className="sidebar-logo" />
        {open ? (
          <div className="sidebar-brand-text">
            <div className="sidebar-product">{t("app.name")}</div>
            <div className="sidebar-tagline">{t("app.tagline")}</div>
            <div className="sidebar-version">{t("app.versionNote", { version: APP_VERSION, year: new Date().getFullYear() })}</div>
          </div>
        ) : null}
      </div>
      {open ? <ProfileCard /> : null}
      <nav className="sidebar-nav" aria-label={t("nav.navigation")}>
        {open ? <div className="sidebar-heading">{t("nav.navigation")}</div> : null}
        {sections.map((section) => (
          <section key={section.title} className="sidebar-section" aria-label={t(section.title)}>
            {open ? <h2 className="sidebar-section-title">{t(section.title)}</h2> : null}
            <ul>
              {section.entries.map((entry) => {
                const Icon = entry.icon;
                const label = t(entry.label);
                const active = entry === current;
                return (
                  <li key={entry.path}>
                    <Link
                      to={entry.path}
                      className={`sidebar-link${active ? " active" : ""}`}
                      aria-current={active ? "page" : undefined}
                      title={open ? undefined : label}
                      aria-label={open ? undefined : label}
                    >
                      <Icon size={18} aria-hidden="true" />
                      {open ? <span>{label}</span> : null}
                    </Link>
                  </li>
                );
              })}
            </ul>
          </section>
        ))}
      </nav>
      <button type="button" className="sidebar-toggle" title={toggle_title} aria-label={toggle_title} onClick={toggle}>
        <ToggleIcon size={18} aria-hidden="true" />
      </button>
    </aside>
  );
}
