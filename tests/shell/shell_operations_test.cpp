// The page's "plugin:" operations with the platform replaced by doubles, and the system opener
// with xdg-open replaced by a script that records the arguments it was given.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/opener.h"
#include "shell/shell_operations.h"
#include "support/app_fixture.h"

namespace orv::shell {
namespace {

// Stands in for the platform's opener. Its `open` reports success for whatever it is given, so a
// refusal seen in a test comes from ShellOperations, and `targets` holds just what got through, in
// call order.
class RecordingOpener : public Opener {
 public:
  Result<void> open(const std::string& target) override {
    targets.push_back(target);
    return {};
  }
  std::vector<std::string> targets;
};

// Answers each dialog with the next scripted answer and keeps what it was asked.
class ScriptedDialogs : public Dialogs {
 public:
  // Calls `done` before returning, so `run_now` can hand back the user's answer as its own result
  // without an event loop.
  void open(const OpenDialogRequest& r, std::function<void(std::optional<std::string>)> done) override {
    opened.push_back(r);
    done(next_path);
  }
  void save(const SaveDialogRequest& r, std::function<void(std::optional<std::string>)> done) override {
    saved.push_back(r);
    done(next_path);
  }
  void message(const MessageRequest& r, std::function<void()> done) override {
    messages.push_back(r.message);
    done();
  }
  void confirm(const MessageRequest& r, std::function<void(bool)> done) override {
    messages.push_back(r.message);
    done(next_answer);
  }
  // Shared by `open` and `save`, and kept until a test changes it. An empty value plays a user who
  // cancels the dialog.
  std::optional<std::string> next_path;
  bool next_answer = false;
  std::vector<OpenDialogRequest> opened;
  std::vector<SaveDialogRequest> saved;
  // Texts from both `message` and `confirm`, in the order they were shown.
  std::vector<std::string> messages;
};

// The two shapes of a reply from `run_now`. An operation with nothing to return still answers, as
// `ok(nullptr)`, which is {"ok": null}.
Json ok(const Json& v) { return Json{{"ok", v}}; }
Json error(const std::string& t) { return Json{{"error", t}}; }

TEST(ShellOperations, OpenerTakesOnlyAddressesAndAbsolutePaths) {
  RecordingOpener opener;
  ShellServices s;
  // The services hold a pointer to the double, so `opener` is declared before `ops` and outlives
  // it.
  s.opener = &opener;
  ShellOperations ops(std::move(s));
  test::TempDir dir;
  const std::string file = (dir.path() / "facture.pdf").string();
  // The file has to exist, because a missing path gets its own refusal further down.
  std::ofstream(file) << "%PDF";

  EXPECT_EQ(ops.run_now("plugin:opener|open", {{"url", "https://example.com/a?b=1"}}), ok(nullptr));
  EXPECT_EQ(ops.run_now("plugin:opener|open", {{"url", "mailto:contact@example.com"}}), ok(nullptr));
  EXPECT_EQ(ops.run_now("plugin:opener|open", {{"path", file}}), ok(nullptr));
  const std::string refused =
      "Ouverture refusée : seules les adresses http, https, mailto et tel peuvent être ouvertes.";
  EXPECT_EQ(ops.run_now("plugin:opener|open", {{"url", "file:///etc/passwd"}}), error(refused));
  EXPECT_EQ(ops.run_now("plugin:opener|open", {{"url", "javascript:alert(1)"}}), error(refused));
  // A relative path is refused as such, with a different message from that of an absolute path
  // that doesn't exist.
  EXPECT_EQ(ops.run_now("plugin:opener|open", {{"path", "facture.pdf"}}),
            error("Ouverture refusée : le chemin doit être absolu."));
  EXPECT_EQ(ops.run_now("plugin:opener|open", {{"path", file + ".absent"}}),
            error(fmt::format("Ouverture impossible : {}.absent n'existe pas.", file)));
  EXPECT_EQ(ops.run_now("plugin:opener|open", Json::object()),
            error("Ouverture impossible : « url » ou « path » attendu."));
  // The refused targets are absent, so they were stopped before the opener. The accepted ones
  // arrive unchanged, query string included.
  EXPECT_EQ(opener.targets,
            (std::vector<std::string>{"https://example.com/a?b=1", "mailto:contact@example.com", file}));
}

TEST(ShellOperations, DialogsAnswerPathsOrNull) {
  ScriptedDialogs dialogs;
  ShellServices s;
  s.dialogs = &dialogs;
  ShellOperations ops(std::move(s));

  dialogs.next_path = "/home/shop/sauvegardes";
  EXPECT_EQ(ops.run_now("plugin:dialog|open", {{"directory", true}}), ok("/home/shop/sauvegardes"));
  // From here the dialog is cancelled: the operation answers `ok` with null, not an error, so the
  // page can tell a cancel from a failure.
  dialogs.next_path.reset();
  // The extra level of braces around the filter makes a JSON array holding one object, which is
  // the list form that `filters` needs.
  EXPECT_EQ(ops.run_now("plugin:dialog|open",
                        {{"directory", false}, {"filters", {{{"name", "MiravexBelvano"}, {"extensions", {"db"}}}}}}),
            ok(nullptr));
  // Stops the test here if a dialog was not asked for, since the next lines index into `opened`.
  ASSERT_EQ(dialogs.opened.size(), 2u);
  EXPECT_TRUE(dialogs.opened[0].directory.value_or(false));
  ASSERT_TRUE(dialogs.opened[1].filters);
  EXPECT_EQ((*dialogs.opened[1].filters)[0].name, "MiravexBelvano");
  EXPECT_EQ((*dialogs.opened[1].filters)[0].extensions, std::vector<std::string>{"db"});

  dialogs.next_path = "/home/shop/FAC-000001.pdf";
  EXPECT_EQ(ops.run_now("plugin:dialog|save",
                        {{"defaultPath", "FAC-000001.pdf"}, {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}}),
            ok("/home/shop/FAC-000001.pdf"));
  EXPECT_EQ(dialogs.saved.at(0).default_path, "FAC-000001.pdf");

  dialogs.next_answer = true;
  // `confirm` passes on the user's choice as a boolean, while `message` has nothing to report and
  // answers null.
  EXPECT_EQ(ops.run_now("plugin:dialog|confirm", {{"message", "Restaurer cette sauvegarde ?"}}), ok(true));
  EXPECT_EQ(ops.run_now("plugin:dialog|message", {{"message", "Terminé."}, {"kind", "info"}}), ok(nullptr));
  EXPECT_EQ(dialogs.messages, (std::vector<std::string>{"Restaurer cette sauvegarde ?", "Terminé."}));

  EXPECT_EQ(ops.run_now("plugin:dialog|open", {{"multiple", true}}),
            error("La sélection de plusieurs fichiers n'est pas prise en charge."));
  // Arguments of the wrong shape come back as an error reply that names the command and the field,
  // and nothing is thrown at the caller.
  EXPECT_EQ(ops.run_now("plugin:dialog|confirm", Json::object()),
            error("invalid args `options` for command `plugin:dialog|confirm`: missing field `message`"));
  EXPECT_EQ(ops.run_now("plugin:dialog|save", {{"filters", "pdf"}}),
            error("invalid args `options` for command `plugin:dialog|save`: invalid type: string \"pdf\", expected a "
                  "sequence"));
}

// With no services set, each of these operations answers with a sentence meant for the user. An
// unknown operation has its own error, which repeats the name it was asked for.
TEST(ShellOperations, WithoutTheWindowsServices) {
  ShellOperations ops{ShellServices{}};
  EXPECT_EQ(ops.run_now("plugin:dialog|save", Json::object()),
            error("Les boîtes de dialogue ne sont disponibles que dans la fenêtre de l'application."));
  EXPECT_EQ(ops.run_now("plugin:process|restart", Json::object()),
            error("Le redémarrage n'est disponible que dans la fenêtre de l'application."));
  EXPECT_EQ(ops.run_now("plugin:updater|check", Json::object()),
            error("Les mises à jour ne sont pas disponibles ici."));
  EXPECT_EQ(ops.run_now("plugin:fs|read", Json::object()), error("Opération du shell inconnue : plugin:fs|read"));
}

// The system opener starts xdg-open with the target as one argument, never through a shell.
TEST(SystemOpener, PassesTheTargetAsOneArgument) {
  test::TempDir dir;
  const auto log = dir.path() / "args.log";
  const auto fake = dir.path() / "xdg-open";
  // The script writes the argument count, then each argument on its own line. It writes to a .tmp
  // file and renames it, so the log appears complete or not at all and the loop below can't read
  // half of it. The stream is a temporary, closed at the end of the statement, before the script
  // is run.
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << log.string() << ".tmp'\nmv '" << log.string()
                      << ".tmp' '" << log.string() << "'\n";
  // A file made by ofstream has no execute permission, and without it the script could not be
  // started as a program.
  std::filesystem::permissions(fake, std::filesystem::perms(0755));
  // Copied into a string because `setenv` may invalidate the pointer from `getenv`. The test
  // directory goes in front so that its xdg-open is found first, and the old entries stay because
  // the script needs `mv`.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);

  // A shell would split this name at the spaces, end the command at the semicolon and expand
  // $(id). Passed as a single argument it stays one file name.
  const std::string target = (dir.path() / "a b; touch pwned $(id).html").string();
  auto opened = SystemOpener().open(target);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error();

  // `open` may return before the script has finished, so the test waits for the log, at most 200 ×
  // 10 ms = 2 s.
  for (int i = 0; i < 200 && !std::filesystem::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The leading 1 is the script's argument count. A target split at its spaces would give a larger
  // number and more lines.
  EXPECT_EQ(text, "1\n" + target + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));

  EXPECT_FALSE(SystemOpener().open("--help"));  // would be read as an option
}

// What a started program holds: the standard streams only. A descriptor of ours left without
// close-on-exec (a socket, a file) stays behind; the program lists its own.
TEST(SystemOpener, TheProgramHoldsOnlyTheStandardStreams) {
  test::TempDir dir;
  const auto list = dir.path() / "held.list";
  const auto fake = dir.path() / "xdg-open";
  std::ofstream(fake) << "#!/bin/sh\nfor f in /proc/$$/fd/*; do printf '%s %s\\n' \"${f##*/}\" \"$(readlink \"$f\")\"; "
                         "done > '"
                      << list.string() << ".tmp'\nmv '" << list.string() << ".tmp' '" << list.string() << "'\n";
  std::filesystem::permissions(fake, std::filesystem::perms(0755));
  // Made without SOCK_CLOEXEC, and the file below without O_CLOEXEC, so both would survive an exec
  // unless the opener keeps them from the new program.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const auto kept = dir.path() / "kept.txt";
  std::ofstream(kept) << "kept\n";
  const int file = ::open(kept.c_str(), O_RDONLY);
  ASSERT_GE(socket, 0);
  ASSERT_GE(file, 0);
  char held_socket[64] = {};
  // `readlink` adds no terminating zero. Reading one byte less than the zero-filled buffer holds
  // leaves one in place. The link text identifies this very socket, so it can be searched for in
  // the script's list.
  ASSERT_GT(::readlink(fmt::format("/proc/self/fd/{}", socket).c_str(), held_socket, sizeof held_socket - 1), 0);

  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  // Both descriptors must still be open during this call. Closing them earlier would leave nothing
  // to inherit and the test would prove nothing.
  auto opened = SystemOpener().open(dir.path().string());
  ::setenv("PATH", old_path.c_str(), 1);
  ::close(socket);
  ::close(file);
  ASSERT_TRUE(opened) << opened.error();
  for (int i = 0; i < 1000 && !std::filesystem::exists(list); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(list);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty list would satisfy both searches below, so a script that never ran has to fail here.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find(held_socket), std::string::npos) << text;
  EXPECT_EQ(text.find(kept.string()), std::string::npos) << text;
}

}  // namespace
}  // namespace orv::shell
