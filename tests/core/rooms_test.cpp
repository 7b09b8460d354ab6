// The core reads in rooms, each including only itself and the rooms below it. The order is the
// list of rooms in docs/architecture.md (the block marked "rooms", top room first; rooms on one
// line may include each other), read here so that the description and the check are one list.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = fs::path(ORVANTA_TESTS_DIR).parent_path();

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A room and its level: 0 is the top.
struct Room {
  std::string name;
  int level = 0;
};

// The rooms of the fenced block "```rooms" of `doc`, one level a line, top first.
std::vector<Room> rooms_of(const std::string& doc) {
  std::vector<Room> rooms;
  const size_t open = doc.find("```rooms\n");
  if (open == std::string::npos) return rooms;
  const size_t start = open + 9;
  const size_t close = doc.find("```", start);
  std::istringstream lines(doc.substr(start, close == std::string::npos ? std::string::npos : close - start));
  std::string line;
  int level = 0;
  while (std::getline(lines, line)) {
    std::istringstream names(line);
    std::string name;
    bool any = false;
    while (names >> name) {
      rooms.push_back({name, level});
      any = true;
    }
    if (any) ++level;
  }
  return rooms;
}

// The room of a path under src/ ("sales/numbering.cpp"): the longest room that holds it.
std::optional<Room> room_of(const std::vector<Room>& rooms, const std::string& path) {
  std::optional<Room> found;
  for (const Room& room : rooms) {
    if (path.rfind(room.name + "/", 0) == 0 && (!found || room.name.size() > found->name.size())) found = room;
  }
  return found;
}

// Every file a source names with #include "…".
std::vector<std::string> included(const std::string& text) {
  static const std::regex include(R"re(^[ \t]*#[ \t]*include[ \t]*"([^"]+)")re");
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, include)) found.push_back(m[1]);
  }
  return found;
}

// "from → to" for every include of `text` (a file of room `from`) that names a room above it.
std::vector<std::string> upward_includes(const std::vector<Room>& rooms, const std::string& file,
                                         const std::string& text) {
  std::vector<std::string> upward;
  const auto own = room_of(rooms, file);
  if (!own) return upward;
  for (const std::string& name : included(text)) {
    const auto target = room_of(rooms, name);
    if (target && target->level < own->level) upward.push_back(file + " → " + name);
  }
  return upward;
}

const std::vector<Room>& documented_rooms() {
  static const std::vector<Room> rooms = rooms_of(read_file(kRoot / "docs" / "architecture.md"));
  return rooms;
}

std::vector<std::string> core_sources() {
  std::vector<std::string> files;
  const fs::path src = kRoot / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) {
      files.push_back(entry.path().lexically_relative(src).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(CoreRooms, ReadsTheRoomsTheirLevelsAndTheIncludesOfAFile) {
  const auto rooms = rooms_of("text\n```rooms\napp shell\n\nmarketplace/sync\nmarketplace\ncore\n```\nmore `x`\n");
  ASSERT_EQ(rooms.size(), 5u);
  EXPECT_EQ(rooms[0].name, "app");
  EXPECT_EQ(rooms[1].name, "shell");
  EXPECT_EQ(rooms[1].level, 0);
  EXPECT_EQ(rooms[2].level, 1);
  EXPECT_EQ(rooms[4].level, 3);

  EXPECT_EQ(room_of(rooms, "marketplace/sync/sync_run.cpp")->name, "marketplace/sync");
  EXPECT_EQ(room_of(rooms, "marketplace/sorted_json.h")->name, "marketplace");
  EXPECT_FALSE(room_of(rooms, "marketplace_address.h"));

  EXPECT_EQ(included("#include \"core/json.h\"\n  #  include \"schema/open.h\" // why\n#include <vector>\n"
                     "// #include \"app/main.h\"\n"),
            (std::vector<std::string>{"core/json.h", "schema/open.h"}));

  // Up is refused, down and across one line are not.
  EXPECT_EQ(upward_includes(rooms, "core/x.cpp", "#include \"marketplace/sorted_json.h\"\n#include \"core/y.h\"\n"),
            (std::vector<std::string>{"core/x.cpp → marketplace/sorted_json.h"}));
  EXPECT_EQ(upward_includes(rooms, "marketplace/sorted_json.cpp", "#include \"marketplace/sync/sync_run.h\"\n"),
            (std::vector<std::string>{"marketplace/sorted_json.cpp → marketplace/sync/sync_run.h"}));
  EXPECT_TRUE(upward_includes(rooms, "shell/serve.cpp", "#include \"app/call_scheduler.h\"\n#include \"core/json.h\"\n")
                  .empty());
}

TEST(CoreRooms, EveryFolderOfTheCoreIsARoomOfTheList) {
  const auto& rooms = documented_rooms();
  ASSERT_FALSE(rooms.empty()) << "docs/architecture.md has no block ```rooms";
  std::vector<std::string> outside;
  for (const std::string& file : core_sources()) {
    if (!room_of(rooms, file)) outside.push_back(file);
  }
  EXPECT_EQ(outside, std::vector<std::string>{});
}

TEST(CoreRooms, NoFileIncludesARoomAboveItsOwn) {
  const auto& rooms = documented_rooms();
  ASSERT_FALSE(rooms.empty()) << "docs/architecture.md has no block ```rooms";
  std::vector<std::string> upward;
  for (const std::string& file : core_sources()) {
    for (std::string& entry : upward_includes(rooms, file, read_file(kRoot / "src" / file))) {
      upward.push_back(std::move(entry));
    }
  }
  EXPECT_EQ(upward, std::vector<std::string>{});
}
