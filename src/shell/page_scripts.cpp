/*
 * Supplies the link-handling script as a string literal; it runs in the page, not in this program.
 */
#include "shell/page_scripts.h"

namespace orv::shell {

// Listens in the capture phase, ahead of handlers on the link itself, and climbs from the clicked
// node, since the click may land on an element inside the link.
std::string link_opener_script() {
  return R"js(
(function () {
  var external = /^(https?:\/\/|mailto:|tel:)/i;
  document.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var node = event.target;
    while (node && !(node.tagName === "A" && node.hasAttribute("href"))) node = node.parentElement;
    if (!node || (node.getAttribute("target") || "").toLowerCase() !== "_blank") return;
    var href = node.href;
    if (!external.test(href)) return;
    event.preventDefault();
    window.__orvanta_ipc.invoke("plugin:opener|open", { url: href }).catch(function (e) {
      console.error("[Orvanta] ouverture du lien impossible : " + e);
    });
  }, true);
})();
)js";
}

}  // namespace orv::shell
