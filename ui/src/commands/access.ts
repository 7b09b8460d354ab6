// Local users, roles, permissions and the audit log.
import { invoke_command } from "../lib/invoke";

export interface UserInput {
  username: string;
  displayName: string;
  // Required by create_user (8 bytes at least).
  password: string | null;
  roleCodes: string[];
}

export interface User {
  id: number;
  username: string;
  displayName: string;
  status: string;
  roles: string[];
  lastLoginAt: string | null;
}

export interface Role {
  id: number;
  code: string;
  name: string;
}

export interface Permission {
  code: string;
  module: string;
  action: string;
}

export interface AuditEvent {
  id: number;
  occurredAt: string;
  userId: number | null;
  action: string;
  module: string;
  objectType: string | null;
  objectId: number | null;
  reference: string | null;
  beforeJson: string | null;
  afterJson: string | null;
  context: string | null;
  result: string;
}

export function list_users(): Promise<User[]> {
  return invoke_command<User[]>("list_users");
}

// Answers the new user's id.
export function create_user(input: UserInput): Promise<number> {
  return invoke_command<number>("create_user", { input });
}

export function set_user_status(id: number, status: "active" | "inactive"): Promise<null> {
  return invoke_command<null>("set_user_status", { id, status });
}

export function list_roles(): Promise<Role[]> {
  return invoke_command<Role[]>("list_roles");
}

export function list_permissions(): Promise<Permission[]> {
  return invoke_command<Permission[]>("list_permissions");
}

export function get_role_permissions(roleCode: string): Promise<string[]> {
  return invoke_command<string[]>("get_role_permissions", { roleCode });
}

export function update_role_permissions(roleCode: string, permissionCodes: string[]): Promise<null> {
  return invoke_command<null>("update_role_permissions", { roleCode, permissionCodes });
}

// Each filter is a text or null (no filter).
export function list_audit_events(module: string | null, action: string | null, search: string | null): Promise<AuditEvent[]> {
  return invoke_command<AuditEvent[]>("list_audit_events", { module, action, search });
}
