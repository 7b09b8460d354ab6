// Demonstration data for a shop trying the program: stocked products with their levels and
// initial receptions, and one local user per typical role. Each command may run any number of
// times and adds only what is missing; each answers how many records it added.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

struct DbState;

// The app_settings key of the password the demonstration users are created with, and the value it
// starts from when the key is missing. Only its Argon2id hashes are stored with the users.
inline constexpr std::string_view kDemoPasswordSetting = "demo_users_password";
inline constexpr std::string_view kInitialDemoPassword = "Lumo5827%";

// A secondary warehouse DEPOT-02, four products STK-001 to STK-004 (made only when no product has
// the reference), their main-warehouse levels set back to the demonstration quantities at every
// run, one validated entry movement per product, and DEPOT-02 levels at zero for every STK-
// product. Statements commit one by one, except that a movement is written with its line.
Result<std::string> seed_demo_stock(DbState& db);

// The role 'auditor', the users admin, vente.demo, stock.demo and audit.demo (an existing user is
// left alone; audit.demo gets back the role 'auditor' alone), and the demonstration roles' grants
// over the permission table as it stands. A new user is written with its role and audit row.
Result<std::string> seed_demo_users(DbState& db);

}  // namespace orv
