// Work sold by time or as a whole (an hour, a day, a flat rate) has no stock: neither an invoice
// nor the till checks it or takes it out.
#pragma once

#include <string_view>

namespace orv {

// The product's unit as the database lower-cases it, lower(COALESCE(unit, '')): ASCII letters
// only, nothing trimmed, so "Heure" is a service unit and "heures" or " h" are stocked products.
constexpr bool is_service_unit(std::string_view unit) {
  return unit == "h" || unit == "jour" || unit == "heure" || unit == "service" || unit == "forfait";
}

}  // namespace orv
