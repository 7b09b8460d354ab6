// A left-to-right run inside a page that may be right to left: a phone number, an e-mail address,
// an identifier, a reference, a period or an address keeps its own order instead of being
// reordered word by word with the Arabic text around it. `whole` keeps the run on one line, so a
// reference such as "PF-10" is never split at its hyphen.
import type { ReactNode } from "react";

export function Ltr({ children, whole = false }: { children: ReactNode; whole?: boolean }) {
  return (
    <bdi dir="ltr" className={whole ? "ltr-run ltr-whole" : "ltr-run"}>
      {children}
    </bdi>
  );
}
