// A list shown as a table, in the order it is given:
//   <DataTable rows={clients.data} loading={clients.isPending} row_key={(c) => c.id}
//     columns={[{ key: "name", header: t("clients.name"), cell: (c) => c.name }]}
//     empty_text={t("clients.empty")} onRowClick={open_client} />
// "Chargement..." while loading, then the rows or "Aucune donnée" (or the screen's own empty text).
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";

export interface DataColumn<T> {
  key: string;
  header: ReactNode;
  cell(row: T): ReactNode;
  align?: "start" | "end" | "center";
  className?: string;
}

export interface DataTableProps<T> {
  columns: ReadonlyArray<DataColumn<T>>;
  rows: readonly T[] | undefined | null;
  row_key(row: T): string | number;
  loading?: boolean;
  empty_text?: string;
  onRowClick?(row: T): void;
  row_class?(row: T): string | undefined;
  caption?: string;
  className?: string;
}

export function DataTable<T>({
  columns,
  rows,
  row_key,
  loading = false,
  empty_text,
  onRowClick,
  row_class,
  caption,
  className,
}: DataTableProps<T>) {
  const { t } = useTranslation();
  const list = rows ?? [];
  const placeholder = loading ? t("common.loading") : list.length === 0 ? (empty_text ?? t("common.noData")) : null;
  return (
    <div className={`table-frame${className ? ` ${className}` : ""}`}>
      <table className="data-table">
        {caption ? <caption>{caption}</caption> : null}
        <thead>
          <tr>
            {columns.map((column) => (
              <th key={column.key} scope="col" className={`align-${column.align ?? "start"}`}>
                {column.header}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {placeholder !== null ? (
            <tr>
              <td colSpan={columns.length} className="table-placeholder">
                {placeholder}
              </td>
            </tr>
          ) : (
            list.map((row) => (
              <tr
                key={row_key(row)}
                className={[onRowClick ? "row-clickable" : "", row_class?.(row) ?? ""].join(" ").trim() || undefined}
                onClick={onRowClick ? () => onRowClick(row) : undefined}
              >
                {columns.map((column) => (
                  <td key={column.key} className={`align-${column.align ?? "start"}${column.className ? ` ${column.className}` : ""}`}>
                    {column.cell(row)}
                  </td>
                ))}
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}
