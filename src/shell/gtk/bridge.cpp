/*
 * Builds the script that gives the page its invoke function: each call is posted to the native
 * handler as a JSON string with the token, and the JSON reply settles the promise.
 */
#include "shell/gtk/bridge.h"

#include <fmt/format.h>

#include "core/json.h"
#include "shell/page_scripts.h"

namespace orv::shell::gtk {

// In the template, doubled braces are literal ones for fmt, and dump_json quotes the token as a
// JavaScript string. The handlers for success and failure go to one then(), so a command's own
// error reaches the caller without the connection-failure prefix.
std::string bridge_script(std::string_view token) {
  // The token lives in the closure, not in the function's text, so a page cannot read it off
  // invoke.toString().
  std::string script =
      fmt::format(R"js(
(function () {{
  if (window.__orvanta_ipc) return;
  var token = {token};
  var channel = window.webkit.messageHandlers.{handler};
  function text_of(failure) {{
    return failure && failure.message ? failure.message : String(failure);
  }}
  function invoke(command, args) {{
    var message;
    try {{
      message = JSON.stringify({{ token: token, command: String(command), args: args == null ? {{}} : args }});
    }} catch (failure) {{
      return Promise.reject("Arguments illisibles pour " + command + " : " + text_of(failure));
    }}
    return channel.postMessage(message).then(function (text) {{
      var answer = JSON.parse(text);
      if (answer !== null && typeof answer === "object" && Object.prototype.hasOwnProperty.call(answer, "error")) {{
        throw String(answer.error);
      }}
      return answer.ok;
    }}, function (failure) {{
      throw "Liaison avec Orvanta impossible : " + text_of(failure);
    }});
  }}
  Object.defineProperty(window, "__orvanta_ipc", {{
    value: Object.freeze({{ invoke: invoke }}),
    enumerable: false, configurable: false, writable: false
  }});
}})();
)js",
                  fmt::arg("token", dump_json(Json(std::string(token)))), fmt::arg("handler", kBridgeHandler));
  // Appended outside the closure, so the link script cannot see the token variable.
  return script + link_opener_script();
}

}  // namespace orv::shell::gtk
