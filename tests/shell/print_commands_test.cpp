// save_pdf and print_html as the page calls them, through the program's command table.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "shell/opener.h"
#include "shell/print_commands.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

// Drives save_pdf and print_html with JSON arguments and compares both the answer and what is left
// on disk. The save_pdf tests work in temporary folders of their own; the print_html tests share a
// fixture that redirects the environment's folders and replaces the opener with a recorder, so no
// viewer is started. Most calls go through the command table, but the two-account test also calls
// print_html directly from a forked child, which has changed its user first.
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
      // Each number becomes one byte of the file: 37, 80, 68, 70 must be read back as "%PDF".
      for (const Json& b : c.bytes) want.push_back(static_cast<char>(b.get<int>()));
      EXPECT_EQ(read_file(at(c.name)), want);
    } else {
      EXPECT_EQ(answer, Json({{"error", c.error}}));
      // A refusal has to come before the file is created, so not even an empty one may remain.
      EXPECT_FALSE(std::filesystem::exists(at(c.name)));
    }
  }
}

TEST(SavePdf, ReplacesContentAndCreatesNoFolder) {
  test::TempDir dir;
  const std::string path = (dir.path() / "doc.pdf").string();
  ASSERT_EQ(call("save_pdf", {{"path", path}, {"bytes", {1, 2, 3, 4, 5, 6}}}), Json({{"ok", nullptr}}));
  // One byte over six: if the old content were not cut off, five bytes of it would follow the 9.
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
  // The whole string ends in ".pdf" and so has the right extension, but a system call reading it
  // as a C string would stop at the NUL and create "notes.txt".
  Json answer = call("save_pdf", {{"path", cut + std::string(1, '\0') + ".pdf"}, {"bytes", {65}}});
  EXPECT_EQ(answer, Json({{"error", "Enregistrement du PDF : Invalid argument"}}));
  EXPECT_FALSE(std::filesystem::exists(cut));
}

// Only a regular file, or nothing, at the chosen path is written. A named pipe would hold the
// command (and every command behind it) until someone reads; a link would send the bytes to
// wherever it points.
TEST(SavePdf, RefusesAPipeALinkOrAFolderAtThePath) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "ailleurs.txt";
  {
    std::ofstream(target) << "à garder";
  }
  // With a reader present, opening the pipe for writing succeeds at once, so a refusal cannot rest
  // on the open failing or blocking.
  const auto fifo_with_reader = dir.path() / "lu.pdf";
  ASSERT_EQ(::mkfifo(fifo_with_reader.c_str(), 0600), 0);
  // O_NONBLOCK lets the read end open although no writer exists yet; a plain open would wait here.
  const int reader = ::open(fifo_with_reader.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    const char* what;
    std::filesystem::path path;
  };
  std::vector<Case> cases = {{"tube sans lecteur", dir.path() / "tube.pdf"},
                             {"tube avec un lecteur", fifo_with_reader},
                             {"lien vers un fichier", dir.path() / "lien.pdf"},
                             {"lien vers rien", dir.path() / "lien-vide.pdf"},
                             {"dossier", dir.path() / "dossier.pdf"}};
  // The indexes below follow the order of the list above, so a case added in the middle shifts
  // them. The second case has its pipe already.
  ASSERT_EQ(::mkfifo(cases[0].path.c_str(), 0600), 0);
  std::filesystem::create_symlink(target, cases[2].path);
  std::filesystem::create_symlink(dir.path() / "absent.txt", cases[3].path);
  std::filesystem::create_directory(cases[4].path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call runs on its own thread so that a blocked one shows up as a failure after 5 s
    // instead of hanging the test.
    auto answer = std::async(std::launch::async,
                             [&] { return call("save_pdf", {{"path", c.path.string()}, {"bytes", {37, 80}}}); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Still blocked on the pipe: a reader lets it go so that the test can end.
      const int unblock = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK);
      ADD_FAILURE() << "save_pdf still waiting after 5 s";
      // The read end stays open until the call is over: a write to a pipe without readers would
      // raise SIGPIPE. Waiting is needed in any case, as the future's destructor would block on
      // the thread.
      answer.wait();
      if (unblock >= 0) ::close(unblock);
      continue;
    }
    EXPECT_EQ(answer.get(),
              Json({{"error", fmt::format("Le chemin {} n'est pas un fichier ordinaire.", c.path.string())}}));
  }
  ::close(reader);
  // The link to an existing file must leave its target as it was, and the dangling one must not
  // bring its target into being.
  EXPECT_EQ(read_file(target), "à garder");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.txt"));
}

TEST(SavePdf, RefusesBytesThatAreNotBytes) {
  // 256 is one past the largest byte. The 1 before it is valid, so one bad element is enough to
  // refuse the list.
  Json answer = call("save_pdf", {{"path", "/tmp/x.pdf"}, {"bytes", {1, 256}}});
  EXPECT_EQ(answer.value("error", ""),
            "invalid args `bytes` for command `save_pdf`: invalid value: integer `256`, expected u8");
}

class RecordingOpener : public shell::Opener {
 public:
  Result<void> open(const std::string& target) override {
    // Recorded before the refusal is looked at, so a failed opening still counts as an attempt.
    targets.push_back(target);
    if (refuse) return fail("No such file or directory");
    return {};
  }
  std::vector<std::string> targets;
  bool refuse = false;
};

// Each test gets its own temporary folder and no runtime folder, unless it sets one.
class PrintHtml : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only variables that were set are saved; one that was absent is absent again after TearDown.
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
      if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
    }
    tmp_ = std::make_unique<test::TempDir>();
    ::setenv("TMPDIR", tmp_->path().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    // The opener is a member of the fixture and is passed by address, so TearDown has to withdraw
    // it before the fixture is destroyed.
    shell::set_opener(&opener);
  }
  void TearDown() override {
    shell::set_opener(nullptr);
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The folder's name carries the effective user id: user 1000 gets "orvanta-1000".
  std::filesystem::path own_folder() const { return tmp_->path() / fmt::format("orvanta-{}", ::geteuid()); }
  std::filesystem::path expected_path() const { return own_folder() / "orvanta-print.html"; }
  static unsigned mode_of(const std::filesystem::path& p) {
    // lstat describes a link itself, not its target, so a link cannot pass for the expected file
    // or folder. The mask drops the file type and keeps the permission bits, the sticky bit
    // included.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::vector<std::string> names_in(const std::filesystem::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory iterator gives no particular order; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  RecordingOpener opener;
  std::unique_ptr<test::TempDir> tmp_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PrintHtml, SecondCallReplacesTheOneFileInAPrivateFolderAndOpensIt) {
  ASSERT_EQ(call("print_html", {{"html", "<p>première page, plus longue</p>"}}), Json({{"ok", nullptr}}));
  ASSERT_EQ(call("print_html", {{"html", "<p>Facture n° 2 — 1 500,00 DA</p>"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(expected_path()), "<p>Facture n° 2 — 1 500,00 DA</p>");
  // One opening per print, both times on the same path.
  EXPECT_EQ(opener.targets, (std::vector<std::string>{expected_path().string(), expected_path().string()}));
  EXPECT_EQ(mode_of(own_folder()), 0700u);
  EXPECT_EQ(mode_of(expected_path()), 0600u);
  EXPECT_EQ(names_in(own_folder()), std::vector<std::string>{"orvanta-print.html"});  // no temporary left
}

TEST_F(PrintHtml, UsesTheRuntimeFolderWhenItIsTheUsers) {
  test::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms(0700));
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ASSERT_EQ(call("print_html", {{"html", "<p>A</p>"}}), Json({{"ok", nullptr}}));
  // In the runtime folder the page lies directly inside, without the per-user subfolder used under
  // TMPDIR.
  EXPECT_EQ(read_file(runtime.path() / "orvanta-print.html"), "<p>A</p>");

  // Open to others, it is not used.
  std::filesystem::permissions(runtime.path(), std::filesystem::perms(0755));
  ASSERT_EQ(call("print_html", {{"html", "<p>B</p>"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(expected_path()), "<p>B</p>");
  // The first page is still there, which shows that the second print went elsewhere rather than to
  // both places.
  EXPECT_EQ(read_file(runtime.path() / "orvanta-print.html"), "<p>A</p>");
}

// What another account may plant in the shared temporary folder: a file of that name it can read,
// a link to one of our files. Neither is written into, and printing still works.
TEST_F(PrintHtml, FilesPlantedInTheSharedFolderAreNeitherUsedNorAnObstacle) {
  test::TempDir elsewhere;
  const auto victim = elsewhere.path() / "victim.txt";
  std::ofstream(victim) << "intact";
  // Planted one level above the program's own file: same name, but directly in the temporary
  // folder.
  const auto planted = tmp_->path() / "orvanta-print.html";
  std::ofstream(planted) << "piège";
  ::chmod(planted.c_str(), 0666);
  // Giving a file away takes root. Run as an ordinary user, the test keeps a file of its own that
  // everyone may write.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(call("print_html", {{"html", "<p>secret</p>"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(planted), "piège");
  EXPECT_EQ(read_file(expected_path()), "<p>secret</p>");

  // A link at the final name inside our folder is replaced, never written through.
  std::filesystem::remove(expected_path());
  std::filesystem::create_symlink(victim, expected_path());
  ASSERT_EQ(call("print_html", {{"html", "<p>écrasé ?</p>"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(victim), "intact");
  EXPECT_FALSE(std::filesystem::is_symlink(expected_path()));
  EXPECT_EQ(read_file(expected_path()), "<p>écrasé ?</p>");
}

TEST_F(PrintHtml, AFolderOfOursNameThatIsNotOursIsRefused) {
  // A link planted under our folder's name, pointing at a folder we own.
  test::TempDir target;
  std::filesystem::create_directory_symlink(target.path(), own_folder());
  // The target belongs to this user, so checking the owner behind the link would accept it; the
  // refusal must come from the link itself.
  Json answer = call("print_html", {{"html", "<p/>"}});
  EXPECT_EQ(answer, Json({{"error", fmt::format("Création document imprimable : le dossier {} n'est pas réservé à "
                                                "cet utilisateur",
                                                own_folder().string())}}));
  EXPECT_TRUE(std::filesystem::is_empty(target.path()));
  // The failure comes before the opening, so no viewer is asked to show a page that was not
  // written.
  EXPECT_TRUE(opener.targets.empty());
}

TEST_F(PrintHtml, ReportsOpenerFailures) {
  // The page can be written here, so the message must name the opening as the step that failed,
  // not the creation.
  opener.refuse = true;
  EXPECT_EQ(call("print_html", {{"html", "<p/>"}}),
            Json({{"error", "Ouverture du document imprimable : No such file or directory"}}));
}

// Two accounts on one PC print one after the other, each into a folder of its own.
TEST_F(PrintHtml, TwoAccountsPrintOneAfterTheOther) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second account";
  // Writable by everyone with the sticky bit, like a usual shared temporary folder: the second
  // account can make its folder there but cannot remove the first one's.
  std::filesystem::permissions(tmp_->path(), std::filesystem::perms(01777));
  ASSERT_EQ(call("print_html", {{"html", "<p>compte 1</p>"}}), Json({{"ok", nullptr}}));
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since after setuid the process no longer has the right to change it.
    // Status 3 tells a failed switch from a failed print, which gives 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // The child inherits a copy of the recorder, so what it opens does not reach the parent's
    // list; the exit status and the file carry the result. Leaving through _exit skips the
    // destructors, which would otherwise run on the child's copy of the fixture.
    auto printed = print_html("<p>compte 2</p>");
    ::_exit(printed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended by itself, not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(tmp_->path() / "orvanta-65534" / "orvanta-print.html"), "<p>compte 2</p>");
  // The first account's page must survive the second print, which a single shared file would not
  // allow.
  EXPECT_EQ(read_file(expected_path()), "<p>compte 1</p>");
}

}  // namespace
}  // namespace orv
