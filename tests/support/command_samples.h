// The arguments each command accepted in some test (tests/access/command_samples.json, written by
// scripts/record-call-samples), for checks that drive every command of the table.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"

namespace orv::test {

inline Json sample_arguments() {
  std::ifstream in(std::string(ORVANTA_TESTS_DIR) + "/access/command_samples.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  EXPECT_TRUE(parsed) << "command_samples.json: " << parsed.error();
  return parsed ? *parsed : Json::object();
}

}  // namespace orv::test
