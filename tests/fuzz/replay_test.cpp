// Every checked-in fuzz input (the seed corpus and each input that once crashed) runs through the
// fuzz harness on a fresh shop: every answer is sound JSON with "ok" or "error", and nothing throws.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "fuzz/harness.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// Lists the regular files directly inside one folder of tests/fuzz, leaving out README.md. A
// folder that does not exist gives an empty list instead of an error, so the caller decides
// whether having no inputs is a failure.
std::vector<fs::path> inputs_in(const char* folder) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(ORVANTA_TESTS_DIR) / "fuzz" / folder;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename().string() != "README.md") files.push_back(entry.path());
  }
  // directory_iterator gives its entries in no set order; sorting keeps the replay order the same
  // from one run to the next.
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes as stored: a converted line ending or a dropped byte could change
  // a name line, and with it the command it reaches.
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The suite holds a single Bench because building one changes the environment and working
// directory of the whole process and seeds a template shop. With its default of one run per shop,
// each input still starts from a fresh copy of that template.
class FuzzReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bench_ = new fuzz::Bench(); }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }

  static void replay(const char* folder) {
    const std::vector<fs::path> files = inputs_in(folder);
    // Only the corpus has to hold files; an empty or absent crashes folder passes.
    EXPECT_TRUE(std::string_view(folder) != "corpus" || !files.empty()) << "no seed corpus found";
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.filename().string());
      const std::string input = read_file(file);
      std::vector<std::string> answers;
      EXPECT_NO_THROW(answers = bench_->run(input));
      // Each call owes one answer, even when its arguments did not parse. If run throws, answers
      // stays empty, so an input that holds calls fails here too.
      EXPECT_EQ(answers.size(), fuzz::split_input(input).size());
      for (const std::string& answer : answers) {
        EXPECT_TRUE(fuzz::is_sound_answer(answer)) << answer.substr(0, 500);
      }
    }
  }

  static fuzz::Bench* bench_;
};
fuzz::Bench* FuzzReplay::bench_ = nullptr;

TEST_F(FuzzReplay, EverySeedAndEveryInputThatOnceCrashedRunsToASoundAnswer) {
  replay("corpus");
  replay("crashes");
}

// A seed whose first line stopped being a command (renamed, removed) would silently fuzz another.
TEST_F(FuzzReplay, EveryCommandHasASeedAndEverySeedNamesCommands) {
  const std::vector<std::string_view> names = command_names();
  std::vector<std::string> seeded;
  for (const fs::path& file : inputs_in("corpus")) {
    const std::string input = read_file(file);
    std::istringstream lines(input);
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i) {
      // Even lines are names and odd ones arguments, the same pairing as in split_input.
      if (i % 2 != 0) continue;
      EXPECT_NE(std::find(names.begin(), names.end(), line), names.end())
          << file.filename() << ": " << line << " is not a command";
      seeded.push_back(line);
    }
  }
  for (std::string_view name : names) {
    EXPECT_NE(std::find(seeded.begin(), seeded.end(), name), seeded.end())
        << name << " has no seed (scripts/fuzz-corpus)";
  }
}

TEST(FuzzInput, SplitsIntoCallsAndMapsEveryNameLineToACommand) {
  const std::vector<std::string_view> names = command_names();
  auto is_command = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };

  // The final newline opens no further line: nothing is left of the input after it, so the loop in
  // split_input ends. get_company then has no arguments line and gets empty text, which run treats
  // as {}.
  auto calls = fuzz::split_input("health_check\n{}\nget_company\n");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "health_check");
  EXPECT_EQ(calls[0].args_text, "{}");
  EXPECT_EQ(calls[1].name, "get_company");
  EXPECT_EQ(calls[1].args_text, "");

  // A mutated name still reaches a command, the same one every time.
  for (const char* line : {"health_chek", "", "\xff\xfe", "create_client "}) {
    auto mapped = fuzz::split_input(std::string(line) + "\n{}");
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_TRUE(is_command(mapped[0].name)) << line;
    // Only the arguments differ between the two inputs, so the name must depend on the name line
    // alone.
    EXPECT_EQ(mapped[0].name, fuzz::split_input(std::string(line) + "\n[]")[0].name);
  }

  std::string many;
  for (int i = 0; i < 20; ++i) many += "health_check\n{}\n";
  EXPECT_EQ(fuzz::split_input(many).size(), fuzz::kMaxCalls);
  EXPECT_TRUE(fuzz::split_input("").empty());
}

TEST(FuzzInput, OnlyAnObjectWithOkOrATextErrorIsASoundAnswer) {
  struct Case {
    const char* text;
    bool sound;
  };
  // The refused cases fail at different points: a number as error is not a string, "ok" beside
  // "error" makes two keys, {} has none, the array is not an object, and the last two texts do not
  // parse.
  for (const Case& c : std::vector<Case>{{R"({"ok":null})", true},
                                         {R"({"ok":{"a":[1,2]}})", true},
                                         {R"({"error":"Client introuvable."})", true},
                                         {R"({"error":5})", false},
                                         {R"({"ok":1,"error":"x"})", false},
                                         {R"({})", false},
                                         {R"([{"ok":1}])", false},
                                         {R"({"ok":)", false},
                                         {"", false}}) {
    EXPECT_EQ(fuzz::is_sound_answer(c.text), c.sound) << c.text;
  }
}

}  // namespace
}  // namespace orv::test
