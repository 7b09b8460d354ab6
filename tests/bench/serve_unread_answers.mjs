// serve's resident memory while ten long reads (each on a connection of its own) are answered to
// callers that never read their answer, on a copy of the generated shop (the benchmarks' cached
// one, ORVANTA_SHOP_DIR to name another): the peak and the level while they stay unread, above the
// level before them, printed beside the bound on held answers (256 MiB). Twice: ten whole
// catalogues (`list_items`) on a fresh start, and ten invoice lists (`list_documents`) after that
// command's first answer was the delivery notes' short one. Not a test: `make bench` runs it after
// the shop benchmarks have made the shop.
import { cpSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { start_server } from "../e2e/support.mjs";
import { shop_dir } from "./cached_shop.mjs";

const BOUND_MIB = 256;
const READERS = 10;

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const mib = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)[1]) / 1024;
  return { rss: mib("VmRSS"), peak: mib("VmHWM") };
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

async function unread(label, command, args, first_args) {
  const data_dir = mkdtempSync(join(tmpdir(), "orvanta-unread-"));
  cpSync(shop_dir(), data_dir, { recursive: true });
  rmSync(join(data_dir, "orvanta.lock"), { force: true });
  const server = await start_server(data_dir);
  const sockets = [];
  const post = (name, body) =>
    fetch(`${server.origin}/ipc/${name}`, { method: "POST", headers: { "X-Orvanta-Token": server.token }, body: JSON.stringify(body) }).then((r) => r.text());
  try {
    const port = Number(new URL(server.origin).port);
    await post("health_check", {});
    if (first_args) await post(command, first_args);
    await sleep(300);
    const before = memory(server.pid).rss;
    const body = JSON.stringify(args);
    for (let i = 0; i < READERS; i++) {
      const socket = connect(port, "127.0.0.1");
      socket.pause();  // takes nothing of its answer
      socket.write(
        `POST /ipc/${command} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvanta-Token: ${server.token}\r\n` +
          `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
      );
      sockets.push(socket);
    }
    let highest = before;
    for (let t = 0; t < 150; t++) {
      await sleep(100);
      highest = Math.max(highest, memory(server.pid).rss);
    }
    const staying = memory(server.pid).rss;
    console.log(`serve, ${READERS} ${label} never read (load ${load()}):`);
    console.log(`  before: ${before.toFixed(0)} MiB resident`);
    console.log(`  peak above it: ${(highest - before).toFixed(0)} MiB, staying above it: ${(staying - before).toFixed(0)} MiB (goal ≤ ${BOUND_MIB} MiB)`);
  } finally {
    for (const s of sockets) s.destroy();
    await server.stop();
    rmSync(data_dir, { recursive: true, force: true });
  }
}

await unread("list_items answers", "list_items", {});
await unread("invoice lists after a short delivery notes' one", "list_documents", { docType: "invoice" }, { docType: "delivery_note" });
