// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { MemoryRouter } from "react-router-dom";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const get_startup_status = vi.fn();
vi.mock("../commands/app", () => ({ get_startup_status: () => get_startup_status() }));
const reload_page = vi.fn();
vi.mock("../lib/page", () => ({ reload_page: () => reload_page() }));
// Every other read of the layout stays unanswered: the layout is drawn while the session is read.
vi.mock("../lib/transport", async (original) => ({
  ...(await original<typeof import("../lib/transport")>()),
  transport_invoke: () => new Promise(() => {}),
}));

const { Root } = await import("./Root");
const { AppRoutes } = await import("./routes");
const { RenderFailureBoundary } = await import("./RenderFailureBoundary");
const { LanguageButton } = await import("./LanguageButton");
const { useUiStore } = await import("../state/ui_store");
const { create_query_client } = await import("../lib/query");
const { init_translations, i18next } = await import("../i18n");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: ReactRoot;

async function render(node: React.ReactNode) {
  await act(async () => root.render(node));
}

async function settle() {
  for (let i = 0; i < 5; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

function button(label: string): HTMLButtonElement {
  const found = [...container.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

beforeEach(() => {
  get_startup_status.mockReset();
  reload_page.mockReset();
  localStorage.clear();
  window.history.replaceState(null, "", "/");
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe("StartupGate", () => {
  it("fills the window with the start-up text while the status is awaited", async () => {
    get_startup_status.mockReturnValue(new Promise(() => {}));
    await render(<Root queryClient={create_query_client()} />);
    expect(container.textContent).toBe("Initialisation de Orvanta…");
    expect(container.querySelector(".app-content")).toBeNull();
  });

  it("shows the database error page instead of any route, the sign-in included", async () => {
    const text = "Cette base utilise le schéma 110, plus récent que celui pris en charge (109).";
    get_startup_status.mockResolvedValue({ databaseReady: false, databaseError: text });
    window.history.replaceState(null, "", "/login");
    await render(<Root queryClient={create_query_client()} />);
    await settle();
    expect(container.querySelector("h1")?.textContent).toBe("Orvanta n’a pas pu ouvrir sa base locale.");
    expect(container.querySelector("p")?.textContent).toBe("Vos fichiers n’ont pas été supprimés. Corrigez le problème puis réessayez.");
    expect(container.querySelector("pre")?.textContent).toBe(text);
    expect(container.querySelector(".app-content")).toBeNull();
    button("Réessayer").click();
    expect(reload_page).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a ready database", () => get_startup_status.mockResolvedValue({ databaseReady: true, databaseError: null })],
    ["an empty error text", () => get_startup_status.mockResolvedValue({ databaseReady: false, databaseError: "" })],
    ["a failed status call", () => get_startup_status.mockRejectedValue("Command get_startup_status not found")],
  ])("shows the routes after %s, asking only once", async (_case, arrange) => {
    arrange();
    await render(<Root queryClient={create_query_client()} />);
    await settle();
    expect(container.querySelector(".app-content")).not.toBeNull();
    expect(container.textContent).not.toContain("Initialisation");
    await act(async () => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(get_startup_status).toHaveBeenCalledTimes(1);
  });
});

describe("routes", () => {
  async function at(path: string) {
    await render(
      <QueryClientProvider client={create_query_client()}>
        <MemoryRouter initialEntries={[path]}>
          <AppRoutes />
        </MemoryRouter>
      </QueryClientProvider>,
    );
  }

  it.each(["/login", "/register"])("%s stands outside the layout", async (path) => {
    await at(path);
    expect(container.querySelector(".app-layout")).toBeNull();
  });

  it.each(["/", "/invoices", "/stock/inventory", "/accounting/ledger", "/users/audit", "/sync-conflicts"])("%s is drawn inside the layout", async (path) => {
    await at(path);
    expect(container.querySelector(".app-layout .app-content")).not.toBeNull();
  });

  it.each(["/nowhere", "/hr/payroll/extra"])("%s shows the layout with an empty content area", async (path) => {
    await at(path);
    const content = container.querySelector(".app-layout .app-content");
    expect(content).not.toBeNull();
    expect(content?.childNodes.length).toBe(0);
  });
});

describe("RenderFailureBoundary", () => {
  it("replaces the page, logs the failure, and draws the children again on retry", async () => {
    const console_error = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    function Screen() {
      if (fail) throw new Error("lignes is undefined");
      return <p>écran</p>;
    }
    await render(
      <RenderFailureBoundary>
        <Screen />
      </RenderFailureBoundary>,
    );
    expect(container.querySelector("h1")?.textContent).toBe("Orvanta n’a pas pu afficher cet écran.");
    expect(container.textContent).toContain("Vos données locales sont conservées. Vous pouvez réessayer sans supprimer votre session.");
    const details = container.querySelector("details");
    expect(details?.open).toBe(false);
    expect(details?.querySelector("summary")?.textContent).toBe("Détails techniques");
    expect(details?.querySelector("pre")?.textContent).toBe("lignes is undefined");
    const logged = console_error.mock.calls.find((call) => call[0] === "[Orvanta] écran non affiché");
    expect(logged?.[1]).toBeInstanceOf(Error);
    expect(String(logged?.[2])).toContain("Screen");

    fail = false;
    await act(async () => button("Réessayer").click());
    expect(container.textContent).toBe("écran");
  });
});

describe("language switch", () => {
  it("turns the page right to left for Arabic, stores it, and switches back", async () => {
    init_translations("fr");
    useUiStore.setState({ language: "fr" });
    await render(<LanguageButton />);
    const toggle = container.querySelector("button")!;
    expect([toggle.title, toggle.textContent]).toEqual(["التبديل إلى العربية", "عربي"]);

    await act(async () => toggle.click());
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["ar", "rtl"]);
    expect(localStorage.getItem("orvanta.lang")).toBe("ar");
    expect(i18next.language).toBe("ar");
    expect([toggle.title, toggle.textContent]).toEqual(["Passer en français", "FR"]);

    await act(async () => toggle.click());
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["fr", "ltr"]);
    expect(localStorage.getItem("orvanta.lang")).toBe("fr");
  });
});
