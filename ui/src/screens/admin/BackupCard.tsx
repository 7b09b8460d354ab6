// Where and how often the database is copied, a copy on demand, and the restore of a copy at the
// next start.
import { WorkProgressLine } from "../../components/WorkProgressLine";
import { useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { useTranslation } from "react-i18next";
import {
  backup_database,
  inspect_backup_computer,
  restore_database_as,
  set_backup_settings,
  type BackupComputer,
  type BackupSettings,
} from "../../commands/maintenance";
import { ComputerRoleQuestion, NumberingSeriesLine } from "./ComputerRoleQuestion";
import { answer_arguments, answer_complete, UNANSWERED, type ComputerAnswer } from "./computer_role";
import { confirm_action } from "../../lib/dialogs";
import { open_file_dialog, open_folder_dialog, restart_app } from "../../lib/shell";
import { FailureBox } from "./Failure";
import { interval_hours_of, last_backup_time } from "./settings_logic";
import { set_automatic_backup_failure, use_automatic_backup_failure } from "../../state/backup_failure";
import { backup_time_ahead_of_clock } from "../../lib/backup_clock";
import { maintenance_keys } from "../../lib/keys/maintenance";

export const BACKUP_FILE_FILTER = { name: "MiravexBelvano", extensions: ["db"] };

export function BackupCard({ settings }: { settings: BackupSettings | undefined }) {
  const { t, i18n } = useTranslation();
  const query_client = useQueryClient();
  const [enabled, set_enabled] = useState(false);
  const [directory, set_directory] = useState("");
  const [interval, set_interval] = useState("24");
  // The last refusal only, whichever action it came from: each action starts by clearing it.
  const [failure, set_failure] = useState<unknown>(null);

  // A read of the settings shows what the core now holds when the stored form changed (after a
  // save, or a change made elsewhere). A read that only brings a new `lastBackupAt` (after a
  // backup) leaves what the user typed, a folder just chosen included.
  const stored_enabled = settings?.enabled;
  const stored_directory = settings?.directory;
  const stored_interval = settings?.intervalHours;
  useEffect(() => {
    if (stored_enabled === undefined) return;
    set_enabled(stored_enabled);
    set_directory(stored_directory ?? "");
    set_interval(String(stored_interval));
  }, [stored_enabled, stored_directory, stored_interval]);
  const automatic_failure = use_automatic_backup_failure();
  const last_backup = last_backup_time(settings?.lastBackupAt, i18n.language === "ar" ? "ar-DZ" : "fr-FR");

  const read_again = () => query_client.invalidateQueries({ queryKey: maintenance_keys.backup_settings });
  const save = use_command_mutation({
    mutationFn: () => set_backup_settings(enabled, directory === "" ? null : directory, interval_hours_of(interval)),
    onMutate: () => set_failure(null),
    onSuccess: read_again,
    onError: (refusal) => {
      set_failure(refusal);
      // Nothing was stored: the box goes back to what is.
      set_enabled(settings?.enabled ?? false);
    },
  });
  const backup_now = use_command_mutation({
    mutationFn: () => backup_database(directory),
    onMutate: () => set_failure(null),
    onSuccess: () => {
      set_automatic_backup_failure(null);
      return read_again();
    },
    onError: (refusal) => set_failure(refusal),
  });
  // A backup written by another computer (or one that cannot be told from this one): whether this
  // one replaces it or is added beside it is asked before the restore, with no answer preset.
  const [asked, set_asked] = useState<{ path: string; answer: ComputerAnswer; computer: BackupComputer } | null>(null);
  const restore = use_command_mutation({
    mutationFn: async ({ path, answer }: { path: string; answer: ComputerAnswer | null }) => {
      const given = answer ? answer_arguments(answer) : null;
      await restore_database_as(path, given?.computerRole ?? null, given?.computerRole === "added" ? given.series : null,
        given?.continueFrom ?? null);
      // The staged copy replaces the live database only when the program starts again.
      await restart_app();
    },
    onMutate: () => set_failure(null),
    onError: (refusal) => set_failure(refusal),
  });

  async function choose_folder() {
    set_failure(null);
    try {
      const chosen = await open_folder_dialog();
      if (chosen) set_directory(chosen);
    } catch (refusal) {
      set_failure(refusal);
    }
  }

  async function choose_backup() {
    set_failure(null);
    let path: string | null;
    try {
      path = await open_file_dialog([BACKUP_FILE_FILTER]);
    } catch (refusal) {
      set_failure(refusal);
      return;
    }
    if (!path) return;
    let computer: BackupComputer;
    try {
      computer = await inspect_backup_computer(path);
    } catch (refusal) {
      set_failure(refusal);
      return;
    }
    if (computer.otherComputer) {
      set_asked({ path, answer: UNANSWERED, computer });
      return;
    }
    await confirm_and_restore(path, null);
  }

  async function confirm_and_restore(path: string, answer: ComputerAnswer | null) {
    set_asked(null);
    if (!(await confirm_action(t("settings.backup.restoreConfirm")))) return;
    restore.mutate({ path, answer });
  }

  return (
    <section id="settings-backup" className="admin-card" aria-labelledby="settings-backup-title">
      <h2 id="settings-backup-title">{t("settings.backup.title")}</h2>
      <p className="admin-muted">{t("settings.backup.subtitle")}</p>
      <label className="admin-check">
        <input type="checkbox" checked={enabled} onChange={(e) => set_enabled(e.target.checked)} />
        {t("settings.backup.enable")}
      </label>
      <div className="admin-inline">
        <label className="admin-field">
          <span>{t("settings.backup.directory")}</span>
          <input type="text" readOnly value={directory} placeholder={t("settings.backup.chooseFolder")} />
        </label>
        <button type="button" className="button button-ghost" title={t("settings.backup.chooseFolder")} aria-label={t("settings.backup.chooseFolder")} onClick={() => void choose_folder()}>
          ...
        </button>
      </div>
      <label className="admin-field" style={{ maxInlineSize: "12rem" }}>
        <span>{t("settings.backup.interval")}</span>
        <input type="number" min={1} value={interval} onChange={(e) => set_interval(e.target.value)} />
      </label>
      <div className="admin-actions">
        <button type="button" className="button button-primary" disabled={save.isPending} onClick={() => save.mutate()}>
          {t("settings.backup.saveConfig")}
        </button>
        <button type="button" className="button button-ghost" disabled={directory === "" || backup_now.isPending} onClick={() => backup_now.mutate()}>
          {t("settings.backup.backupNow")}
        </button>
        <button type="button" className="button button-ghost" disabled={restore.isPending} onClick={() => void choose_backup()}>
          {t("settings.backup.restore")}
        </button>
      </div>
      <WorkProgressLine work="backup" active={backup_now.isPending} />
      <WorkProgressLine work="restore" active={restore.isPending} />
      {asked ? (
        <div className="admin-warning" role="group" data-testid="restore-computer">
          <ComputerRoleQuestion
            roles={["replace", "added"]}
            legend={t("computer.restoreQuestion")}
            answer={asked.answer}
            onChange={(answer) => set_asked({ ...asked, answer })}
            seen={asked.computer.seenSeries}
            floor={asked.computer.seriesFloor}
            replaced_series={asked.computer.series}
          />
          <div className="admin-actions">
            <button
              type="button"
              className="button button-primary"
              disabled={!answer_complete(asked.answer)}
              onClick={() => void confirm_and_restore(asked.path, asked.answer)}
            >
              {t("computer.restoreContinue")}
            </button>
            <button type="button" className="button button-ghost" onClick={() => set_asked(null)}>
              {t("computer.cancel")}
            </button>
          </div>
        </div>
      ) : null}
      <p className="admin-muted" data-testid="last-backup">
        {last_backup ? t("settings.backup.lastBackup", { at: last_backup }) : t("settings.backup.noBackup")}
      </p>
      {backup_time_ahead_of_clock(settings?.lastBackupAt, Date.now()) ? (
        <p className="admin-warning" role="status" data-testid="last-backup-ahead">
          {t("settings.backup.lastBackupAhead")}
        </p>
      ) : null}
      <NumberingSeriesLine />
      <FailureBox failure={failure} />
      {automatic_failure ? (
        <div className="admin-error" role="alert" data-testid="automatic-backup-failure">
          {t("settings.backup.automaticFailure", { error: automatic_failure })}
        </div>
      ) : null}
    </section>
  );
}
