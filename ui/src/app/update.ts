// The update check of the header and the install behind the update button.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TFunction } from "i18next";
import { check_for_update, download_and_install_update, restart_app, type UpdateOffer } from "../lib/shell";
import { confirm_action } from "../lib/dialogs";
import { error_display_text } from "../lib/invoke";
import type { SyncCounts } from "./sync_view";

export const FIRST_UPDATE_CHECK_MS = 15_000;
export const UPDATE_CHECK_EVERY_MS = 900_000;

export interface UpdateState {
  offer: UpdateOffer | null;
  checking: boolean;
  installing: boolean;
  install(): Promise<void>;
}

export interface UpdateDeps {
  t: TFunction;
  // The backup folder of the backup settings as last read.
  backup_folder(): string;
  backup(directory: string): Promise<unknown>;
  sync_counts(): SyncCounts;
  show(text: string, tone?: "info" | "success" | "error"): void;
}

export function use_update(deps: UpdateDeps): UpdateState {
  const [offer, set_offer] = useState<UpdateOffer | null>(null);
  const [checking, set_checking] = useState(false);
  const [installing, set_installing] = useState(false);
  const busy = useRef({ checking: false, installing: false });
  const latest = useRef(deps);
  latest.current = deps;

  // First check 15 s after drawing, then every 15 minutes; both start over when an install begins
  // or ends.
  useEffect(() => {
    const check = async () => {
      if (busy.current.checking || busy.current.installing) return;
      busy.current.checking = true;
      set_checking(true);
      try {
        set_offer(await check_for_update());
      } catch {
        // Silent: the next check comes at its time.
      } finally {
        busy.current.checking = false;
        set_checking(false);
      }
    };
    let repeat: ReturnType<typeof setInterval> | null = null;
    const first = setTimeout(() => {
      void check();
      repeat = setInterval(() => void check(), UPDATE_CHECK_EVERY_MS);
    }, FIRST_UPDATE_CHECK_MS);
    return () => {
      clearTimeout(first);
      if (repeat !== null) clearInterval(repeat);
    };
  }, [installing]);

  const install = useCallback(async () => {
    const { t, backup_folder, backup, sync_counts, show } = latest.current;
    if (!offer || busy.current.installing) return;
    const folder = backup_folder().trim();
    if (folder === "") {
      show(t("common.updateNeedsBackupFolder"), "error");
      return;
    }
    if (!(await confirm_action(t("common.updateConfirm", { version: offer.version })))) return;
    busy.current.installing = true;
    set_installing(true);
    show(t("common.updateDownloading"));
    try {
      await backup(folder);
      const counts = sync_counts();
      if (counts.pending > 0 || counts.failed > 0 || counts.conflicts > 0) show(t("common.updateBackupDone"));
      await download_and_install_update((progress) => {
        if (progress.event === "Finished") show(t("common.updateInstalling"));
      });
      await restart_app();
    } catch (failure) {
      busy.current.installing = false;
      set_installing(false);
      show(t("common.updateFailed", { error: error_display_text(failure) }), "error");
    }
  }, [offer]);

  return { offer, checking, installing, install };
}
