// A small coloured label for a state: <Badge variant="success">Payée</Badge>.
import type { ReactNode } from "react";

export type BadgeVariant = "secondary" | "warning" | "success" | "destructive" | "outline";

export function Badge({ variant = "secondary", children, title }: { variant?: BadgeVariant; children: ReactNode; title?: string }) {
  return (
    <span className={`badge badge-${variant}`} title={title}>
      {children}
    </span>
  );
}
