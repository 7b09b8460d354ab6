// The document forms' records through `orvanta call`, as a script sends them: one line of JSON out
// and the exit status.
#include <array>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "sales_test_util.h"

namespace orv {
namespace {

// Runs the built program as a child process on a temporary data directory and compares its line of
// output and its exit status together. The test seeds client 5 in process, then sends one quote as
// an object and again as an array; the answers 1 and 2 show that both calls stored into the same
// directory. The command line is given to a shell with args between single quotes, so args must
// hold none.
std::pair<std::string, int> call_program(const std::filesystem::path& dir, const std::string& command,
                                         const std::string& args) {
  const char* bin = std::getenv("ORVANTA_BIN");
  if (bin == nullptr) bin = "./orvanta";
  const std::string cmd =
      fmt::format("'{}' call --data-dir '{}' {} '{}' 2>/dev/null", bin, dir.string(), command, args);
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int status = ::pclose(p);
  // Anything but a normal exit gives -1, a value no exit code can equal.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(DocumentCall, ObjectAndArrayFormsThroughTheCommandLine) {
  test::TempDir dir;
  test::copy_of_template(dir.path());
  {
    // The block closes the app before a child process opens the same directory.
    test::TestApp app(dir.path());
    test::exec_sql(app, "INSERT INTO clients (id, contact_name) VALUES (5, 'Karim')");
  }
  const std::string line = R"({"position":0,"designation":"Filtre","quantity":1,"unitPriceHt":10,"taxRate":0,)"
                           R"("lineTotalHt":0,"lineTotalTtc":0,"extra":true})";
  auto object =
      call_program(dir.path(), "create_document",
                   R"({"input":{"docType":"quote","clientId":5,"currencyCode":"DZD","issueDate":"2026-03-05",)"
                   R"("status":"draft","lines":[)" +
                       line + "]}}");
  EXPECT_EQ(object, std::make_pair(std::string("{\"ok\":1}\n"), 0));
  auto array = call_program(dir.path(), "create_document",
                            R"({"input":["quote",5,"DZD","2026-03-05",null,"draft",null,)"
                            R"([[null,null,null,null,null,0,"Filtre",1,10,0,0,0]]]})");
  EXPECT_EQ(array, std::make_pair(std::string("{\"ok\":2}\n"), 0));
  auto seven =
      call_program(dir.path(), "create_document", R"({"input":["quote",5,"DZD","2026-03-05",null,"draft",null]})");
  EXPECT_EQ(seven.first,
            "{\"error\":\"invalid args `input` for command `create_document`: invalid length 7, expected "
            "struct DocumentInput with 8 elements\"}\n");
  EXPECT_EQ(seven.second, 1);
  // The repeated key is reported although required fields are missing too.
  auto twice = call_program(dir.path(), "create_document", R"({"input":{"docType":"quote","docType":"quote"}})");
  EXPECT_EQ(twice.first,
            "{\"error\":\"invalid args `input` for command `create_document`: duplicate field `docType`\"}\n");
}

}  // namespace
}  // namespace orv
