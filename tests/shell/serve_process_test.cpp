// The helper that starts `orvanta serve` for the tests: it finds the program whatever the working
// folder, and when the program is not there or ended it says why instead of a bare false.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/marketplace_double.h"
#include "support/serve_process.h"

namespace orv::test {
namespace {

// Runs the body with ORVANTA_BIN unset and another working folder, as a test program run by hand.
class AwayFromTheBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* bin = std::getenv("ORVANTA_BIN")) saved_bin_ = bin;
    ::unsetenv("ORVANTA_BIN");
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    if (saved_bin_) ::setenv("ORVANTA_BIN", saved_bin_->c_str(), 1);
  }
  TempDir elsewhere_;

 private:
  std::optional<std::string> saved_bin_;
  std::filesystem::path saved_cwd_;
};

TEST_F(AwayFromTheBuild, TheProgramIsFoundBesideTheTestProgramsAndAnswers) {
  EXPECT_TRUE(std::filesystem::path(program_file()).is_absolute()) << program_file();
  ServeProcess serve(elsewhere_.path() / "data");
  ASSERT_TRUE(serve.running()) << serve.why();
  EXPECT_EQ(serve.why(), "");
  EXPECT_TRUE(serve.call("list_clients", Json::object()).contains("ok"));
}

TEST_F(AwayFromTheBuild, AProgramThatIsMissingOrEndsSaysWhy) {
  {
    ScopedEnv bin("ORVANTA_BIN", "/nonexistent/orvanta");
    ServeProcess serve(elsewhere_.path() / "data");
    EXPECT_FALSE(serve.running());
    EXPECT_EQ(serve.why(), "program not found: /nonexistent/orvanta");
  }
  {
    // A program that ends at once without printing an address.
    const auto script = elsewhere_.path() / "ends.sh";
    ASSERT_EQ(
        std::system(("printf '#!/bin/sh\\nexit 3\\n' > '" + script.string() + "' && chmod +x '" + script.string() + "'")
                        .c_str()),
        0);
    ScopedEnv bin("ORVANTA_BIN", script.string());
    ServeProcess serve(elsewhere_.path() / "data");
    EXPECT_FALSE(serve.running());
    EXPECT_EQ(serve.why(), "the program ended with exit status 3");
  }
  {
    ServeProcess serve(elsewhere_.path() / "data");
    ASSERT_TRUE(serve.running()) << serve.why();
    serve.kill_hard();
    EXPECT_FALSE(serve.running());
    EXPECT_EQ(serve.why(), "the program was killed by signal 9");
  }
}

}  // namespace
}  // namespace orv::test
