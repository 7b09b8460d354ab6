// The look of printed invoices and quotes: a working copy edited with a live miniature, stored
// only by "Enregistrer" and "Réinitialiser".
import { useId, useState } from "react";
import { reset_document_look, read_document_look, save_document_look, type DocumentLook } from "../../lib/document_look";
import { use_saved_indicator } from "../../lib/status";
import "./dashboard.css";

const SWITCHES = [
  ["showBankDetails", "Afficher les coordonnées bancaires"],
  ["showLegalNotice", "Afficher la mention légale"],
  ["showSignature", "Afficher un emplacement de signature"],
] as const;

function LookMiniature({ look }: { look: DocumentLook }) {
  const accent = { color: look.accentColor };
  return (
    <div className="look-page" style={{ borderBlockStartColor: look.accentColor }} data-testid="look-miniature">
      <div className="look-page-head">
        <div>
          <strong>Mon Entreprise</strong>
          <div className="look-page-muted">NIF · RC · Adresse</div>
        </div>
        <strong className="look-page-title" style={accent}>
          FACTURE
        </strong>
      </div>
      <div className="look-page-bar" />
      <div className="look-page-bar" />
      <div className="look-page-bar" />
      <div className="look-page-total" style={accent}>
        Total TTC · 0,00 DA
      </div>
      {look.showSignature && <div className="look-page-signature">Signature</div>}
      {look.footerText !== "" && <div className="look-page-footer">{look.footerText}</div>}
    </div>
  );
}

export function CustomizationScreen() {
  const [draft, set_draft] = useState<DocumentLook>(read_document_look);
  const saved = use_saved_indicator();
  const colour_id = useId();
  const change = (update: Partial<DocumentLook>) => set_draft((current) => ({ ...current, ...update }));

  return (
    <div className="dashboard">
      <header className="dashboard-header">
        <div>
          <p className="dashboard-eyebrow">MiravexBelvano</p>
          <h1>Personnalisation</h1>
          <p className="look-subtitle">Personnalisez l’apparence de vos factures et devis.</p>
        </div>
      </header>
      <div className="look-grid">
        <div className="look-column">
          <section className="dashboard-card" aria-label="Identité visuelle">
            <h2>Identité visuelle</h2>
            <div className="look-fields">
              <div className="look-colour">
                <label htmlFor={colour_id}>Couleur principale</label>
                <span className="look-colour-row">
                  <input id={colour_id} type="color" value={draft.accentColor} onChange={(event) => change({ accentColor: event.target.value })} />
                  <code data-testid="look-colour-text">{draft.accentColor}</code>
                </span>
              </div>
              <label>
                Pied de page
                <input type="text" value={draft.footerText} onChange={(event) => change({ footerText: event.target.value })} />
              </label>
            </div>
          </section>
          <section className="dashboard-card" aria-label="Éléments de la facture">
            <h2>Éléments de la facture</h2>
            <div className="look-fields">
              {SWITCHES.map(([key, label]) => (
                <label key={key} className="look-switch">
                  <input type="checkbox" role="switch" checked={draft[key]} onChange={(event) => change({ [key]: event.target.checked })} />
                  {label}
                </label>
              ))}
            </div>
          </section>
          <div className="look-buttons">
            <button
              type="button"
              className="button button-primary"
              onClick={() => {
                save_document_look(draft);
                saved.mark();
              }}
            >
              {saved.visible ? "Enregistré" : "Enregistrer"}
            </button>
            <button type="button" className="button" onClick={() => set_draft(reset_document_look())}>
              Réinitialiser
            </button>
          </div>
        </div>
        <section className="dashboard-card" aria-label="Aperçu">
          <h2>Aperçu</h2>
          <LookMiniature look={draft} />
        </section>
      </div>
    </div>
  );
}
