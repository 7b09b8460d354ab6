// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { capture_serve_token, SERVE_TOKEN_STORAGE_KEY, transport_invoke, transport_invoke_rows } from "./transport";

function reply(status: number, body: unknown): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), {
    status,
    headers: { "Content-Type": "application/json" },
  });
}

const fetch_mock = vi.fn();

beforeEach(() => {
  sessionStorage.clear();
  delete window.__orvanta_ipc;
  fetch_mock.mockReset();
  vi.stubGlobal("fetch", fetch_mock);
});
afterEach(() => vi.unstubAllGlobals());

describe("serve mode", () => {
  it("keeps the token of the printed address for later calls, also after a reload without it", async () => {
    capture_serve_token({ search: "?token=abc123" } as Location);
    capture_serve_token({ search: "" } as Location);
    expect(sessionStorage.getItem(SERVE_TOKEN_STORAGE_KEY)).toBe("abc123");

    fetch_mock.mockResolvedValue(reply(200, { ok: { databaseReady: true, databaseError: null } }));
    await expect(transport_invoke("get_startup_status", {})).resolves.toEqual({ databaseReady: true, databaseError: null });
    const [url, init] = fetch_mock.mock.calls[0];
    expect(url).toBe("/ipc/get_startup_status");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json", "X-Orvanta-Token": "abc123" });
    expect(JSON.parse(init.body)).toEqual({});
  });

  it("sends the arguments as the JSON body", async () => {
    fetch_mock.mockResolvedValue(reply(200, { ok: null }));
    await expect(transport_invoke("update_client", { id: 7, input: { contactName: "Ali", email: null } })).resolves.toBeNull();
    expect(JSON.parse(fetch_mock.mock.calls[0][1].body)).toEqual({ id: 7, input: { contactName: "Ali", email: null } });
  });

  it.each([
    ["the command's error", reply(200, { error: "Accès refusé : permission requise « clients.view »." }), "Accès refusé : permission requise « clients.view »."],
    ["a refused token explained by the server", reply(403, { error: "Jeton de session invalide." }), "Jeton de session invalide."],
    ["a body the server could not read", reply(400, { error: "Corps JSON invalide : x" }), "Corps JSON invalide : x"],
    ["a refused token", reply(403, "forbidden"), "Liaison avec Orvanta refusée : jeton de session invalide. Rouvrez l'adresse affichée par orvanta serve."],
    ["another HTTP status", reply(500, "boom"), "Liaison avec Orvanta impossible : HTTP 500"],
    ["an unreadable body", reply(200, "<html>"), /^Réponse illisible d'Orvanta pour health_check : /],
    ["a body without result or error", reply(200, { other: 1 }), "Réponse illisible d'Orvanta pour health_check : ni résultat ni erreur."],
  ])("rejects with a text on %s", async (_case, response, text) => {
    fetch_mock.mockResolvedValue(response);
    const failure = await transport_invoke("health_check", {}).catch((reason: unknown) => reason);
    expect(typeof failure).toBe("string");
    if (text instanceof RegExp) expect(failure).toMatch(text);
    else expect(failure).toBe(text);
  });

  it("rejects with a text when the server cannot be reached", async () => {
    fetch_mock.mockRejectedValue(new TypeError("Failed to fetch"));
    await expect(transport_invoke("health_check", {})).rejects.toBe("Liaison avec Orvanta impossible : Failed to fetch");
  });

  it("escapes the command name in the path", async () => {
    fetch_mock.mockResolvedValue(reply(200, { ok: 1 }));
    await transport_invoke("../x?y", {});
    expect(fetch_mock.mock.calls[0][0]).toBe("/ipc/..%2Fx%3Fy");
  });
});

describe("window mode", () => {
  it("uses the shell's bridge when it is there, and never HTTP", async () => {
    const invoke = vi.fn().mockResolvedValue({ ok: true, app: "Orvanta", version: "1.0.8" });
    window.__orvanta_ipc = { invoke };
    await expect(transport_invoke("health_check", {})).resolves.toEqual({ ok: true, app: "Orvanta", version: "1.0.8" });
    await transport_invoke("plugin:dialog|save", { defaultPath: "FAC-000001.pdf" });
    expect(invoke.mock.calls).toEqual([
      ["health_check", {}],
      ["plugin:dialog|save", { defaultPath: "FAC-000001.pdf" }],
    ]);
    expect(fetch_mock).not.toHaveBeenCalled();
  });

  it("passes the shell's error text unchanged and turns a thrown Error into its message", async () => {
    window.__orvanta_ipc = { invoke: vi.fn().mockRejectedValue("Command nope not found") };
    await expect(transport_invoke("nope", {})).rejects.toBe("Command nope not found");
    window.__orvanta_ipc = { invoke: vi.fn().mockRejectedValue(new Error("bridge closed")) };
    await expect(transport_invoke("nope", {})).rejects.toBe("bridge closed");
  });
});

describe("a long list read as it arrives", () => {
  // An answer whose body comes in the given pieces of bytes, as the network hands it over.
  function streamed(pieces: Uint8Array[], { fail_after = -1, status = 200 } = {}): Response {
    let sent = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (sent === fail_after) controller.error(new TypeError("network error"));
        else if (sent < pieces.length) controller.enqueue(pieces[sent++]);
        else controller.close();
      },
    });
    return new Response(body, { status, headers: { "Content-Type": "application/json; charset=utf-8" } });
  }

  function in_pieces(text: string, count: number): Uint8Array[] {
    const bytes = new TextEncoder().encode(text);
    const size = Math.ceil(bytes.length / count);
    const pieces: Uint8Array[] = [];
    for (let start = 0; start < bytes.length; start += size) pieces.push(bytes.slice(start, start + size));
    return pieces;
  }

  const ROWS = Array.from({ length: 300 }, (_, index) => ({ id: index + 1, contactName: `Client ${index + 1} é`, notes: index % 2 ? "a,b]" : null }));

  it("hands the rows read so far to the screen, then settles with the whole list", async () => {
    // 37 pieces of bytes: some cut inside the two bytes of an "é".
    fetch_mock.mockResolvedValue(streamed(in_pieces(JSON.stringify({ ok: ROWS }), 37)));
    const seen: unknown[][] = [];
    await expect(transport_invoke_rows("list_clients", {}, (rows) => seen.push(rows))).resolves.toEqual(ROWS);
    expect(seen.length).toBeGreaterThan(0);
    expect(seen[0].length).toBeGreaterThan(0);
    expect(seen[0].length).toBeLessThan(ROWS.length);
    for (const rows of seen) expect(rows).toEqual(ROWS.slice(0, rows.length));
    const [url, init] = fetch_mock.mock.calls[0];
    expect(url).toBe("/ipc/list_clients");
    expect(init.method).toBe("POST");
  });

  it("draws the first rows from the start of a first piece of megabytes", async () => {
    const many = Array.from({ length: 5000 }, (_, index) => ({ id: index + 1, contactName: `Client ${index + 1}`, notes: "n".repeat(40) }));
    fetch_mock.mockResolvedValue(streamed(in_pieces(JSON.stringify({ ok: many }), 1)));
    const seen: unknown[][] = [];
    await expect(transport_invoke_rows("list_clients", {}, (rows) => seen.push(rows))).resolves.toEqual(many);
    expect(seen[0].length).toBeGreaterThan(0);
    expect(seen[0].length).toBeLessThan(many.length / 2);
    expect(seen[0]).toEqual(many.slice(0, seen[0].length));
  });

  it.each([
    ["the command's error", streamed(in_pieces('{"error":"Accès refusé : permission requise « clients.view »."}', 5)), "Accès refusé : permission requise « clients.view »."],
    ["an answer cut short", streamed(in_pieces('{"ok":[{"id":1},{"id":2},{"id"', 3)), /^Réponse illisible d'Orvanta pour list_clients : /],
    ["a row that is not JSON", streamed(in_pieces('{"ok":[{"id":1},{id:2},{"id":3}]}', 4)), /^Réponse illisible d'Orvanta pour list_clients : /],
    ["a connection lost while reading", streamed(in_pieces(JSON.stringify({ ok: ROWS }), 6), { fail_after: 3 }), /^Réponse illisible d'Orvanta pour list_clients : /],
    ["a refused token", reply(403, "forbidden"), "Liaison avec Orvanta refusée : jeton de session invalide. Rouvrez l'adresse affichée par orvanta serve."],
    ["another HTTP status", reply(500, "boom"), "Liaison avec Orvanta impossible : HTTP 500"],
  ])("rejects as a whole answer would on %s", async (_case, response, text) => {
    fetch_mock.mockResolvedValue(response);
    const failure = await transport_invoke_rows("list_clients", {}, () => undefined).catch((reason: unknown) => reason);
    expect(typeof failure).toBe("string");
    if (text instanceof RegExp) expect(failure).toMatch(text);
    else expect(failure).toBe(text);
  });

  it("settles with a result that is not a list like any other call", async () => {
    fetch_mock.mockResolvedValue(streamed(in_pieces('{"ok":null}', 2)));
    const seen: unknown[] = [];
    await expect(transport_invoke_rows("list_clients", {}, (rows) => seen.push(rows))).resolves.toBeNull();
    expect(seen).toEqual([]);
  });

  it("takes the window's whole result from its bridge", async () => {
    const invoke = vi.fn().mockResolvedValue(ROWS);
    window.__orvanta_ipc = { invoke };
    const seen: unknown[] = [];
    await expect(transport_invoke_rows("list_clients", {}, (rows) => seen.push(rows))).resolves.toEqual(ROWS);
    expect(invoke.mock.calls).toEqual([["list_clients", {}]]);
    expect(seen).toEqual([]);
    expect(fetch_mock).not.toHaveBeenCalled();
  });
});
