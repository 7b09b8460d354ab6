/*
 * Signs a sub-account in against the marketplace server and sends the requests that administer
 * sub-accounts. The sign-in posts the credentials, checks that the reply is complete, then writes
 * the token, seller, shop and sub-account keys to the local database, hands the synchronisation
 * data over to the owning seller and returns a session built from the same reply. The
 * administration functions only shape a path and a JSON body; a shared helper checks the caller's
 * role, sends the request and turns the reply into a result.
 */
#include "marketplace/account/subaccounts.h"

#include "access/permission_gate.h"
#include "db/db_state.h"
#include "marketplace/account/http_client.h"
#include "marketplace/account/link_store.h"
#include "marketplace/account/secret_protection.h"
#include "marketplace/account/seller_sync_data.h"
#include "marketplace/sorted_json.h"
#include "sales/numbering.h"

namespace orv {
namespace {

constexpr std::string_view kSubaccounts = "/seller/desktop/subaccounts";

// The gate under its own hold of the lock, released before any request is built.
Result<void> management_gate(DbState& db) {
  auto conn = TRY(db.lock());
  return require_management_role(*conn);
}

// `label` names the request in the text of a reply that cannot be read.
Result<Json> admin_call(DbState& db, std::string_view label, std::string_view method, const std::string& path,
                        const std::optional<Json>& body = std::nullopt) {
  // The role is checked on each call, so a refused caller gets the gate's error before a request
  // is built or sent.
  TRY(management_gate(db));
  HttpRequest r = TRY(build_authed_request(db, method, path));
  if (body) set_json_body(r, *body);
  auto sent = send(r);
  if (!sent) return fail(http_error_text(sent.error()));
  return check_server_result(*sent, label);
}

}  // namespace

// Works in two halves: up to the last check of the reply, a failure returns before the token,
// seller or sub-account keys are stored; after it, each write depends on the one before and the
// first failure ends the sign-in.
Result<MarketplaceSession> connect_miravex_subaccount(DbState& db, std::string email, std::string username,
                                                      std::string password, std::optional<std::string> device_name,
                                                      std::optional<std::string> computer_role,
                                                      std::optional<std::string> series,
                                                      std::optional<int64_t> continue_from) {
  // Worked out before the credentials are sent, so an answer that is refused ends the sign-in
  // here; it is stored only as the last step, once the seller's data is in place.
  const std::optional<SignInAnswer> answer = TRY(sign_in_answer_of(db, computer_role, series, continue_from));
  TRY(check_secret_key_file());
  std::string device = TRY(get_or_create_device_id(db));
  HttpClient client = TRY(build_http_client());
  HttpRequest r = new_request(client, "POST", "/seller/desktop/subaccount-login");
  add_device_headers(r, device);
  Json body = Json::object();
  body["device_id"] = device;
  body["device_name"] = device_name ? Json(*device_name) : Json(nullptr);
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  body["username"] = std::move(username);
  set_json_body(r, body);
  auto sent = send(r);
  if (!sent) return fail_fmt("Connexion sous-compte impossible : {}", http_error_text(sent.error()));

  constexpr std::string_view kLabel = "Connexion sous-compte";
  const Json parsed = TRY(read_reply_json(*sent, kLabel));
  auto reply = decode<SubaccountLoginResponse>(parsed);
  if (!reply) return fail(unreadable_reply_text(kLabel, decoding_error()));
  // The body is decoded before the status is looked at, so that a refusal can show the server's
  // own message. Success needs both a success status and a true `result`.
  if (!is_success_status(sent->status) || !reply->result)
    return fail(reply->message.value_or("Connexion sous-compte refusée."));
  // These parts are optional in the decoded reply even when `result` is true; the code below
  // dereferences them without looking again.
  if (!reply->access_token) return fail("Session sous-compte absente de la réponse.");
  if (!reply->subaccount) return fail("Identité sous-compte absente de la réponse.");
  if (!reply->seller) return fail("Vendeur propriétaire absent de la réponse.");
  if (!reply->shop) return fail("Boutique absente de la réponse.");
  const RemoteSubaccount& sub = *reply->subaccount;
  const std::vector<std::string> permissions = reply->permissions.value_or(std::vector<std::string>{});

  TRY(store_access_token(db, *reply->access_token));
  // Must be read before the new seller is stored. If it was "12", the new seller is 40 and
  // `cursor_seller_id` is absent, seller 12's data is set aside; read afterwards it would be "40",
  // and 12's waiting entries would stay in place as 40's.
  auto previous = TRY(get_sync_state(db, "seller_id"));
  TRY(store_seller_and_shop(db, *reply->seller, *reply->shop));
  TRY(set_sync_state(db, "subaccount_id", std::to_string(sub.id)));
  TRY(set_sync_state(db, "subaccount_username", sub.username));
  TRY(set_sync_state(db, "subaccount_name", sub.display_name));
  TRY(set_sync_state(db, "subaccount_role", sub.role_code));
  Json list = Json::array();
  for (const std::string& p : permissions) list.push_back(p);
  TRY(set_sync_state(db, "subaccount_permissions", dump_json(list)));
  // Takes the owning seller's id, not the sub-account's: another sub-account of the same seller
  // keeps the queue and cursors as they are.
  TRY(take_sync_data_of_seller(db, previous, reply->seller->id));
  TRY(reopen_gate(db));
  TRY(store_sign_in_answer(db, answer));

  MarketplaceSession s;
  s.seller_id = reply->seller->id;
  s.seller_name = reply->seller->name;
  s.seller_email = reply->seller->email;
  s.shop_id = reply->shop->id;
  s.shop_name = reply->shop->name;
  s.device_id = std::move(device);
  // Fixed here, whatever the role; what the reply grants this sub-account travels in
  // `permissions`.
  s.capabilities = Json{{"invoices", true}, {"orders", true}, {"products", true}, {"stock", true}};
  s.subaccount_id = sub.id;
  s.subaccount_username = sub.username;
  s.subaccount_name = sub.display_name;
  s.subaccount_role = sub.role_code;
  s.permissions = permissions;
  return s;
}

Result<Json> list_miravex_subaccounts(DbState& db) {
  return admin_call(db, "Liste des sous-comptes", "GET", std::string(kSubaccounts));
}

Result<Json> create_miravex_subaccount(DbState& db, std::string username, std::string display_name,
                                       std::string password, std::string role_code) {
  Json body = Json::object();
  body["display_name"] = std::move(display_name);
  body["password"] = std::move(password);
  body["role_code"] = std::move(role_code);
  body["username"] = std::move(username);
  return admin_call(db, "Création du sous-compte", "POST", std::string(kSubaccounts), body);
}

Result<Json> update_miravex_subaccount(DbState& db, int64_t id, std::string display_name,
                                       std::optional<std::string> password, std::string role_code, std::string status) {
  Json body = Json::object();
  body["display_name"] = std::move(display_name);
  // Without a new password the key is still sent, as null.
  body["password"] = password ? Json(std::move(*password)) : Json(nullptr);
  body["role_code"] = std::move(role_code);
  body["status"] = std::move(status);
  return admin_call(db, "Modification du sous-compte", "PUT", fmt::format("{}/{}", kSubaccounts, id), body);
}

Result<Json> revoke_miravex_subaccount_sessions(DbState& db, int64_t id) {
  return admin_call(db, "Révocation des sessions du sous-compte", "POST",
                    fmt::format("{}/{}/revoke-sessions", kSubaccounts, id));
}

Result<Json> list_miravex_subaccount_audit(DbState& db, std::optional<int64_t> subaccount_id) {
  std::string path = fmt::format("{}/audit", kSubaccounts);
  // With id 7 the path ends in "/audit?subaccount_id=7"; without an id no filter is sent.
  if (subaccount_id) path += fmt::format("?subaccount_id={}", *subaccount_id);
  return admin_call(db, "Journal des sous-comptes", "GET", path);
}

}  // namespace orv
