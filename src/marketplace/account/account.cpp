#include "marketplace/account/account.h"

#include <charconv>

#include "marketplace/account/http_client.h"
#include "marketplace/account/link_store.h"
#include "marketplace/account/secret_protection.h"
#include "marketplace/account/seller_sync_data.h"
#include "marketplace/sorted_json.h"
#include "sales/numbering.h"

namespace orv {
namespace {

constexpr std::string_view kLoginPath = "/seller/desktop/login";
constexpr std::string_view kSessionPath = "/seller/desktop/session";
constexpr std::string_view kLogoutPath = "/seller/desktop/logout";
constexpr std::string_view kSessionEndedKey = "subaccount_session_ended";

// The body as a LoginResponse, or unreadable_reply_text under `label` (the request).
Result<LoginResponse> read_login_response(const HttpResponse& response, std::string_view label) {
  const Json body = TRY(read_reply_json(response, label));
  auto decoded = decode<LoginResponse>(body);
  if (!decoded) return fail(unreadable_reply_text(label, decoding_error()));
  return decoded;
}

void add_bearer(HttpRequest& r, std::string_view token) {
  r.headers.emplace_back("Authorization", "Bearer " + std::string(token));
}

MarketplaceSession session_of(const LoginResponse& reply, const RemoteUser& user, const RemoteShop& shop,
                              std::string device_id) {
  MarketplaceSession s;
  s.seller_id = user.id;
  s.seller_name = user.name;
  s.seller_email = user.email;
  s.shop_id = shop.id;
  s.shop_name = shop.name;
  s.device_id = std::move(device_id);
  if (reply.capabilities) s.capabilities = sorted_keys_copy(*reply.capabilities);
  s.desktop_access_enabled = reply.desktop_access_enabled.value_or(true);
  s.public_shop_active = reply.public_shop_active.value_or(true);
  s.shop_registration_approved = reply.shop_registration_approved.value_or(true);
  return s;
}

// An optional sign and decimal digits within i64; anything else is no id.
std::optional<int64_t> whole_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  size_t digits_from = s.starts_with('-') ? 1 : 0;
  if (s.size() == digits_from || s.find_first_not_of("0123456789", digits_from) != s.npos) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

// The five keys that make the session a sub-account's, emptied: the gate and the session read then
// see the main seller.
Result<void> clear_subaccount_keys(DbState& db) {
  for (std::string_view key : {"subaccount_id", "subaccount_username", "subaccount_name", "subaccount_role"})
    TRY(set_sync_state(db, key, ""));
  return set_sync_state(db, "subaccount_permissions", "[]");
}

std::vector<std::string> permission_list(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const Json& e : *parsed) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

Result<void> store_seller_and_shop(DbState& db, const RemoteUser& seller, const RemoteShop& shop) {
  TRY(set_sync_state(db, "seller_id", std::to_string(seller.id)));
  TRY(set_sync_state(db, "seller_name", seller.name));
  TRY(set_sync_state(db, "seller_email", seller.email.value_or("")));
  TRY(set_sync_state(db, "shop_id", std::to_string(shop.id)));
  return set_sync_state(db, "shop_name", shop.name);
}

Result<void> close_gate_if_subaccount(DbState& db) {
  auto id = TRY(get_sync_state(db, "subaccount_id"));
  if (!id || id->empty()) return {};
  return set_sync_state(db, kSessionEndedKey, "1");
}

Result<void> reopen_gate(DbState& db) {
  auto ended = TRY(get_sync_state(db, kSessionEndedKey));
  if (!ended || ended->empty()) return {};
  return set_sync_state(db, kSessionEndedKey, "");
}

Result<MarketplaceSession> connect_miravex_seller(DbState& db, std::string email, std::string password,
                                                  std::optional<std::string> device_name,
                                                  std::optional<std::string> computer_role,
                                                  std::optional<std::string> series,
                                                  std::optional<int64_t> continue_from) {
  // What this computer is to the shop decides its numbering series: checked before the server is
  // asked, stored once the sign-in has succeeded.
  const std::optional<SignInAnswer> answer = TRY(sign_in_answer_of(db, computer_role, series, continue_from));
  // The token is stored after the server has opened a session: a key file that cannot be used
  // would leave that session open on the server, once per try.
  TRY(check_secret_key_file());
  std::string device = TRY(get_or_create_device_id(db));
  HttpClient client = TRY(build_http_client());
  HttpRequest login = new_request(client, "POST", kLoginPath);
  add_device_headers(login, device);
  Json body = Json::object();
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  body["device_id"] = device;
  body["device_name"] = device_name ? Json(*device_name) : Json(nullptr);
  set_json_body(login, body);
  auto sent = send(login);
  if (!sent) return fail_fmt("Connexion Miravex impossible : {}", http_error_text(sent.error()));

  auto reply = read_login_response(*sent, "Connexion Miravex");
  if (!reply) return fail(reply.error());
  if (!is_success_status(sent->status) || !reply->result)
    return fail(reply->message.value_or("Connexion vendeur refusée."));
  if (!reply->access_token) return fail("Token Miravex absent de la réponse.");
  const std::string& token = *reply->access_token;

  HttpClient check_client = TRY(build_http_client());
  HttpRequest check = new_request(check_client, "GET", kSessionPath);
  add_device_headers(check, device);
  add_bearer(check, token);
  auto checked = send(check);
  if (!checked) return fail_fmt("Validation de la session Miravex impossible : {}", http_error_text(checked.error()));
  if (!is_success_status(checked->status))
    return fail(
        "La connexion vendeur a réussi, mais la session desktop Miravex n'est pas autorisée. Reconnectez le compte "
        "vendeur.");
  // A refused login must not switch the session: the seller and the shop are required before
  // anything of the new session is stored.
  if (!reply->user) return fail("Vendeur absent de la réponse.");
  if (!reply->shop) return fail("Boutique absente de la réponse.");

  TRY(store_access_token(db, token));
  auto previous = TRY(get_sync_state(db, "seller_id"));
  TRY(store_seller_and_shop(db, *reply->user, *reply->shop));
  // The seller signs in as the main account even when the sign-in screen was reached without a
  // sign-out: a sub-account left in the store would go on gating every command.
  TRY(clear_subaccount_keys(db));
  TRY(take_sync_data_of_seller(db, previous, reply->user->id));
  TRY(reopen_gate(db));
  TRY(store_sign_in_answer(db, answer));
  return session_of(*reply, *reply->user, *reply->shop, std::move(device));
}

Result<MarketplaceSession> get_miravex_session(DbState& db) {
  std::string device = TRY(get_or_create_device_id(db));
  auto loaded = load_access_token(db);
  if (!loaded) {
    TRY(close_gate_if_subaccount(db));
    return fail(loaded.error());
  }
  std::string token = std::move(*loaded);
  HttpClient client = TRY(build_http_client());
  HttpRequest r = new_request(client, "GET", kSessionPath);
  add_device_headers(r, device);
  add_bearer(r, token);
  auto sent = send(r);
  if (!sent) return fail(http_error_text(sent.error()));
  if (!is_success_status(sent->status)) {
    TRY(close_gate_if_subaccount(db));
    return fail("Session Miravex invalide ou révoquée.");
  }
  LoginResponse reply = TRY(read_login_response(*sent, "Lecture de la session Miravex"));
  if (!reply.user) return fail("Vendeur absent de la session.");
  if (!reply.shop) return fail("Boutique absente de la session.");

  MarketplaceSession s = session_of(reply, *reply.user, *reply.shop, std::move(device));
  auto id = TRY(get_sync_state(db, "subaccount_id"));
  auto username = TRY(get_sync_state(db, "subaccount_username"));
  auto name = TRY(get_sync_state(db, "subaccount_name"));
  auto role = TRY(get_sync_state(db, "subaccount_role"));
  auto permissions = TRY(get_sync_state(db, "subaccount_permissions"));
  s.subaccount_id = id ? whole_number(*id) : std::nullopt;
  s.subaccount_username = non_empty(std::move(username));
  s.subaccount_name = non_empty(std::move(name));
  s.subaccount_role = non_empty(std::move(role));
  s.permissions = permission_list(permissions);
  return s;
}

Result<void> disconnect_miravex_seller(DbState& db) {
  // First, so that no failure further on leaves a signed-out sub-account with its limits lifted.
  TRY(close_gate_if_subaccount(db));
  if (auto token = load_access_token(db)) {
    HttpClient client = TRY(build_http_client());
    HttpRequest r = new_request(client, "POST", kLogoutPath);
    std::string device = TRY(get_or_create_device_id(db));
    add_device_headers(r, device);
    add_bearer(r, *token);
    (void)send(r);  // the session ends here whatever the server says
  }
  for (std::string_view key : {"miravex_access_token_dpapi", "miravex_access_token", "seller_id", "shop_id"})
    TRY(set_sync_state(db, key, ""));
  return clear_subaccount_keys(db);
}

}  // namespace orv
