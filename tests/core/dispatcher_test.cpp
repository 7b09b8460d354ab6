// The command interface as the front end sees it: finding a command, decoding its arguments
// and records, and the answer's shape. A small table of test commands stands in for real ones so
// every argument type is exercised here once.
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/command.h"

namespace orv {
namespace {

// Both fields are declared with field, so decoding requires both: an object without a quantity is
// refused with "missing field `quantity`", although the member has an initial value of 0.
struct Line {
  std::string label;
  double quantity = 0;

  static constexpr std::string_view record_name = "Line";
  // The order here is part of the contract: array input is matched to it by position (["x",1]
  // gives label x, quantity 1), and records are written out in it.
  static constexpr auto fields() {
    return std::tuple{field("label", &Line::label), field("quantity", &Line::quantity)};
  }
};

// One record holding each kind of field the decoder treats apart: a required text, two optionals,
// a list of nested records, and a flag whose default is true, so that a missing value can be told
// from a plain false.
struct SampleInput {
  std::string contact_name;
  std::optional<std::string> email;
  std::optional<int64_t> warehouse_id;
  std::vector<Line> lines;
  bool is_active = true;

  static constexpr std::string_view record_name = "SampleInput";
  static constexpr auto fields() {
    // The optionals use field and may still be absent from an object, where they decode to null.
    // With field_default an absent key keeps the member's initial value, but a null is refused, as
    // the isActive case below shows. Adding, moving or renaming a field changes the expected texts
    // and the "5 elements" in the array errors.
    return std::tuple{field("contactName", &SampleInput::contact_name), field("email", &SampleInput::email),
                      field("warehouseId", &SampleInput::warehouse_id), field_default("lines", &SampleInput::lines),
                      field_default("isActive", &SampleInput::is_active)};
  }
};

Result<int64_t> echo_id(int64_t id) { return id; }
Result<bool> echo_flag(bool flag) { return flag; }
Result<double> echo_rate(double rate) { return rate; }
// Each optional is encoded by hand so the answer shows both keys, with null where nothing was
// decoded.
Result<Json> echo_optionals(std::optional<int64_t> document_id, std::optional<std::string> document_type) {
  return Json{{"documentId", encode(document_id)}, {"documentType", encode(document_type)}};
}
Result<SampleInput> echo_input(SampleInput input) { return input; }
Result<std::vector<int64_t>> echo_ids(std::vector<int64_t> ids) { return ids; }
// Only the count comes back; the 0 to 255 range is enforced while decoding to uint8_t, before this
// body runs.
Result<int64_t> count_bytes(std::vector<uint8_t> bytes) { return static_cast<int64_t>(bytes.size()); }
// This answer is text already written as JSON. The escaped quote in the second label would show a
// wrapper that escaped the text a second time.
Result<JsonText> written_list() { return JsonText{R"([{"label":"a","quantity":1.5},{"label":"b\"","quantity":2}])"}; }
Result<void> do_nothing() { return {}; }
Result<void> refuse() { return fail("Le nom est obligatoire."); }
// Throws instead of returning a failure, to show that dispatch turns an exception into an ordinary
// error answer.
Result<void> blow_up() { throw std::runtime_error("boom"); }
// State parameters are filled from AppState, not from the call's arguments, which is why this
// command and needs_state list no key in the table. With no database registered in these tests,
// this body is not reached.
Result<int64_t> needs_db(DbState&) { return 1; }
Result<std::string> needs_state(StartupState& s) { return s.error.value_or("none"); }

// The texts after each function are the JSON keys, one for each decoded parameter and in parameter
// order; echo_optionals reads documentId into its first parameter and documentType into its
// second.
constexpr auto kTestCommands = make_command_list(std::array{
    command<"echo_id", echo_id, "id">(),
    command<"echo_flag", echo_flag, "includeInactive">(),
    command<"echo_rate", echo_rate, "rate">(),
    command<"echo_optionals", echo_optionals, "documentId", "documentType">(),
    command<"echo_input", echo_input, "input">(),
    command<"echo_ids", echo_ids, "ids">(),
    command<"count_bytes", count_bytes, "bytes">(),
    command<"written_list", written_list>(),
    command<"do_nothing", do_nothing>(),
    command<"refuse", refuse>(),
    command<"blow_up", blow_up>(),
    command<"needs_db", needs_db>(),
    command<"needs_state", needs_state>(),
});

// GoogleTest builds a new fixture for each test, so app starts with no database and no start-up
// state, and what one test registers does not reach the next.
class DispatcherTest : public ::testing::Test {
 protected:
  AppState app;

  // args_text has to be valid JSON; refusals by the reader itself are checked on parse_json
  // directly. Call holds a pointer to the parsed value, so args must outlive the dispatch, and the
  // envelope is built before it goes out of scope.
  Json call(std::string_view name, std::string_view args_text) {
    auto args = parse_json(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    return answer_envelope(name, dispatch_command(kTestCommands.index(), app, Call{name, &*args}));
  }
  // The expectation matters beyond the returned value: an answer without "ok" comes back as null,
  // just like a command that answered null, and only the check tells the two apart.
  Json ok(std::string_view name, std::string_view args) {
    Json a = call(name, args);
    EXPECT_TRUE(a.contains("ok")) << dump_json(a);
    return a.value("ok", Json());
  }
  std::string error(std::string_view name, std::string_view args) {
    Json a = call(name, args);
    EXPECT_TRUE(a.contains("error")) << dump_json(a);
    return a.value("error", "");
  }
};

TEST_F(DispatcherTest, NamesMatchExactlyAndWholly) {
  EXPECT_EQ(ok("echo_id", R"({"id":5})"), 5);
  // Each wrong name is one small step from echo_id: case, a trailing space, a letter less, a
  // letter more, or nothing at all. The name is repeated in the error as received, trailing space
  // included.
  for (std::string_view wrong : {"Echo_id", "echo_id ", "echo_i", "echo_idd", "", "ECHO_ID"}) {
    EXPECT_EQ(error(wrong, R"({"id":5})"), fmt::format("Command {} not found", wrong));
  }
  // Much longer than any name in the table, and still quoted whole in the error, not cut.
  std::string long_name(200, 'x');
  EXPECT_EQ(error(long_name, "{}"), fmt::format("Command {} not found", long_name));
}

TEST_F(DispatcherTest, IntegerArgumentsTakeJsonIntegersOnly) {
  struct Case {
    const char* args;
    const char* reason;
  };
  // The form of the number decides, not its value: 5.0 and 5e0 are whole but still floating point.
  // 9223372036854775808 is one above the i64 maximum and fits an unsigned 64-bit integer, so it is
  // an integer out of range. 100000000000000000000 fits neither and is read as floating point, as
  // is -9223372036854775809, whose nearest double is printed as -9223372036854775808.0.
  const Case cases[] = {
      {R"({"id":"5"})", R"(invalid type: string "5", expected i64)"},
      {R"({"id":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"id":5e0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"id":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"id":true})", "invalid type: boolean `true`, expected i64"},
      {R"({"id":null})", "invalid type: null, expected i64"},
      {R"({"id":[5]})", "invalid type: sequence, expected i64"},
      {R"({"id":{}})", "invalid type: map, expected i64"},
      {R"({"id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":100000000000000000000})", "invalid type: floating point `100000000000000000000.0`, expected i64"},
      {R"({"id":-9223372036854775809})", "invalid type: floating point `-9223372036854775808.0`, expected i64"},
      {R"({})", "command echo_id missing required key id"},
      {R"({"Id":5})", "command echo_id missing required key id"},
  };
  for (const Case& c : cases) {
    // A missing key is reported inside the same "invalid args" wrapper as a wrong type, so one
    // format serves every case.
    EXPECT_EQ(error("echo_id", c.args), fmt::format("invalid args `id` for command `echo_id`: {}", c.reason)) << c.args;
  }
  // The two ends of the i64 range are accepted and come back exact, which they would not if they
  // passed through a double.
  EXPECT_EQ(ok("echo_id", R"({"id":9223372036854775807})"), INT64_MAX);
  EXPECT_EQ(ok("echo_id", R"({"id":-9223372036854775808})"), INT64_MIN);
  EXPECT_EQ(ok("echo_id", R"({"id":7,"other":"ignored"})"), 7);
}

TEST_F(DispatcherTest, BooleansNumbersAndTextsAreStrict) {
  EXPECT_EQ(ok("echo_flag", R"({"includeInactive":false})"), false);
  EXPECT_EQ(error("echo_flag", R"({"includeInactive":0})"),
            "invalid args `includeInactive` for command `echo_flag`: invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(
      error("echo_flag", "{}"),
      "invalid args `includeInactive` for command `echo_flag`: command echo_flag missing required key includeInactive");
  // Widening goes one way: an integer is accepted where a double is expected, while 5.0 is refused
  // for an integer.
  EXPECT_EQ(ok("echo_rate", R"({"rate":19})"), 19.0);
  EXPECT_EQ(error("echo_rate", R"({"rate":"19"})"),
            R"(invalid args `rate` for command `echo_rate`: invalid type: string "19", expected f64)");
  // documentId is absent here, which is allowed, so decoding goes on and the error names the
  // second argument.
  EXPECT_EQ(error("echo_optionals", R"({"documentType":5})"),
            "invalid args `documentType` for command `echo_optionals`: invalid type: integer `5`, expected a string");
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeAbsentOrNull) {
  Json none = Json{{"documentId", nullptr}, {"documentType", nullptr}};
  EXPECT_EQ(ok("echo_optionals", "{}"), none);
  EXPECT_EQ(ok("echo_optionals", R"({"documentId":null})"), none);
  EXPECT_EQ(ok("echo_optionals", R"({"documentId":3,"documentType":"invoice"})"),
            (Json{{"documentId", 3}, {"documentType", "invoice"}}));
}

TEST_F(DispatcherTest, TheFirstBadArgumentEndsTheCall) {
  // Both values have the wrong type, but the answer names documentId alone; errors are not
  // gathered.
  EXPECT_EQ(error("echo_optionals", R"({"documentId":"x","documentType":5})"),
            R"(invalid args `documentId` for command `echo_optionals`: invalid type: string "x", expected i64)");
}

// The reader keeps the first of two values; running with it would silently drop the other.
TEST_F(DispatcherTest, ANamedArgumentGivenTwiceIsRefused) {
  // Both values would be valid ids, so nothing but the repetition can cause the refusal.
  EXPECT_EQ(error("echo_id", R"({"id":1,"id":999})"), "invalid args `id` for command `echo_id`: duplicate field `id`");
  EXPECT_EQ(error("echo_optionals", R"({"documentId":1,"documentType":"a","documentType":"b"})"),
            "invalid args `documentType` for command `echo_optionals`: duplicate field `documentType`");
  // Given three times, and given twice as null: refused all the same.
  EXPECT_EQ(error("echo_flag", R"({"includeInactive":true,"includeInactive":false,"includeInactive":true})"),
            "invalid args `includeInactive` for command `echo_flag`: duplicate field `includeInactive`");
  // A single null is accepted for this optional, so the repeat must be checked apart from the
  // value, not found through a decoding failure.
  EXPECT_EQ(error("echo_optionals", R"({"documentId":null,"documentId":null})"),
            "invalid args `documentId` for command `echo_optionals`: duplicate field `documentId`");
  // A key the command does not read may repeat, as unknown keys are ignored.
  EXPECT_EQ(ok("echo_id", R"({"id":4,"other":1,"other":2})"), 4);
}

TEST(JsonReader, RepeatedKeysKeepTheFirstValueInLargeObjectsToo) {
  // Three is the smallest size at which k1 and k2 are both members before the repeats begin. It
  // gives k0, k1, k2, then k1, k1, k2 again.
  for (int size : {3, 9, 100000}) {
    SCOPED_TRACE(size);
    std::string text = "{";
    for (int i = 0; i < size; ++i) text += fmt::format("\"k{}\":{},", i, i);
    text += R"("k1":"second","k1":"third","k2":"again"})";
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->size(), static_cast<size_t>(size));  // every key once among the members
    EXPECT_EQ((*parsed)["k1"], 1);
    // Three repeats give two entries: they are kept per key, not per occurrence. For k1 the value
    // kept aside is the last one, "third", and "second" is gone.
    ASSERT_EQ(repeated_keys(*parsed).size(), 2u);
    EXPECT_EQ(*repeated_value(*parsed, "k1"), "third");
    EXPECT_EQ(*repeated_value(*parsed, "k2"), "again");
    // With size 3, k0 to k2 take places 0 to 2, so the first repeat stands at 3. Record decoding
    // needs such an order to report whichever fault comes first in the text.
    EXPECT_EQ(repeated_keys(*parsed)[0].place, static_cast<size_t>(size));  // where the first repeat came
    EXPECT_EQ(repeated_value(*parsed, "k0"), nullptr);
    EXPECT_EQ((*parsed)[fmt::format("k{}", size - 1)], size - 1);
    EXPECT_EQ(parsed->begin().key(), "k0");  // the order of the text
  }
  // The key x appears at three levels, but repeats belong to the object they occur in: the one in
  // a and the one in b's element are each recorded there, while the outer object has x once and so
  // reports none.
  auto nested = parse_json(R"({"a":{"x":1,"x":{"y":[2]}},"b":[{"x":3,"x":5}],"x":4})");
  ASSERT_TRUE(nested);
  // Dumping shows first values only; a repeat can be seen through repeated_value and
  // repeated_keys, not in the text.
  EXPECT_EQ(dump_json(*nested), R"({"a":{"x":1},"b":[{"x":3}],"x":4})");
  EXPECT_EQ(dump_json(*repeated_value((*nested)["a"], "x")), R"({"y":[2]})");
  EXPECT_EQ(*repeated_value((*nested)["b"][0], "x"), 5);
  EXPECT_TRUE(repeated_keys(*nested).empty());
  // A copy of a subtree keeps its repeats; a tree built in the program has none.
  const Json copy = (*nested)["a"];
  ASSERT_NE(repeated_value(copy, "x"), nullptr);
  EXPECT_TRUE(repeated_keys(Json{{"x", 1}}).empty());
  EXPECT_TRUE(repeated_keys(Json(3)).empty());
}

TEST_F(DispatcherTest, RecordsDecodeFromObjects) {
  // The unknown key is dropped, absent optionals become null, and isActive takes its default of
  // true. The quantity sent as 2 is written as 2.0 because the field is a double.
  Json r =
      ok("echo_input", R"({"input":{"contactName":"Ali","unknownKey":[1,2],"lines":[{"label":"a","quantity":2}]}})");
  EXPECT_EQ(
      dump_json(r),
      R"({"contactName":"Ali","email":null,"warehouseId":null,"lines":[{"label":"a","quantity":2.0}],"isActive":true})");
  EXPECT_EQ(ok("echo_input", R"({"input":{"contactName":"Ali","email":null,"isActive":false}})")["isActive"], false);

  struct Case {
    const char* args;
    const char* reason;
  };
  // Faults inside a nested line surface unchanged, and the wrapper names only the argument
  // `input`, not the path to the line. In the last case contactName is missing too, yet the bad
  // warehouseId is reported: absent fields are looked for only after the given ones have decoded.
  const Case cases[] = {
      {R"({"input":{}})", "missing field `contactName`"},
      {R"({"input":{"email":"a@b.dz"}})", "missing field `contactName`"},
      {R"({"input":{"contactName":"A","contactName":"B"}})", "duplicate field `contactName`"},
      // The first fault in the order of the text: a field before the repeat, or the repeat.
      {R"({"input":{"email":5,"contactName":"A","contactName":"B"}})", "invalid type: integer `5`, expected a string"},
      {R"({"input":{"contactName":"A","contactName":"B","email":5}})", "duplicate field `contactName`"},
      {R"({"input":{"contactName":"A","isActive":true,"lines":[{"label":"a","quantity":1,"label":"b"}]}})",
       "duplicate field `label`"},
      {R"({"input":{"contactName":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"input":{"contactName":"A","isActive":null}})", "invalid type: null, expected a boolean"},
      {R"({"input":{"contactName":"A","lines":{}}})", "invalid type: map, expected a sequence"},
      {R"({"input":{"contactName":"A","lines":[{"label":"a"}]}})", "missing field `quantity`"},
      {R"({"input":{"contactName":"A","lines":[["a"]]}})", "invalid length 1, expected struct Line with 2 elements"},
      {R"({"input":"Ali"})", R"(invalid type: string "Ali", expected struct SampleInput)"},
      {R"({"input":null})", "invalid type: null, expected struct SampleInput"},
      {R"({"input":{"warehouseId":"x"}})", R"(invalid type: string "x", expected i64)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error("echo_input", c.args), fmt::format("invalid args `input` for command `echo_input`: {}", c.reason))
        << c.args;
  }
  // A key given twice that names no field is ignored like any unknown key.
  EXPECT_EQ(ok("echo_input", R"({"input":{"contactName":"A","x":1,"x":2}})")["contactName"], "A");
}

TEST_F(DispatcherTest, RecordsDecodeFromArraysInDeclarationOrder) {
  // The inner line is given as an array too, so ["x",1] shows that the positional form also works
  // for nested records.
  EXPECT_EQ(
      dump_json(ok("echo_input", R"({"input":["Ali","a@b.dz",4,[["x",1]],false]})")),
      R"({"contactName":"Ali","email":"a@b.dz","warehouseId":4,"lines":[{"label":"x","quantity":1.0}],"isActive":false})");
  // Trailing fields with a default may be left out; optional ones may not.
  EXPECT_EQ(ok("echo_input", R"({"input":["Ali",null,null]})")["isActive"], true);
  // The array ends before email, which has no default, so it is refused. The message gives the
  // length received and the record's full count of five, not the smallest length that would pass.
  EXPECT_EQ(
      error("echo_input", R"({"input":["Ali"]})"),
      "invalid args `input` for command `echo_input`: invalid length 1, expected struct SampleInput with 5 elements");
  EXPECT_EQ(error("echo_input", R"({"input":["Ali",null,null,[],true,1]})"),
            "invalid args `input` for command `echo_input`: invalid length 6, expected fewer elements in array");
}

TEST_F(DispatcherTest, ListsDecodeElementByElement) {
  EXPECT_EQ(ok("echo_ids", R"({"ids":[1,2,3]})"), Json::parse("[1,2,3]"));
  // The second element fails, but the message names only the argument and gives no index.
  EXPECT_EQ(error("echo_ids", R"({"ids":[1,"2"]})"),
            R"(invalid args `ids` for command `echo_ids`: invalid type: string "2", expected i64)");
  // A null list is not an empty one; it is refused.
  EXPECT_EQ(error("echo_ids", R"({"ids":null})"),
            "invalid args `ids` for command `echo_ids`: invalid type: null, expected a sequence");
  EXPECT_EQ(ok("count_bytes", R"({"bytes":[0,255,37]})"), 3);
  // Arguments built in C++ (not parsed from text) hold non-negative integers as signed values.
  Json built = Json{{"bytes", Json::array({1, 2, 255})}};
  // Dispatched by hand because call takes text, and parsing would lose the signed form this check
  // is about.
  EXPECT_EQ(answer_envelope("count_bytes", dispatch_command(kTestCommands.index(), app, Call{"count_bytes", &built})),
            (Json{{"ok", 3}}));
  // 256 and -1 lie one step outside each end of a byte. They are integers, so the error speaks of
  // an invalid value, not an invalid type.
  EXPECT_EQ(error("count_bytes", R"({"bytes":[256]})"),
            "invalid args `bytes` for command `count_bytes`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(error("count_bytes", R"({"bytes":[-1]})"),
            "invalid args `bytes` for command `count_bytes`: invalid value: integer `-1`, expected u8");
}

TEST_F(DispatcherTest, RawBytesPayloadIsRefusedForNamedArguments) {
  // A null argument pointer stands for a call that came with raw bytes instead of named arguments.
  auto raw = [&](std::string_view name) {
    return answer_envelope(name, dispatch_command(kTestCommands.index(), app, Call{name, nullptr}));
  };
  EXPECT_EQ(
      raw("echo_id")["error"],
      "invalid args `id` for command `echo_id`: command echo_id expected a value for key id but the IPC call used "
      "a bytes payload");
  // A command without keys never looks for arguments, so the same payload is accepted.
  EXPECT_EQ(raw("do_nothing"), (Json{{"ok", nullptr}}));
}

TEST_F(DispatcherTest, AnswersAndFailures) {
  // A command returning nothing still answers with an "ok" key holding null, so a caller can tell
  // success by the key alone.
  EXPECT_EQ(call("do_nothing", "{}"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(call("refuse", "{}"), (Json{{"error", "Le nom est obligatoire."}}));
  EXPECT_EQ(call("blow_up", "{}"), (Json{{"error", "boom"}}));
}

TEST_F(DispatcherTest, TextABodyWroteIsSentAsItStands) {
  const Json none = Json::object();
  // Call keeps the address of none, which therefore has to be a named value that lives as long as
  // the calls using it.
  const Call call{"written_list", &none};
  auto text = dispatch_command_text(kTestCommands.index(), app, call);
  // Two layers are checked: the outer optional says whether the command was found, the inner
  // result whether it succeeded.
  ASSERT_TRUE(text && *text);
  // This first form must leave the text intact, since it is used again below, where it is moved
  // from as its last use.
  EXPECT_EQ(answer_envelope_text("written_list", *text),
            R"({"ok":[{"label":"a","quantity":1.5},{"label":"b\"","quantity":2}]})");
  // Handed over, the text is wrapped in place; a failure or an unknown command reads the same.
  EXPECT_EQ(answer_envelope_text("written_list", std::move(text)),
            R"({"ok":[{"label":"a","quantity":1.5},{"label":"b\"","quantity":2}]})");
  EXPECT_EQ(answer_envelope_text("refuse", dispatch_command_text(kTestCommands.index(), app, Call{"refuse", &none})),
            R"({"error":"Le nom est obligatoire."})");
  // An empty optional means no such command, which gives the same error text as the other dispatch
  // path.
  EXPECT_EQ(answer_envelope_text("nope", std::optional<TextAnswer>{}), R"({"error":"Command nope not found"})");
  // The plain dispatch path has to give the same content as a Json value, parsed back from the
  // text the body wrote.
  EXPECT_EQ(ok("written_list", "{}"), Json::parse(R"([{"label":"a","quantity":1.5},{"label":"b\"","quantity":2}])"));
  // Decoding to JsonText writes the value out again with its keys in the order given, b before a.
  // The inner braces hold no key and value pair, so they build an array.
  EXPECT_EQ(decode<JsonText>(Json{{"b", 1}, {"a", {true, nullptr}}})->text, R"({"b":1,"a":[true,null]})");
}

TEST_F(DispatcherTest, RecordsAreWrittenAsTheirValueIsDumped) {
  SampleInput in{.contact_name = "Ali \"B\"",
                 .email = std::nullopt,
                 .warehouse_id = -7,
                 .lines = {{"filtre", 2.5}, {"", 0}},
                 .is_active = false};
  std::string written;
  write_json(written, in);
  // The first check holds the two ways of writing a record together; the second fixes the text
  // itself, so a change made to both alike is still noticed. A quantity of 0 is written as 0.0.
  EXPECT_EQ(written, dump_json(encode(in)));
  EXPECT_EQ(written, R"({"contactName":"Ali \"B\"","email":null,"warehouseId":-7,)"
                     R"("lines":[{"label":"filtre","quantity":2.5},{"label":"","quantity":0.0}],"isActive":false})");
}

TEST_F(DispatcherTest, ManagedStateMustBeRegistered) {
  // The field names in these messages cannot come from the commands' parameters: the one in
  // needs_db is unnamed and the one in needs_state is called s.
  EXPECT_EQ(error("needs_db", "{}"), "state not managed for field `db` on command `needs_db`");
  EXPECT_EQ(error("needs_state", "{}"), "state not managed for field `state` on command `needs_state`");
  // The same command on the same app succeeds once the state is registered, so it is looked up at
  // each call.
  app.startup = std::make_shared<StartupState>();
  app.startup->error = "disque plein";
  EXPECT_EQ(ok("needs_state", "{}"), "disque plein");
}

TEST(JsonText, StringsAreWrittenExactlyAsTheLibraryWritesThem) {
  // The text with control characters needs an explicit length, as building it from a plain literal
  // would stop at the first nul. Its 25 bytes are 24 characters and the literal's closing nul. The
  // last two cases hold malformed UTF-8: a byte that is never valid, a lead byte cut off at the
  // end, an overlong form and a surrogate.
  const std::string cases[] = {
      "",
      "Filtre à huile « Bosch » – 5 L",
      "quote \" backslash \\ slash /",
      std::string("nul \0 bell \x07 esc \x1b del \x7f", 25),
      "\b\f\n\r\t",
      "العربية 中文 😀",
      "bad \xff utf-8 \xc3",
      "overlong \xc0\xaf and surrogate \xed\xa0\x80",
  };
  for (const std::string& c : cases) {
    std::string written;
    write_json_string(written, c);
    EXPECT_EQ(written, dump_json(Json(c))) << c;
  }
}

TEST(JsonText, NumbersAreWrittenExactlyAsTheLibraryWritesThem) {
  // The values cover the sign of zero, whole numbers, the switch to exponents and the smallest
  // subnormal. Infinity and NaN have no JSON form, so the writer must match what the library puts
  // in their place. Comparing texts also lets NaN be checked, as it never equals itself.
  for (double v : {0.0, -0.0, 3.0, -2.5, 0.1, 1e-05, 0.0002, 123456789.125, 1e300, -4.9e-324, 1.0 / 3,
                   std::numeric_limits<double>::infinity(), std::nan("")}) {
    std::string written;
    write_json_number(written, v);
    EXPECT_EQ(written, Json(v).dump()) << v;
  }
}

TEST(JsonText, FloatsAndStringsAreDescribedAsTheReaderDoes) {
  // A whole value keeps its ".0" so that the message still reads as a float, and a small one is
  // spelled out in digits without an exponent.
  EXPECT_EQ(float_text(5.0), "5.0");
  EXPECT_EQ(float_text(0.1), "0.1");
  EXPECT_EQ(float_text(1.5e-7), "0.00000015");
  // Quotes, backslashes and line breaks are escaped in the description, while a letter such as é
  // stays as it is.
  EXPECT_EQ(describe_unexpected(Json("a\"b\\c\n")), R"(string "a\"b\\c\n")");
  EXPECT_EQ(describe_unexpected(Json("é")), "string \"é\"");
  EXPECT_FALSE(parse_json("{\"a\":").has_value());
  EXPECT_FALSE(parse_json("\xEF\xBB\xBF{}").has_value());
  // The length of 6 takes in the nul and the text after it: a nul does not end the input, and what
  // follows a complete value is refused.
  EXPECT_FALSE(parse_json(std::string_view("[1]\0[2", 6)).has_value());
  // Written as an escape, a nul is valid and gives a string of one character; the expected value
  // is built by count because a "\0" literal would convert to an empty string.
  EXPECT_EQ(parse_json(R"({"a":"\u0000"})")->at("a"), std::string(1, '\0'));
}

}  // namespace
}  // namespace orv
