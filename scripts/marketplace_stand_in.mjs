// A stand-in for the marketplace server on 127.0.0.1, as the program sees it: what the browser
// scenarios talk to, and what `make demo` points the program at. Node's own modules only.
import { createServer } from "node:http";

export const SELLER = Object.freeze({
  email: "vendeur@pieces-auto.dz",
  password: "Vendeur#2026",
  user: { id: 41, name: "Karim Mansouri", email: "vendeur@pieces-auto.dz" },
  shop: { id: 7, name: "Pièces Auto Mansouri" },
});

const API_PREFIX = "/api/v2";

function read_body(request) {
  return new Promise((resolve_body) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      if (text === "") return resolve_body(null);
      try {
        resolve_body(JSON.parse(text));
      } catch {
        resolve_body(text);
      }
    });
  });
}

// A stand-in for the marketplace server on 127.0.0.1 (on a free port), handed to the program
// through ORVANTA_MARKETPLACE_URL. It answers by method and path (the
// path without "/api/v2" and without the query): the seller and sub-account sign-in, the session
// check, the logout and the sync status out of the box; a scenario scripts any other reply with
// `reply(method, path, answer)`, where `answer` is `{ status, body }` or a function of the request
// giving one (it may be async). Every request is kept in `requests`, in arrival order, as
// `{ method, path, query, headers, body }`.
export async function start_marketplace({ seller = SELLER, public_shop_active = false } = {}) {
  const requests = [];
  const scripted = new Map();
  const sessions = new Map();
  const subaccounts = new Map();
  let issued = 0;

  const session_body = (token) => ({
    result: true,
    access_token: token,
    user: seller.user,
    shop: seller.shop,
    capabilities: { invoices: true, orders: true, products: true, stock: true },
    desktop_access_enabled: true,
    public_shop_active,
    shop_registration_approved: true,
  });
  const bearer = (request) => (request.headers.authorization ?? "").replace(/^Bearer\s+/i, "");
  const issue = (who) => {
    issued += 1;
    const token = `jeton-${issued}`;
    sessions.set(token, who);
    return token;
  };
  const refused = (message) => ({ status: 401, body: { result: false, message } });

  const built_in = {
    "POST /seller/desktop/login": (request) => {
      const body = request.body ?? {};
      if (body.email !== seller.email || body.password !== seller.password) return refused("Identifiants vendeur invalides.");
      return { status: 200, body: session_body(issue({ kind: "seller" })) };
    },
    "GET /seller/desktop/session": (request) =>
      sessions.has(bearer(request)) ? { status: 200, body: session_body(bearer(request)) } : refused("Session révoquée."),
    "POST /seller/desktop/logout": (request) => {
      sessions.delete(bearer(request));
      return { status: 200, body: { result: true } };
    },
    "POST /seller/desktop/subaccount-login": (request) => {
      const body = request.body ?? {};
      const sub = subaccounts.get(body.username);
      if (!sub || body.email !== seller.email || body.password !== sub.password) return refused("Identifiants sous-compte invalides.");
      return {
        status: 200,
        body: {
          result: true,
          access_token: issue({ kind: "subaccount", username: sub.username }),
          subaccount: { id: sub.id, username: sub.username, display_name: sub.display_name, role_code: sub.role_code },
          seller: seller.user,
          shop: seller.shop,
          permissions: sub.permissions,
        },
      };
    },
    "GET /seller/desktop/sync/status": () => ({ status: 200, body: { result: true } }),
  };

  const server = createServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const path = url.pathname.startsWith(API_PREFIX) ? url.pathname.slice(API_PREFIX.length) : url.pathname;
    const entry = {
      method: request.method,
      path,
      query: Object.fromEntries(url.searchParams),
      headers: request.headers,
      body: await read_body(request),
    };
    requests.push(entry);
    const key = `${request.method} ${path}`;
    const answer = scripted.get(key) ?? built_in[key];
    let reply = { status: 404, body: { result: false, message: `Route inconnue du serveur de test : ${key}` } };
    try {
      if (answer) reply = typeof answer === "function" ? await answer(entry) : answer;
    } catch (failure) {
      reply = { status: 500, body: { result: false, message: String(failure) } };
    }
    const text = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body ?? null);
    response.writeHead(reply.status ?? 200, { "Content-Type": "application/json; charset=utf-8" });
    response.end(text);
  });
  await new Promise((listening) => server.listen(0, "127.0.0.1", listening));
  const origin = `http://127.0.0.1:${server.address().port}`;

  return {
    url: origin,
    seller,
    requests,
    reply(method, path, answer) {
      scripted.set(`${method} ${path}`, answer);
    },
    // Back to the built-in answer (or the 404) for that method and path.
    unscript(method, path) {
      scripted.delete(`${method} ${path}`);
    },
    requests_to(method, path) {
      return requests.filter((entry) => entry.method === method && entry.path === path);
    },
    // `permissions` is the list the server grants at sign-in ("*" for everything).
    add_subaccount({ id, username, password = "Sous#2026", display_name = username, role_code = "sales", permissions = [] }) {
      subaccounts.set(username, { id, username, password, display_name, role_code, permissions });
    },
    // Every session the server issued is over: the next session check is refused.
    end_sessions() {
      sessions.clear();
    },
    close() {
      return new Promise((closed) => {
        server.closeAllConnections?.();
        server.close(() => closed());
      });
    },
  };
}


// ---- The catalogue referential and a sync that keeps what it is sent ---------------------------

// What the sync of serve_sync holds: every operation it took, with the server position it was
// given, and the server's id and version of every record.
export function empty_sync_state() {
  return { last_server_id: 0, last_record_id: 1000, operations: [], records: {}, local_records: {} };
}

const now_text = () => new Date().toISOString().replace("Z", "+00:00");

// The referential's lists, as both the referential download and a pull carry them.
const REFERENTIAL_LISTS = [
  "categories", "brands", "part_brands", "vehicle_makes", "vehicle_models", "vehicle_engines",
  "seller_vehicle_engine_suggestions", "fuel_types", "attributes", "technical_units",
  "technical_specifications", "warranties",
];

function referential_lists(referential) {
  return Object.fromEntries(REFERENTIAL_LISTS.map((list) => [list, referential[list] ?? []]));
}

// Adds to a stand-in of start_marketplace: the catalogue referential (`referential`, its lists by
// the names the program reads), and a sync that accepts every pushed operation — a record it has
// not seen gets a new server id, every write a new version, both given back — serves pulls with
// the referential's lists and the operations other devices pushed after `after_id`, and takes
// acknowledgements. `state` is what the server holds (empty_sync_state() or a copy kept from an
// earlier run); `on_change(state)` follows every push, so that a caller can keep it.
export function serve_sync(marketplace, { referential, state = empty_sync_state(), on_change = () => {} }) {
  const lists = referential_lists(referential);
  marketplace.reply("GET", "/seller/desktop/catalog/referential", {
    status: 200,
    body: { result: true, ...lists, counts: Object.fromEntries(REFERENTIAL_LISTS.map((list) => [list, lists[list].length])), updated_at: "2026-01-01T00:00:00+00:00" },
  });

  // The server's id of the record an operation names: the id it carries, else the one this device's
  // earlier push of the same local record was given, else a new one.
  const record_of = (device, op) => {
    const local_key = `${device}:${op.entity_type}:${op.entity_id}`;
    let remote_id = Number.parseInt(String(op.remote_id ?? ""), 10);
    if (!Number.isSafeInteger(remote_id)) remote_id = state.local_records[local_key];
    if (remote_id === undefined) {
      state.last_record_id += 1;
      remote_id = state.last_record_id;
    }
    state.local_records[local_key] = remote_id;
    return { key: `${op.entity_type}:${remote_id}`, remote_id };
  };

  marketplace.reply("POST", "/seller/desktop/sync/push", (request) => {
    const device = String(request.body?.device_id ?? request.query.device_id ?? "");
    const operations = request.body?.operations;
    if (!Array.isArray(operations)) return { status: 422, body: { result: false, message: "Opérations absentes." } };
    const accepted = [];
    for (const op of operations) {
      const { key, remote_id } = record_of(device, op);
      const updated_at = now_text();
      const version = (state.records[key]?.version ?? 0) + 1;
      if (op.operation === "delete") delete state.records[key];
      else state.records[key] = { entity_type: op.entity_type, remote_id, version, updated_at, payload: op.payload ?? {} };
      state.last_server_id += 1;
      state.operations.push({
        server_id: state.last_server_id, device_id: device, sync_id: op.sync_id, entity_type: op.entity_type,
        entity_id: String(remote_id), remote_id: String(remote_id), operation: op.operation, remote_version: version,
        payload: op.payload ?? {}, updated_at,
      });
      accepted.push({ sync_id: op.sync_id, status: "accepted", remote_id, remote_version: version, remote_updated_at: updated_at });
    }
    on_change(state);
    return { status: 200, body: { result: true, accepted, conflicts: [] } };
  });

  marketplace.reply("GET", "/seller/desktop/sync/pull", (request) => {
    const device = String(request.query.device_id ?? "");
    const after = Number.parseInt(request.query.after_id ?? "0", 10) || 0;
    const limit = Math.max(1, Math.min(Number.parseInt(request.query.limit ?? "100", 10) || 100, 500));
    const operations = [];
    let next_id = after;
    for (const op of state.operations) {
      if (op.server_id <= after) continue;
      if (operations.length === limit) break;
      next_id = op.server_id;
      if (op.device_id !== device) operations.push(op);
    }
    return { status: 200, body: { result: true, ...lists, operations, next_id } };
  });

  marketplace.reply("POST", "/seller/desktop/sync/acknowledge", { status: 200, body: { result: true } });
  return state;
}
