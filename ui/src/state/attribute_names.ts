import { useQuery } from "@tanstack/react-query";
import { useUiStore } from "./ui_store";
import { invoke_reference_read } from "../lib/invoke";
import { attribute_names_of, type AttributeNames } from "../lib/variant_attributes";
import { catalog_keys } from "../lib/keys/catalog";

const NO_NAMES: AttributeNames = new Map();

// The names of the catalogue attributes, in the interface language, from the local copy of the
// catalogue. Until it is read (or when it cannot be), the attributes show their keys.
export function use_attribute_names(): AttributeNames {
  const language = useUiStore((state) => state.language);
  const lang = language === "ar" ? "ar" : "fr";
  const options = useQuery({
    queryKey: catalog_keys.attribute_names(lang),
    queryFn: async () => attribute_names_of((await invoke_reference_read<{ attributes?: unknown[] }>("get_catalog_options", { lang })).attributes),
    staleTime: 5 * 60_000,
    retry: false,
  });
  return options.data ?? NO_NAMES;
}
