// @vitest-environment jsdom
// The question of what this computer is to the shop, at the first sign-in of an installation and at
// the restore of another computer's backup: nothing preset, nothing sent until it is answered.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it, vi } from "vitest";

const numbering = vi.fn();
const inspect = vi.fn();
const restore_as = vi.fn();
const work_progress = vi.fn(async () => [] as unknown[]);
const connect = vi.fn();
vi.mock("../../commands/maintenance", () => ({
  get_numbering_series: () => numbering(),
  inspect_backup_computer: (path: string) => inspect(path),
  restore_database_as: (...args: unknown[]) => restore_as(...args),
  get_work_progress: () => work_progress(),
  backup_database: vi.fn(),
  set_backup_settings: vi.fn(),
}));
vi.mock("../../commands/marketplace", () => ({
  connect_miravex_seller: (...args: unknown[]) => connect(...args),
  connect_miravex_subaccount: vi.fn(),
}));
vi.mock("../../lib/shell", () => ({
  open_file_dialog: async () => "/sauvegardes/poste-a.db",
  open_folder_dialog: vi.fn(),
  restart_app: async () => undefined,
}));
vi.mock("../../lib/dialogs", () => ({ confirm_action: async () => true }));

const { LoginScreen } = await import("./LoginScreen");
const { BackupCard } = await import("./BackupCard");
const { series_example, series_typed, answer_arguments, continue_number } = await import("./computer_role");
const { init_translations } = await import("../../i18n");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
init_translations("fr");

const NUMBERING = {
  series: "", nextInvoice: "FAC000001", examplePos: "POS-20261217-000001", hasIssued: false,
  roleAnswered: false, canChoose: true, seenSeries: [] as string[],
};

let container: HTMLDivElement | null = null;
let root: Root | null = null;
afterEach(async () => {
  if (root) await act(async () => root!.unmount());
  container?.remove();
  container = null;
  root = null;
  vi.clearAllMocks();
});

const settle = () => act(async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
});

async function render(node: React.ReactNode) {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  const client = new QueryClient();
  await act(async () =>
    root!.render(
      <QueryClientProvider client={client}>
        <MemoryRouter>{node}</MemoryRouter>
      </QueryClientProvider>,
    ),
  );
  await settle();
}

function type_into(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

function choose(role: string) {
  const radio = container!.querySelector<HTMLInputElement>(`input[name=computer-role][value=${role}]`)!;
  radio.click();
}

describe("computer role answers", () => {
  it.each([
    ["", "FAC000001"],
    ["b", "FAC-B000001"],
    ["C", "FAC-C000001"],
  ])("series %s starts at %s", (series, first) => expect(series_example(series)).toBe(first));

  it("keeps one capital letter of what is typed, and sends a series and a number only where they count", () => {
    expect(series_typed("c")).toBe("C");
    expect(series_typed("B7d")).toBe("D");
    expect(series_typed("-")).toBe("");
    expect(answer_arguments({ role: "added", series: "C", continue_from: "9" })).toEqual({
      computerRole: "added", series: "C", continueFrom: null,
    });
    expect(answer_arguments({ role: "first", series: "C", continue_from: "" })).toEqual({
      computerRole: "first", series: null, continueFrom: null,
    });
    expect(answer_arguments({ role: "replace", series: "B", continue_from: "FAC-B000120" })).toEqual({
      computerRole: "replace", series: "B", continueFrom: 120,
    });
  });

  it.each([
    ["120", 120],
    ["FAC-B000057", 57],
    [" 0 ", null],
    ["", null],
    ["douze", null],
  ])("reads the number %j typed for a replacing computer as %j", (typed, number) => expect(continue_number(typed)).toBe(number));
});

describe("first sign-in of an installation", () => {
  async function sign_in() {
    const inputs = container!.querySelectorAll<HTMLInputElement>("input[type=email], input[type=password]");
    await act(async () => {
      type_into(inputs[0], "ali@pieces.dz");
      type_into(inputs[1], "secret");
    });
    await act(async () => container!.querySelector<HTMLFormElement>("form")!.requestSubmit());
    await settle();
  }

  const submit_button = () => container!.querySelector<HTMLButtonElement>("button[type=submit]")!;

  it("asks the question with nothing preset, and sends the answer with the sign-in", async () => {
    numbering.mockResolvedValue({ ...NUMBERING, seenSeries: ["B"] });
    connect.mockResolvedValue({ seller: {} });
    await render(<LoginScreen />);
    expect(container!.querySelector("[data-testid=computer-role]")?.textContent).toContain("Premier ordinateur de la boutique");
    expect([...container!.querySelectorAll<HTMLInputElement>("input[name=computer-role]")].some((r) => r.checked)).toBe(false);
    expect(submit_button().disabled).toBe(true);
    expect(container!.querySelector("[data-testid=computer-series]")).toBeNull();
    await act(async () => choose("added"));
    const series = container!.querySelector<HTMLInputElement>("[data-testid=computer-series]")!;
    expect(series.value).toBe("");
    expect(container!.textContent).toContain("Lettres déjà vues dans ce fichier : B.");
    expect(container!.textContent).toContain("Paramètres › Sauvegarde et restauration");
    expect(submit_button().disabled).toBe(true);
    await act(async () => type_into(series, "c"));
    expect(container!.textContent).toContain("Ses factures seront numérotées FAC-C000001");
    await sign_in();
    expect(connect).toHaveBeenCalledWith("ali@pieces.dz", "secret", expect.any(String), {
      computerRole: "added", series: "C", continueFrom: null,
    });
  });

  it("asks a replacing computer the number it continues from", async () => {
    numbering.mockResolvedValue(NUMBERING);
    connect.mockResolvedValue({ seller: {} });
    await render(<LoginScreen />);
    await act(async () => choose("replace"));
    await act(async () => type_into(container!.querySelector<HTMLInputElement>("[data-testid=computer-series]")!, "b"));
    expect(submit_button().disabled).toBe(true);
    expect(container!.textContent).toContain("lisez-le sur la dernière facture qu’il a imprimée");
    await act(async () => type_into(container!.querySelector<HTMLInputElement>("[data-testid=computer-continue-from]")!, "FAC-B000061"));
    await sign_in();
    expect(connect).toHaveBeenCalledWith("ali@pieces.dz", "secret", expect.any(String), {
      computerRole: "replace", series: "B", continueFrom: 61,
    });
  });

  it("does not ask a computer whose question was answered, and sends no answer", async () => {
    numbering.mockResolvedValue({ ...NUMBERING, hasIssued: true, roleAnswered: true, canChoose: false });
    connect.mockResolvedValue({ seller: {} });
    await render(<LoginScreen />);
    expect(container!.querySelector("[data-testid=computer-role]")).toBeNull();
    await sign_in();
    expect(connect).toHaveBeenCalledWith("ali@pieces.dz", "secret", expect.any(String), undefined);
  });
});

describe("restore of a backup", () => {
  async function restore_clicked() {
    const button = [...container!.querySelectorAll("button")].find((b) => b.textContent === "Restaurer une sauvegarde")!;
    await act(async () => button.click());
    await settle();
  }

  it("asks, for another computer's backup, whether this one replaces it or is added beside it", async () => {
    numbering.mockResolvedValue(NUMBERING);
    inspect.mockResolvedValue({ otherComputer: true, series: "", seriesFloor: 3, seenSeries: ["B"] });
    restore_as.mockResolvedValue({});
    await render(<BackupCard settings={undefined} />);
    await restore_clicked();
    const asked = container!.querySelector("[data-testid=restore-computer]")!;
    expect(asked.textContent).toContain("Cette sauvegarde peut avoir été écrite par un autre ordinateur");
    expect(restore_as).not.toHaveBeenCalled();
    const go = [...asked.querySelectorAll("button")].find((b) => b.textContent === "Continuer la restauration")!;
    expect(go.disabled).toBe(true);
    await act(async () => choose("replace"));
    expect(asked.textContent).toContain("au moins 3, soit FAC000003");
    expect(go.disabled).toBe(true);
    await act(async () => choose("added"));
    expect(asked.textContent).toContain("Lettres déjà vues dans ce fichier : B.");
    await act(async () => type_into(container!.querySelector<HTMLInputElement>("[data-testid=computer-series]")!, "d"));
    await act(async () => go.click());
    await settle();
    expect(restore_as).toHaveBeenCalledWith("/sauvegardes/poste-a.db", "added", "D", null);
  });

  it("restores this computer's own backup without asking, and shows its steps meanwhile", async () => {
    numbering.mockResolvedValue(NUMBERING);
    inspect.mockResolvedValue({ otherComputer: false, series: "", seriesFloor: 1, seenSeries: [] });
    let answer: (value: unknown) => void = () => undefined;
    restore_as.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    work_progress.mockResolvedValue([{ work: "restore", step: "Copie de la base", done: 1, total: 4 }]);
    await render(<BackupCard settings={undefined} />);
    await restore_clicked();
    await settle();
    expect(container!.querySelector("[data-testid=restore-computer]")).toBeNull();
    expect(restore_as).toHaveBeenCalledWith("/sauvegardes/poste-a.db", null, null, null);
    expect(container!.querySelector("[data-testid=work-progress-restore]")?.textContent).toBe("Copie de la base : 25 %");
    await act(async () => answer({}));
    await settle();
    expect(container!.querySelector("[data-testid=work-progress-restore]")).toBeNull();
  });

  it("shows this computer's series in the settings", async () => {
    numbering.mockResolvedValue({ ...NUMBERING, series: "B", nextInvoice: "FAC-B000004", examplePos: "POS-B-20261217-000012" });
    inspect.mockResolvedValue({ otherComputer: false, series: "", seriesFloor: 1, seenSeries: [] });
    await render(<BackupCard settings={undefined} />);
    expect(container!.querySelector("[data-testid=numbering-series]")?.textContent).toBe(
      "Numérotation de cet ordinateur : Série B. Prochaine facture : FAC-B000004 ; prochaine vente de caisse : POS-B-20261217-000012.",
    );
  });
});
