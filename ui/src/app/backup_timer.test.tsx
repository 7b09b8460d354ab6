// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HOUR_MS, use_automatic_backup, type AutomaticBackup } from "./backup_timer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Probe({ settings, backup }: { settings: AutomaticBackup | undefined; backup: (directory: string) => Promise<unknown> }) {
  use_automatic_backup(settings, backup);
  return null;
}

afterEach(() => {
  vi.useRealTimers();
});

describe("use_automatic_backup", () => {
  it("follows the settings: on, changed, off, and gone with the layout", async () => {
    vi.useFakeTimers();
    const backup = vi.fn((_directory: string) => Promise.reject(new Error("disque plein")));
    const root = createRoot(document.createElement("div"));
    const draw = (settings: AutomaticBackup | undefined) => act(async () => root.render(<Probe settings={settings} backup={backup} />));
    const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

    await draw(undefined);
    await draw({ enabled: true, directory: "   ", intervalHours: 1 });
    await advance(3 * HOUR_MS);
    expect(backup).not.toHaveBeenCalled();

    await draw({ enabled: true, directory: "/sauvegardes", intervalHours: 1 });
    await advance(2 * HOUR_MS);
    expect(backup.mock.calls).toEqual([["/sauvegardes"], ["/sauvegardes"]]);

    // A new period starts over from the change; a failed backup changes nothing.
    await advance(HOUR_MS / 2);
    await draw({ enabled: true, directory: "/sauvegardes", intervalHours: 2 });
    await advance(HOUR_MS + HOUR_MS / 2);
    expect(backup).toHaveBeenCalledTimes(2);
    await advance(HOUR_MS / 2);
    expect(backup).toHaveBeenCalledTimes(3);

    await draw({ enabled: true, directory: "/autre", intervalHours: 2 });
    await advance(2 * HOUR_MS);
    expect(backup).toHaveBeenLastCalledWith("/autre");
    expect(backup).toHaveBeenCalledTimes(4);

    await draw({ enabled: false, directory: "/autre", intervalHours: 2 });
    await advance(10 * HOUR_MS);
    expect(backup).toHaveBeenCalledTimes(4);

    await draw({ enabled: true, directory: "/autre", intervalHours: 1 });
    await act(async () => root.unmount());
    await advance(10 * HOUR_MS);
    expect(backup).toHaveBeenCalledTimes(4);
  });
});
