// The permissions of each local role, edited as a working set and saved whole.
import { useEffect, useReducer } from "react";
import { useQuery } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { get_role_permissions, list_permissions, list_roles, update_role_permissions } from "../../commands/access";
import { role_label } from "../../lib/session";
import type { Messages } from "../../lib/status";
import { FailureBox } from "./Failure";
import { NO_ROLE, action_label, group_permissions, module_label, role_working_set } from "./users_logic";
import { access_keys } from "../../lib/keys/access";

export function RolesTab({ messages }: { messages: Messages }) {
  const roles = useQuery({ queryKey: access_keys.roles, queryFn: list_roles });
  const permissions = useQuery({ queryKey: access_keys.permissions, queryFn: list_permissions });
  const [working, dispatch] = useReducer(role_working_set, NO_ROLE);

  function choose(role: string) {
    dispatch({ type: "choose", role });
    get_role_permissions(role).then(
      (codes) => dispatch({ type: "loaded", role, codes }),
      (failure) => {
        dispatch({ type: "load_failed", role });
        messages.fail(failure);
      },
    );
  }

  const first_role = roles.data?.[0]?.code;
  useEffect(() => {
    if (working.role === null && first_role !== undefined) choose(first_role);
    // Only the arrival of the list chooses a role; later choices are the user's.
  }, [first_role]);

  const save = use_command_mutation({
    mutationFn: () => update_role_permissions(working.role!, working.codes),
    onSuccess: () => messages.succeed("Permissions du rôle enregistrées."),
    onError: messages.fail,
  });

  return (
    <div className="admin-two-columns">
      <section className="admin-card" aria-labelledby="roles-title">
        <h2 id="roles-title">Rôles disponibles</h2>
        <FailureBox failure={roles.error} />
        <div className="admin-roles">
          {(roles.data ?? []).map((role) => (
            <button
              key={role.code}
              type="button"
              className={`button ${working.role === role.code ? "button-primary" : "button-ghost"}`}
              aria-pressed={working.role === role.code}
              onClick={() => choose(role.code)}
            >
              <span>{role.name}</span>
              <span className="admin-role-code">{role.code}</span>
            </button>
          ))}
        </div>
      </section>
      <section className="admin-card" aria-labelledby="role-permissions-title">
        <div className="admin-header">
          <div>
            <h2 id="role-permissions-title">
              {"Permissions de "}
              {role_label(working.role)}
            </h2>
            <p className="admin-muted">{working.loading ? "Chargement des permissions…" : "Sélectionnez précisément les actions autorisées."}</p>
          </div>
          <button
            type="button"
            className="button button-primary"
            disabled={working.role === null || working.loading || save.isPending}
            onClick={() => save.mutate()}
          >
            Enregistrer
          </button>
        </div>
        <FailureBox failure={permissions.error} />
        {group_permissions(permissions.data ?? []).map((group) => (
          <fieldset key={group.module} className="admin-permission-group">
            <legend>{module_label(group.module)}</legend>
            <div>
              {group.permissions.map((permission) => (
                <label key={permission.code} className="admin-check">
                  <input
                    type="checkbox"
                    disabled={working.loading}
                    checked={working.codes.includes(permission.code)}
                    onChange={(e) => dispatch({ type: "toggle", code: permission.code, checked: e.target.checked })}
                  />
                  {action_label(permission.action)}
                </label>
              ))}
            </div>
          </fieldset>
        ))}
      </section>
    </div>
  );
}
