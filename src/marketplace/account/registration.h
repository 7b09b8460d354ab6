// Creating a seller account on the marketplace before any login: the registration, the e-mail
// code check and the code resend. Pass-through calls: nothing is checked locally, nothing is
// stored, no token or device identifier is read or made, and no database is needed.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace orv {

Result<Json> register_miravex_seller(std::string name, std::optional<std::string> last_name, std::string email,
                                     std::string phone, std::string password, std::string password_confirmation,
                                     std::string shop_name, std::string address);
Result<Json> verify_miravex_seller_registration(std::string email, std::string verification_code);
Result<Json> resend_miravex_seller_registration_code(std::string email);

}  // namespace orv
