import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { useId, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { create_client, delete_client, list_clients_as_they_arrive, update_client, type Client } from "../../commands/parties";
import { error_display_text } from "../../lib/invoke";
import {
  client_card_title,
  client_form_values,
  client_input_of,
  clients_in_scope,
  is_web_client,
  type ClientFormValues,
  type ClientScopeFilter,
} from "./parties_logic";
import { Badge } from "../../components/Badge";
import { Dialog } from "../../components/Dialog";
import { confirm_action } from "../../lib/dialogs";
import { use_can, use_grant } from "../../lib/session";
import { use_url_intent } from "../../lib/url_intent";
import { TextField } from "../../components/fields";
import { VirtualRows } from "../../components/VirtualRows";
import "../../components/records.css";
import { marketplace_keys } from "../../lib/keys/marketplace";
import { client_keys } from "../../lib/keys/parties";

const ROW_HEIGHT = 45;

function Dash({ value }: { value: string | null }) {
  return <>{value ? value : "—"}</>;
}

function Outlined({ value }: { value: string | null }) {
  return value ? <Badge variant="outline">{value}</Badge> : <>—</>;
}

export function ClientsScreen() {
  const { t } = useTranslation();
  const cache = useQueryClient();
  const can_create = use_can("clients.create");
  const may_open_new = use_grant("clients.create");
  // The first rows are drawn as soon as they are read, not once the last of tens of thousands is.
  const [arriving, set_arriving] = useState<Client[] | null>(null);
  // Comparing each fresh list with the cached one costs more than it saves.
  const clients = useQuery({
    queryKey: client_keys.all,
    queryFn: () => list_clients_as_they_arrive(set_arriving),
    structuralSharing: false,
  });
  const listed = clients.data ?? (clients.isPending ? arriving : null);
  const [scope, set_scope] = useState<ClientScopeFilter>("all");
  const [form, set_form] = useState<{ client: Client | null; values: ClientFormValues } | null>(null);
  const [card, set_card] = useState<Client | null>(null);
  const [delete_error, set_delete_error] = useState<string | null>(null);
  const form_id = useId();

  const open_form = (client: Client | null) => {
    if (client && is_web_client(client)) return;
    set_form({ client, values: client_form_values(client) });
  };

  use_url_intent({
    rows: clients.data,
    id_of: (client) => client.id,
    onNew: () => open_form(null),
    onFocus: (client) => set_card(client),
    new_allowed: may_open_new,
  });

  const refresh_after_write = () => {
    void cache.invalidateQueries({ queryKey: client_keys.all });
    void cache.invalidateQueries({ queryKey: marketplace_keys.sync_status });
    void cache.invalidateQueries({ queryKey: marketplace_keys.sync_queue });
  };

  const save = use_command_mutation({
    mutationFn: async ({ client, values }: { client: Client | null; values: ClientFormValues }) => {
      const input = client_input_of(values);
      if (client) await update_client(client.id, input);
      else await create_client(input);
    },
    onSuccess: () => {
      refresh_after_write();
      set_form(null);
    },
  });

  const remove = use_command_mutation({
    mutationFn: (id: number) => delete_client(id),
    onMutate: () => set_delete_error(null),
    onSuccess: refresh_after_write,
    onError: (failure) => set_delete_error(error_display_text(failure)),
  });

  const shown = useMemo(() => (listed ? clients_in_scope(listed, scope) : []), [listed, scope]);
  const column_count = can_create ? 7 : 6;

  const scopes: [ClientScopeFilter, string][] = [
    ["all", t("common.all")],
    ["web", t("clients.scopeWeb")],
    ["local", t("clients.scopeLocal")],
  ];

  return (
    <section className="parties-screen">
      <header className="parties-head">
        <h1>{t("clients.title")}</h1>
        {can_create ? (
          <button type="button" className="button button-primary" onClick={() => open_form(null)}>
            {t("clients.newClient")}
          </button>
        ) : null}
      </header>
      <p className="parties-note">
        {t("clients.noteStart")}
        <strong>{t("clients.web")}</strong>
        {t("clients.noteMiddle")}
        <strong>{t("clients.local")}</strong>
        {t("clients.noteEnd")}
      </p>
      <div className="parties-toolbar" role="group" aria-label={t("clients.scopeFilter")}>
        {scopes.map(([value, label]) => (
          <button
            key={value}
            type="button"
            className={scope === value ? "button button-primary" : "button button-ghost"}
            aria-pressed={scope === value}
            onClick={() => set_scope(value)}
          >
            {label}
          </button>
        ))}
      </div>
      <VirtualRows
        className="parties-table-wrap"
        tableClassName="parties-table"
        rowHeight={ROW_HEIGHT}
        count={shown.length}
        head={
          <tr>
            <th>{t("clients.name")}</th>
            <th>{t("clients.companyName")}</th>
            <th>{t("clients.source")}</th>
            <th>{t("clients.phone")}</th>
            <th>{t("clients.nif")}</th>
            <th>{t("clients.rc")}</th>
            {can_create ? <th>{t("common.actions")}</th> : null}
          </tr>
        }
        placeholder={
          shown.length > 0 ? null : (
            <tr>
              <td colSpan={column_count} className="parties-placeholder">
                {clients.isPending ? t("common.loading") : t("common.noData")}
              </td>
            </tr>
          )
        }
        row={(index) => {
          const client = shown[index];
          const web = is_web_client(client);
          const locked = web ? t("clients.webReadOnly") : undefined;
          return (
            <tr key={client.id}>
              <td>{client.contactName}</td>
              <td>
                <Dash value={client.companyName} />
              </td>
              <td>
                {web ? (
                  <Badge>{t("clients.web")}</Badge>
                ) : (
                  <Badge variant="outline">{t("clients.local")}</Badge>
                )}
              </td>
              <td>
                <Dash value={client.phone} />
              </td>
              <td>
                <Outlined value={client.nif} />
              </td>
              <td>
                <Outlined value={client.rc} />
              </td>
              {can_create ? (
                <td className="parties-actions">
                  <button type="button" className="button button-ghost" disabled={web} title={locked} onClick={() => open_form(client)}>
                    {t("common.edit")}
                  </button>
                  <button
                    type="button"
                    className="button button-ghost"
                    disabled={web}
                    title={locked}
                    onClick={async () => {
                      if (await confirm_action(t("common.confirmDelete"))) remove.mutate(client.id);
                    }}
                  >
                    {t("common.delete")}
                  </button>
                </td>
              ) : null}
            </tr>
          );
        }}
      />
      {delete_error ? (
        <div className="parties-error" role="alert">
          {delete_error}
        </div>
      ) : null}

      {form ? (
        <Dialog
          open
          size="large"
          title={form.client ? t("common.edit") : t("clients.newClient")}
          onClose={() => set_form(null)}
          footer={
            <>
              <button type="button" className="button button-ghost" onClick={() => set_form(null)}>
                {t("common.cancel")}
              </button>
              <button type="submit" form={form_id} className="button button-primary" disabled={save.isPending}>
                {t("common.save")}
              </button>
            </>
          }
        >
          <form
            id={form_id}
            className="parties-form"
            onSubmit={(event) => {
              event.preventDefault();
              save.mutate(form);
            }}
          >
            {(() => {
              const field = (key: keyof ClientFormValues, label: string, extra: { type?: string; required?: boolean; multiline?: boolean } = {}) => (
                <TextField
                  label={label}
                  value={form.values[key]}
                  onChange={(value) => set_form({ ...form, values: { ...form.values, [key]: value } })}
                  {...extra}
                />
              );
              return (
                <>
                  <div className="parties-grid">
                    {field("contactName", t("clients.contactName"), { required: true })}
                    {field("companyName", t("clients.companyName"))}
                  </div>
                  {field("address", t("clients.address"))}
                  <div className="parties-grid">
                    {field("phone", t("clients.phone"))}
                    {field("email", t("clients.email"), { type: "email" })}
                  </div>
                  <fieldset className="parties-fieldset">
                    <legend>{t("clients.fiscalIds")}</legend>
                    <div className="parties-grid">
                      {field("nif", t("clients.nif"))}
                      {field("nis", t("clients.nis"))}
                      {field("ai", t("clients.ai"))}
                      {field("rc", t("clients.rc"))}
                    </div>
                  </fieldset>
                  {field("notes", t("common.notes"), { multiline: true })}
                </>
              );
            })()}
          </form>
        </Dialog>
      ) : null}

      {card ? (
        <Dialog
          open
          size="large"
          title={client_card_title(card)}
          onClose={() => set_card(null)}
          footer={
            <>
              <button type="button" className="button button-ghost" onClick={() => set_card(null)}>
                {t("common.cancel")}
              </button>
              {!is_web_client(card) ? (
                <button
                  type="button"
                  className="button button-primary"
                  onClick={() => {
                    const chosen = card;
                    set_card(null);
                    open_form(chosen);
                  }}
                >
                  {t("common.edit")}
                </button>
              ) : null}
            </>
          }
        >
          <dl className="parties-pairs">
            {(
              [
                [t("clients.contactName"), card.contactName],
                [t("clients.companyName"), card.companyName],
                [t("clients.phone"), card.phone],
                [t("clients.email"), card.email],
                [t("clients.address"), card.address],
                [t("clients.nif"), card.nif],
                [t("clients.nis"), card.nis],
                [t("clients.ai"), card.ai],
                [t("clients.rc"), card.rc],
              ] as [string, string | null][]
            ).map(([label, value]) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd>{value ? value : "—"}</dd>
              </div>
            ))}
          </dl>
          {card.notes ? (
            <div className="parties-notes">
              <h3>{t("common.notes")}</h3>
              <p>{card.notes}</p>
            </div>
          ) : null}
        </Dialog>
      ) : null}
    </section>
  );
}
