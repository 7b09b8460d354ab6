// The texts a restore leaves for the user, shown once above the screens until closed.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { take_restore_notices } from "../commands/restore_notices";

export function RestoreNotices({ take = take_restore_notices }: { take?: () => Promise<string[]> }) {
  const { t } = useTranslation();
  const [notices, set_notices] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    // A core without the texts, or that cannot answer, has nothing to tell.
    Promise.resolve()
      .then(take)
      .then(
        (texts) => {
          if (live && Array.isArray(texts)) set_notices(texts.filter((text) => typeof text === "string" && text !== ""));
        },
        () => {},
      );
    return () => {
      live = false;
    };
  }, [take]);
  if (notices.length === 0) return null;
  return (
    <div className="restore-notices" role="status" data-testid="restore-notices">
      <strong>{t("settings.backup.restoreNoticesTitle")}</strong>
      {notices.map((text) => (
        <div key={text}>{text}</div>
      ))}
      <button type="button" className="button button-ghost" onClick={() => set_notices([])}>
        {t("settings.backup.restoreNoticesClose")}
      </button>
    </div>
  );
}
