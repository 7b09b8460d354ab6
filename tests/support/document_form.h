// The JSON the document form sends for a sales document, for tests that issue documents through
// `create_document` without the sales tests' fixture.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace orv::test {

// One line of the form; without a product it is a free line.
inline Json form_line(std::string_view designation, double quantity, double price, double rate,
                      std::optional<int64_t> item = std::nullopt) {
  Json l = {{"position", 0},   {"designation", designation}, {"quantity", quantity}, {"unitPriceHt", price},
            {"taxRate", rate}, {"lineTotalHt", 0},           {"lineTotalTtc", 0}};
  if (item) l["itemId"] = *item;
  return l;
}

// A document in DZD, with no due date and no notes.
inline Json document_form(std::string_view type, std::string_view status, std::string_view date, int64_t client,
                          Json lines) {
  return {{"docType", type},    {"clientId", client}, {"currencyCode", "DZD"}, {"issueDate", date},
          {"dueDate", nullptr}, {"status", status},   {"notes", nullptr},      {"lines", std::move(lines)}};
}

}  // namespace orv::test
