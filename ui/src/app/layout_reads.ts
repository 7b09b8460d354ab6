// The few reads of other modules' commands the layout needs (header search, backup timer, update
// backup), with only the fields it uses.
import { invoke_command } from "../lib/invoke";

export interface SearchItem {
  id: number;
  designation: string;
  reference: string | null;
}

export interface SearchDocument {
  id: number;
  number: string;
  clientName: string | null;
}

export interface LayoutBackupSettings {
  enabled: boolean;
  directory: string | null;
  intervalHours: number;
}

export function list_items(): Promise<SearchItem[]> {
  return invoke_command<SearchItem[]>("list_items");
}

export function list_documents(docType: "invoice" | "quote"): Promise<SearchDocument[]> {
  return invoke_command<SearchDocument[]>("list_documents", { docType });
}

export function get_backup_settings(): Promise<LayoutBackupSettings> {
  return invoke_command<LayoutBackupSettings>("get_backup_settings");
}

export function backup_database(directory: string): Promise<string> {
  return invoke_command<string>("backup_database", { directory });
}
