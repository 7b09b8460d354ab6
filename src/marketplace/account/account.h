// The seller's side of the marketplace session: login, the session read the front end polls, and
// logout; the reply records they read and the session record they answer.
//
// The session lives only in the link store (link_store.h); nothing of it is kept in memory. A
// login is a series of separately committed writes, and no database lock is held while a request
// waits on the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

struct DbState;

struct RemoteUser {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> email;
  static constexpr std::string_view record_name = "RemoteUser";
  static constexpr auto fields() {
    return std::tuple{field("id", &RemoteUser::id), field("name", &RemoteUser::name),
                      field("email", &RemoteUser::email)};
  }
};

struct RemoteShop {
  int64_t id = 0;
  std::string name;
  static constexpr std::string_view record_name = "RemoteShop";
  static constexpr auto fields() { return std::tuple{field("id", &RemoteShop::id), field("name", &RemoteShop::name)}; }
};

// The reply of the login and of the session check.
struct LoginResponse {
  bool result = false;
  std::optional<std::string> message;
  std::optional<std::string> access_token;
  std::optional<RemoteUser> user;
  std::optional<RemoteShop> shop;
  std::optional<Json> capabilities;  // any value; null counts as absent
  std::optional<bool> desktop_access_enabled;
  std::optional<bool> public_shop_active;
  std::optional<bool> shop_registration_approved;
  static constexpr std::string_view record_name = "LoginResponse";
  static constexpr auto fields() {
    return std::tuple{field("result", &LoginResponse::result),
                      field("message", &LoginResponse::message),
                      field("access_token", &LoginResponse::access_token),
                      field("user", &LoginResponse::user),
                      field("shop", &LoginResponse::shop),
                      field("capabilities", &LoginResponse::capabilities),
                      field("desktop_access_enabled", &LoginResponse::desktop_access_enabled),
                      field("public_shop_active", &LoginResponse::public_shop_active),
                      field("shop_registration_approved", &LoginResponse::shop_registration_approved)};
  }
};

// What the front end sees of a session: always its 16 keys, absent values as null.
struct MarketplaceSession {
  bool connected = true;
  std::optional<int64_t> seller_id;
  std::optional<std::string> seller_name;
  std::optional<std::string> seller_email;
  std::optional<int64_t> shop_id;
  std::optional<std::string> shop_name;
  std::string device_id;
  std::optional<Json> capabilities;  // keys sorted
  bool desktop_access_enabled = true;
  bool public_shop_active = true;
  bool shop_registration_approved = true;
  std::optional<int64_t> subaccount_id;
  std::optional<std::string> subaccount_username;
  std::optional<std::string> subaccount_name;
  std::optional<std::string> subaccount_role;
  std::vector<std::string> permissions;
  static constexpr std::string_view record_name = "MarketplaceSession";
  static constexpr auto fields() {
    return std::tuple{field("connected", &MarketplaceSession::connected),
                      field("sellerId", &MarketplaceSession::seller_id),
                      field("sellerName", &MarketplaceSession::seller_name),
                      field("sellerEmail", &MarketplaceSession::seller_email),
                      field("shopId", &MarketplaceSession::shop_id),
                      field("shopName", &MarketplaceSession::shop_name),
                      field("deviceId", &MarketplaceSession::device_id),
                      field("capabilities", &MarketplaceSession::capabilities),
                      field("desktopAccessEnabled", &MarketplaceSession::desktop_access_enabled),
                      field("publicShopActive", &MarketplaceSession::public_shop_active),
                      field("shopRegistrationApproved", &MarketplaceSession::shop_registration_approved),
                      field("subaccountId", &MarketplaceSession::subaccount_id),
                      field("subaccountUsername", &MarketplaceSession::subaccount_username),
                      field("subaccountName", &MarketplaceSession::subaccount_name),
                      field("subaccountRole", &MarketplaceSession::subaccount_role),
                      field("permissions", &MarketplaceSession::permissions)};
  }
};

// Commands.
// `computer_role` ("first", "replace", "added"), `series` and `continue_from` (a replacing
// computer's first number) answer, at the first sign-in of an installation, what this computer is
// to the shop (sales/numbering.h); without them the numbering stays as it is.
Result<MarketplaceSession> connect_miravex_seller(DbState& db, std::string email, std::string password,
                                                  std::optional<std::string> device_name,
                                                  std::optional<std::string> computer_role = std::nullopt,
                                                  std::optional<std::string> series = std::nullopt,
                                                  std::optional<int64_t> continue_from = std::nullopt);
Result<MarketplaceSession> get_miravex_session(DbState& db);
Result<void> disconnect_miravex_seller(DbState& db);

// Shared with the sub-account login: the seller and shop keys. The login then hands the
// synchronisation data to the seller (marketplace/account/seller_sync_data.h).
Result<void> store_seller_and_shop(DbState& db, const RemoteUser& seller, const RemoteShop& shop);

// A sub-account's session that ends (sign-out, a session the server refuses) leaves the gate
// closed until the next sign-in (access/permission_gate.h); with no sub-account stored this does
// nothing. A sign-in that succeeded opens it again.
Result<void> close_gate_if_subaccount(DbState& db);
Result<void> reopen_gate(DbState& db);

}  // namespace orv
