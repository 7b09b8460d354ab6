// Serve mode: the front end and the command channel over HTTP on 127.0.0.1 only, for browser
// tests and machines without a display. Every call must carry the per-process token in
// X-Orvanta-Token. Every call is handed to the call scheduler (app/call_scheduler.h), each
// connection a caller of its own: the commands marked as reads run on read lanes side by side, each
// on a database connection of its own; the other calls that use the database run one at a time on
// the writer, as in the window, so a write waits for no read; the calls let run beside them
// (`runs_apart`) go to the scheduler's workers, and the page's files to serve's own.
// The calls in flight and waiting, and the answers held for readers, are bounded (503 beyond).
// After a long answer has left, the memory it took is given back to the system.
//
// Any local account and any page of the browser can reach the port, so a caller is made to cost
// little before it has shown the token: one thread serves every socket (HTTP/1.1 by Boost.Beast),
// the head must arrive within 5 s and stay within 64 KiB (beyond: 431), the token is checked as
// soon as the head is read and a call without it gets 403 with its body left unread, and callers
// without it hold at most 192 of the 256 connections. Only complete requests reach the workers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orv {
class CallScheduler;
}

namespace orv::shell {

struct StaticFile {
  std::string body;          // decoded content; empty when `brotli` holds the file
  std::string content_type;  // e.g. "text/html; charset=utf-8"
  // The file Brotli-compressed as the program keeps it (static storage), sent as is to a browser
  // that accepts "br" instead of being decoded and compressed again for every request.
  std::string_view brotli = {};
};

struct ServeHandlers {
  // Runs one command: the JSON text {"ok": …} or {"error": …}. `args` is null for a raw-bytes body.
  std::function<std::string(std::string_view name, const Json* args)> call;
  // Commands that run beside the one-at-a-time calls: those that never use the database, and
  // those that wait on the marketplace server (taking the database only for their own steps).
  std::function<bool(std::string_view name)> runs_apart;
  // Commands marked as reads, run on `read_lanes` lanes side by side, each with what
  // `open_reader` gives it (on the lane's thread, once): a function that runs one such command on a
  // database connection of its own. Without them, reads run one at a time with the other calls.
  using Reader = std::function<std::string(std::string_view name, const Json* args)>;
  std::function<bool(std::string_view name)> reads;
  std::function<Reader()> open_reader;
  int read_lanes = 4;
  // The till's calls, which keep a place of their own in each queue.
  std::function<bool(std::string_view name)> till;
  // The program's scheduler, shared with nothing else: when given, every call goes to it and the
  // five functions above are not used. Serve stops it when it stops.
  std::shared_ptr<CallScheduler> scheduler;
  // What the answers to reads held for their callers may take in all (see serve.cpp).
  size_t held_answers_bound = size_t{256} << 20;
  // The front end's files by path ("/index.html"); nothing when there is no such file. With
  // `brotli_accepted` the file may come back in its compressed form only.
  std::function<std::optional<StaticFile>(std::string_view path, bool brotli_accepted)> asset;
  // Shell operations ("plugin:…" names), which never reach the command table.
  std::function<Json(std::string_view name, const Json& args)> shell_operation;
  // The page's content-security policy header.
  std::string content_security_policy;
};

class ServeServer {
 public:
  // `token`: the session token of the start this one replaces (a restart in place); empty, a new
  // one is made.
  explicit ServeServer(ServeHandlers handlers, std::string token = {});
  ~ServeServer();

  // Binds 127.0.0.1:port (0 picks a free port). Returns false with a reason when it cannot.
  bool bind(int port, std::string* error);
  // Serves on a socket already listening (handed over by the start this one replaces), which it
  // then owns. False with a reason when `fd` is not such a socket (it is then left open).
  bool adopt(int fd, std::string* error);
  // The listening socket's descriptor, to hand over at a restart in place; -1 before bind.
  int listening_socket();
  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string address() const;

  // For the shell operation being handled (a restart in place): from now on every request is
  // turned away with 503 and "Redémarrage d'Orvanta en cours.", and once the operation's answer
  // has been written `hand_over` runs on a worker thread.
  void hand_over_after_answer(std::function<void()> hand_over);
  // The hand-over could not start the new program: requests are served again, on the same socket.
  void resume_after_failed_hand_over();

  void listen();                // blocks until stop()
  void listen_in_background();  // for tests
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::shell
