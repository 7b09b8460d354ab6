/*
 * Sends the three account-creation calls through one helper, which builds a request without
 * credentials, posts it and checks the reply. The public functions only choose the path, the label
 * and the JSON body. No state is kept between calls, so their order is up to the caller and the
 * server.
 */
#include "marketplace/account/registration.h"

#include "marketplace/account/http_client.h"

namespace orv {
namespace {

// POST with `Accept` and the JSON body only: no device headers, no token, no query.
Result<Json> registration_call(std::string_view path, std::string_view label, const Json& body) {
  HttpClient client = TRY(build_http_client());
  HttpRequest r = new_request(client, "POST", path);
  r.headers.emplace_back("Accept", "application/json");
  set_json_body(r, body);
  auto sent = send(r);
  // No reply head arrived, so the text comes from the transport error. A reply of whatever status
  // goes to the check below, which puts the server's field errors first in a refusal.
  if (!sent) return fail(describe_network_error(label, sent.error()));
  return check_server_result_with_errors(*sent, label);
}

}  // namespace

Result<Json> register_miravex_seller(std::string name, std::optional<std::string> last_name, std::string email,
                                     std::string phone, std::string password, std::string password_confirmation,
                                     std::string shop_name, std::string address) {
  Json body = Json::object();
  body["name"] = std::move(name);
  // A missing last name is sent as null, so l_name is in the body either way.
  body["l_name"] = last_name ? Json(std::move(*last_name)) : Json(nullptr);
  body["email"] = std::move(email);
  body["phone"] = std::move(phone);
  body["password"] = std::move(password);
  body["password_confirmation"] = std::move(password_confirmation);
  body["shop_name"] = std::move(shop_name);
  body["address"] = std::move(address);
  return registration_call("/seller/registration", "Inscription Miravex", body);
}

Result<Json> verify_miravex_seller_registration(std::string email, std::string verification_code) {
  return registration_call("/seller/registration/verify", "Vérification Miravex",
                           Json{{"email", std::move(email)}, {"verification_code", std::move(verification_code)}});
}

Result<Json> resend_miravex_seller_registration_code(std::string email) {
  return registration_call("/seller/registration/resend-code", "Renvoi du code", Json{{"email", std::move(email)}});
}

}  // namespace orv
