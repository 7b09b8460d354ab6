// The page's side of the command bridge in WebKitGTK: a script-message handler with replies.
#pragma once

#include <string>
#include <string_view>

namespace orv::shell::gtk {

// The script-message handler's name: window.webkit.messageHandlers.<name>.
inline constexpr const char* kBridgeHandler = "orvanta";

// Defines window.__orvanta_ipc before the page's scripts run. Every message carries `token`,
// which only this script knows, so that a message from anything but the app's own top-level page
// is refused.
std::string bridge_script(std::string_view token);

}  // namespace orv::shell::gtk
