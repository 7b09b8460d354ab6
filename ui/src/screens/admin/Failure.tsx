import { error_display_text } from "../../lib/invoke";

// A failure in the red box, as its text; nothing when there is none.
export function FailureBox({ failure, inline = false }: { failure: unknown; inline?: boolean }) {
  if (failure === null || failure === undefined || failure === "") return null;
  const Tag = inline ? "span" : "div";
  return (
    <Tag className="admin-error" role="alert">
      {error_display_text(failure)}
    </Tag>
  );
}
