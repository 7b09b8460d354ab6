/*
 * Dispatches the page's "plugin:" operations by name and turns each outcome into a Result handed
 * to the reply callback. Dialogs answer from their own callbacks, opener and restart answer
 * inline, and the updater's work goes through `blocking`, which may run it away from the caller.
 * The update lambdas therefore capture shared pointers to the updater and the update state, not
 * `this`. A check stores the offer it found there, and a later install picks it up.
 */
#include "shell/shell_operations.h"

#include <utility>

namespace orv::shell {
namespace {

template <class T>
Result<T> decode_options(std::string_view name, const Json& args) {
  // A call without arguments (null) is decoded as an empty object, so options that are all
  // optional may be left out altogether.
  auto r = Codec<T>::decode(args.is_null() ? Json::object() : args);
  if (!r) return fail_fmt("invalid args `options` for command `{}`: {}", name, r.error());
  return r;
}

Json path_or_null(const std::optional<std::string>& p) { return p ? Json(*p) : Json(nullptr); }

}  // namespace

ShellOperations::ShellOperations(ShellServices services) : services_(std::move(services)) {}

void ShellOperations::blocking(std::function<Result<Json>()> work, Reply reply) {
  if (services_.run_blocking) {
    services_.run_blocking(std::move(work), std::move(reply));
  } else {
    // Without a runner the reply is called before this method returns, which `run_now` depends on
    // for the updater operations.
    reply(work());
  }
}

void ShellOperations::run(std::string_view name, const Json& args, Reply reply) {
  if (name == "plugin:opener|open") {
    auto target = open_request_target(args);
    if (!target) return reply(fail(target.error()));
    Opener& o = services_.opener ? *services_.opener : opener();
    auto opened = o.open(*target);
    if (!opened) return reply(fail_fmt("Ouverture impossible : {}", opened.error()));
    return reply(Json(nullptr));
  }

  if (name.starts_with("plugin:dialog|")) {
    if (!services_.dialogs)
      return reply(fail("Les boîtes de dialogue ne sont disponibles que dans la fenêtre de l'application."));
    Dialogs& d = *services_.dialogs;
    if (name == "plugin:dialog|open") {
      auto req = decode_options<OpenDialogRequest>(name, args);
      if (!req) return reply(fail(req.error()));
      if (req->multiple.value_or(false))
        return reply(fail("La sélection de plusieurs fichiers n'est pas prise en charge."));
      return d.open(*req, [reply](std::optional<std::string> p) { reply(path_or_null(p)); });
    }
    if (name == "plugin:dialog|save") {
      auto req = decode_options<SaveDialogRequest>(name, args);
      if (!req) return reply(fail(req.error()));
      return d.save(*req, [reply](std::optional<std::string> p) { reply(path_or_null(p)); });
    }
    if (name == "plugin:dialog|message" || name == "plugin:dialog|confirm") {
      auto req = decode_options<MessageRequest>(name, args);
      if (!req) return reply(fail(req.error()));
      if (name == "plugin:dialog|message") return d.message(*req, [reply] { reply(Json(nullptr)); });
      return d.confirm(*req, [reply](bool yes) { reply(Json(yes)); });
    }
  }

  if (name == "plugin:process|restart") {
    if (!services_.restart) return reply(fail("Le redémarrage n'est disponible que dans la fenêtre de l'application."));
    auto r = services_.restart();
    return reply(r ? Result<Json>(Json(nullptr)) : Result<Json>(fail(r.error())));
  }

  if (name == "plugin:updater|check") {
    if (!services_.updater) return reply(fail("Les mises à jour ne sont pas disponibles ici."));
    auto updater = services_.updater;
    auto state = update_;
    return blocking(
        [updater, state]() -> Result<Json> {
          auto offer = TRY(updater->check());
          std::lock_guard lock(state->mu);
          // A check that finds nothing stores an empty offer and so clears an earlier one; a
          // failed check has already returned at TRY and leaves the stored offer alone.
          state->offer = offer;
          return offer ? offer_json(*offer) : Json(nullptr);
        },
        std::move(reply));
  }

  if (name == "plugin:updater|download_and_install") {
    if (!services_.updater || !services_.install_updates)
      return reply(fail("L'installation des mises à jour n'est possible que depuis la fenêtre de l'application."));
    // The exchange tests and sets the flag in one step, so of two simultaneous calls just one goes
    // on.
    if (update_->installing.exchange(true)) return reply(fail("Une mise à jour est déjà en cours d'installation."));
    auto updater = services_.updater;
    auto state = update_;
    auto sink = services_.update_event;
    return blocking(
        [updater, state, sink]() -> Result<Json> {
          // Clears the flag on every way out of the work, including the early returns hidden in
          // TRY; otherwise one failed install would block later ones.
          struct Done {
            UpdateState* s;
            ~Done() { s->installing = false; }
          } done{state.get()};
          std::optional<UpdateOffer> offer;
          {
            // The offer is copied so that the lock is not held during the download.
            std::lock_guard lock(state->mu);
            offer = state->offer;
          }
          if (!offer) offer = TRY(updater->check());
          if (!offer) return fail("Aucune mise à jour n'est disponible.");
          TRY(updater->download_and_install(*offer, sink));
          return Json(nullptr);
        },
        std::move(reply));
  }

  reply(fail_fmt("Opération du shell inconnue : {}", name));
}

// Needs services that reply before `run` returns, since the callback writes to a local by
// reference. If no reply has come by then, the caller gets an error text.
Json ShellOperations::run_now(std::string_view name, const Json& args) {
  std::optional<Result<Json>> answer;
  run(name, args, [&answer](Result<Json> r) { answer = std::move(r); });
  if (!answer) return Json{{"error", fmt::format("{} n'a pas répondu.", name)}};
  if (*answer) return Json{{"ok", **answer}};
  return Json{{"error", answer->error()}};
}

}  // namespace orv::shell
