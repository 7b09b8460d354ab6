import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";
import { init_translations } from "../i18n";
import { apply_language_attributes, read_stored_language } from "../lib/language";
import { create_query_client } from "../lib/query";
import { capture_serve_token } from "../lib/transport";
import { apply_theme, read_stored_theme } from "../state/ui_store";
import { Root } from "./Root";

capture_serve_token();

const language = read_stored_language();
apply_language_attributes(language);
init_translations(language);
apply_theme(read_stored_theme());

const root_element = document.getElementById("root");
if (root_element) {
  createRoot(root_element).render(
    <StrictMode>
      <Root queryClient={create_query_client()} />
    </StrictMode>,
  );
}
