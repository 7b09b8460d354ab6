// The line that shows a screen's status message (lib/status.ts) while it lasts.
import type { StatusMessage } from "../lib/status";

export function StatusLine({ status }: { status: Pick<StatusMessage, "text" | "tone"> }) {
  if (!status.text) return null;
  return (
    <div className={`status-line status-${status.tone}`} role={status.tone === "error" ? "alert" : "status"}>
      {status.text}
    </div>
  );
}
