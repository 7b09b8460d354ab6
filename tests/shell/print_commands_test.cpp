// save_pdf and print_html as the page calls them, through the program's command table.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "shell/opener.h"
#include "shell/print_commands.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The arguments travel as JSON text, as from the page.
Json call(std::string_view name, const Json& args) {
  AppState app;  // both commands work without a database
  auto sent = parse_json(dump_json(args));
  return run_call(app, name, &*sent);
}

TEST(SavePdf, ChecksTheNameThenTheBytesThenWrites) {
  test::TempDir dir;
  auto at = [&](std::string name) { return (dir.path() / name).string(); };
  struct Case {
    std::string name;
    Json bytes;
    std::string error;  // empty: written
  };
  const std::string kExt = "Le fichier doit avoir l'extension .pdf";
  const std::vector<Case> cases = {
      {"facture.pdf", Json::array({37, 80, 68, 70}), ""},
      {"X.PDF", Json::array({1, 2}), ""},
      {"devis.Pdf", Json::array({3}), ""},
      {"x.pdf.txt", Json::array({1}), kExt},
      {"sans-extension", Json::array({1}), kExt},
      {".pdf", Json::array({1}), kExt},  // a hidden file's name, no extension
      {"x.pdfx", Json::array({1}), kExt},
      {"vide.pdf", Json::array(), "Le document PDF est vide."},
      {"vide.txt", Json::array(), kExt},  // the name is checked first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json answer = call("save_pdf", {{"path", at(c.name)}, {"bytes", c.bytes}});
    if (c.error.empty()) {
      EXPECT_EQ(answer, Json({{"ok", nullptr}}));
      std::string want;
      for (const Json& b : c.bytes) want.push_back(static_cast<char>(b.get<int>()));
      EXPECT_EQ(read_file(at(c.name)), want);
    } else {
      EXPECT_EQ(answer, Json({{"error", c.error}}));
      EXPECT_FALSE(std::filesystem::exists(at(c.name)));
    }
  }
}

TEST(SavePdf, ReplacesContentAndCreatesNoFolder) {
  test::TempDir dir;
  const std::string path = (dir.path() / "doc.pdf").string();
  ASSERT_EQ(call("save_pdf", {{"path", path}, {"bytes", {1, 2, 3, 4, 5, 6}}}), Json({{"ok", nullptr}}));
  ASSERT_EQ(call("save_pdf", {{"path", path}, {"bytes", {9}}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(path), "\x09");

  const std::string nested = (dir.path() / "absent" / "doc.pdf").string();
  EXPECT_EQ(call("save_pdf", {{"path", nested}, {"bytes", {1}}}),
            Json({{"error", "Enregistrement du PDF : No such file or directory"}}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

TEST(SavePdf, NameWithNulWritesNothing) {
  test::TempDir dir;
  const std::string cut = (dir.path() / "notes.txt").string();
  Json answer = call("save_pdf", {{"path", cut + std::string(1, '\0') + ".pdf"}, {"bytes", {65}}});
  EXPECT_EQ(answer, Json({{"error", "Enregistrement du PDF : Invalid argument"}}));
  EXPECT_FALSE(std::filesystem::exists(cut));
}

TEST(SavePdf, RefusesBytesThatAreNotBytes) {
  Json answer = call("save_pdf", {{"path", "/tmp/x.pdf"}, {"bytes", {1, 256}}});
  EXPECT_EQ(answer.value("error", ""),
            "invalid args `bytes` for command `save_pdf`: invalid value: integer `256`, expected u8");
}

class RecordingOpener : public shell::Opener {
 public:
  Result<void> open(const std::string& target) override {
    targets.push_back(target);
    if (refuse) return fail("No such file or directory");
    return {};
  }
  std::vector<std::string> targets;
  bool refuse = false;
};

// Each test gets its own temporary folder, so the fixed file name is ours alone.
class PrintHtml : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    tmp_ = std::make_unique<test::TempDir>();
    ::setenv("TMPDIR", tmp_->path().c_str(), 1);
    shell::set_opener(&opener);
  }
  void TearDown() override {
    shell::set_opener(nullptr);
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::filesystem::path expected_path() const { return tmp_->path() / "orvanta-print.html"; }

  RecordingOpener opener;
  std::unique_ptr<test::TempDir> tmp_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(PrintHtml, SecondCallOverwritesTheOneFileAndOpensIt) {
  ASSERT_EQ(print_html_path(), expected_path());
  ASSERT_EQ(call("print_html", {{"html", "<p>première page, plus longue</p>"}}), Json({{"ok", nullptr}}));
  ASSERT_EQ(call("print_html", {{"html", "<p>Facture n° 2 — 1 500,00 DA</p>"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(expected_path()), "<p>Facture n° 2 — 1 500,00 DA</p>");
  EXPECT_EQ(opener.targets, (std::vector<std::string>{expected_path().string(), expected_path().string()}));
  struct stat st {};
  ASSERT_EQ(::stat(expected_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PrintHtml, ReportsOpenerAndWriteFailures) {
  opener.refuse = true;
  EXPECT_EQ(call("print_html", {{"html", "<p/>"}}),
            Json({{"error", "Ouverture du document imprimable : No such file or directory"}}));
  opener.refuse = false;
  opener.targets.clear();

  // A link planted under the file's name is not followed, and nothing is opened.
  test::TempDir elsewhere;
  const auto victim = elsewhere.path() / "victim.txt";
  std::ofstream(victim) << "intact";
  std::filesystem::remove(expected_path());
  std::filesystem::create_symlink(victim, expected_path());
  Json answer = call("print_html", {{"html", "<p>écrasé ?</p>"}});
  EXPECT_EQ(answer.value("error", ""), "Création document imprimable : Too many levels of symbolic links");
  EXPECT_EQ(read_file(victim), "intact");
  EXPECT_TRUE(opener.targets.empty());
}

}  // namespace
}  // namespace orv
