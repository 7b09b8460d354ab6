// A modal box named by its title (role "dialog"), drawn over the page:
//   <Dialog open={editing !== null} title="Nouveau client" onClose={close} busy={saving}
//           footer={<button …>Enregistrer</button>}>
//     …form fields…
//   </Dialog>
// Escape and a press outside the box close it unless the screen turns either off
// (`closeOnEscape={false}`, `closeOnOutsideClick={false}`) or the box is `busy` (a save under way).
import { useEffect, useId, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { X } from "lucide-react";

export interface DialogProps {
  open: boolean;
  title: string;
  onClose(): void;
  children?: ReactNode;
  footer?: ReactNode;
  description?: ReactNode;
  // While true nothing closes the box, its close button included.
  busy?: boolean;
  closeOnEscape?: boolean;
  closeOnOutsideClick?: boolean;
  size?: "small" | "medium" | "large" | "wide";
  className?: string;
}

export function Dialog({
  open,
  title,
  onClose,
  children,
  footer,
  description,
  busy = false,
  closeOnEscape = true,
  closeOnOutsideClick = true,
  size = "medium",
  className,
}: DialogProps) {
  const { t } = useTranslation();
  const title_id = useId();
  const box = useRef<HTMLDivElement>(null);
  const close_state = useRef({ onClose, busy, closeOnEscape });
  close_state.current = { onClose, busy, closeOnEscape };

  useEffect(() => {
    if (!open) return;
    const on_key = (event: KeyboardEvent) => {
      const { onClose: close, busy: saving, closeOnEscape: escape_closes } = close_state.current;
      if (event.key === "Escape" && escape_closes && !saving) {
        event.stopPropagation();
        close();
      }
    };
    document.addEventListener("keydown", on_key);
    return () => document.removeEventListener("keydown", on_key);
  }, [open]);

  useEffect(() => {
    if (open && box.current && !box.current.contains(document.activeElement)) box.current.focus();
  }, [open]);

  if (!open) return null;
  return (
    <div
      className="dialog-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && closeOnOutsideClick && !busy) onClose();
      }}
    >
      <div
        ref={box}
        className={`dialog dialog-${size}${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title_id}
        tabIndex={-1}
      >
        <div className="dialog-header">
          <h2 id={title_id} className="dialog-title">
            {title}
          </h2>
          <button
            type="button"
            className="button button-icon"
            title={t("common.close")}
            aria-label={t("common.close")}
            disabled={busy}
            onClick={onClose}
          >
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        {description ? <div className="dialog-description">{description}</div> : null}
        <div className="dialog-body">{children}</div>
        {footer ? <div className="dialog-footer">{footer}</div> : null}
      </div>
    </div>
  );
}
