/*
 * Tells whether a command name belongs to a fixed list, by an exact, case-sensitive comparison
 * with each entry in turn; a name missing from the list, the empty one included, gives false.
 */
#include "marketplace/sync/waiting_commands.h"

#include <algorithm>
#include <iterator>

namespace orv {

bool waits_on_marketplace(std::string_view name) {
  // Built at compile time; the order of entries does not affect the answer.
  static constexpr std::string_view kNames[] = {
      "connect_miravex_seller",
      "get_miravex_session",
      "disconnect_miravex_seller",
      "connect_miravex_subaccount",
      "list_miravex_subaccounts",
      "create_miravex_subaccount",
      "update_miravex_subaccount",
      "revoke_miravex_subaccount_sessions",
      "list_miravex_subaccount_audit",
      "register_miravex_seller",
      "verify_miravex_seller_registration",
      "resend_miravex_seller_registration_code",
      "sync_catalog_referential",
      "get_sync_status",
      "sync_now",
  };
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace orv
