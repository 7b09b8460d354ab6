// Scripts the window places in the page before the page's own run.
#pragma once

#include <string>

namespace orv::shell {

// A click on a link with target "_blank" whose address is http, https, mailto or tel is cancelled
// and the address handed to the system's handler ("plugin:opener|open"). Needs
// window.__orvanta_ipc; other links are left to the page.
std::string link_opener_script();

}  // namespace orv::shell
