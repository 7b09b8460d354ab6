import { useQuery } from "@tanstack/react-query";
import { get_company } from "../commands/company";
import { company_keys } from "../lib/keys/company";

// The company record, read once and shared by the layout and the screens that print its details.
export function use_company() {
  return useQuery({ queryKey: company_keys.company, queryFn: get_company });
}
