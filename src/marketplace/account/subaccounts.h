// Sub-accounts of the seller's marketplace account: their login (which turns the marketplace
// session into a restricted one, see access/permission_gate.h) and their administration on the
// server. The administration commands pass the management-role gate under a short hold of the
// database lock, then make one authenticated request and answer the server's reply, keys sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/result.h"
#include "marketplace/account/account.h"

namespace orv {

struct DbState;

struct RemoteSubaccount {
  int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string role_code;
  static constexpr std::string_view record_name = "RemoteSubaccount";
  static constexpr auto fields() {
    return std::tuple{field("id", &RemoteSubaccount::id), field("username", &RemoteSubaccount::username),
                      field("display_name", &RemoteSubaccount::display_name),
                      field("role_code", &RemoteSubaccount::role_code)};
  }
};

struct SubaccountLoginResponse {
  bool result = false;
  std::optional<std::string> message;
  std::optional<std::string> access_token;
  std::optional<RemoteSubaccount> subaccount;
  std::optional<RemoteUser> seller;
  std::optional<RemoteShop> shop;
  std::optional<std::vector<std::string>> permissions;
  static constexpr std::string_view record_name = "SubaccountLoginResponse";
  static constexpr auto fields() {
    return std::tuple{field("result", &SubaccountLoginResponse::result),
                      field("message", &SubaccountLoginResponse::message),
                      field("access_token", &SubaccountLoginResponse::access_token),
                      field("subaccount", &SubaccountLoginResponse::subaccount),
                      field("seller", &SubaccountLoginResponse::seller),
                      field("shop", &SubaccountLoginResponse::shop),
                      field("permissions", &SubaccountLoginResponse::permissions)};
  }
};

// The answer of what this computer is to the shop, as connect_miravex_seller takes it: a cashier's
// first sign-in on a computer is asked too.
Result<MarketplaceSession> connect_miravex_subaccount(DbState& db, std::string email, std::string username,
                                                      std::string password, std::optional<std::string> device_name,
                                                      std::optional<std::string> computer_role = std::nullopt,
                                                      std::optional<std::string> series = std::nullopt,
                                                      std::optional<int64_t> continue_from = std::nullopt);

Result<Json> list_miravex_subaccounts(DbState& db);
Result<Json> create_miravex_subaccount(DbState& db, std::string username, std::string display_name,
                                       std::string password, std::string role_code);
Result<Json> update_miravex_subaccount(DbState& db, int64_t id, std::string display_name,
                                       std::optional<std::string> password, std::string role_code, std::string status);
Result<Json> revoke_miravex_subaccount_sessions(DbState& db, int64_t id);
Result<Json> list_miravex_subaccount_audit(DbState& db, std::optional<int64_t> subaccount_id);

}  // namespace orv
