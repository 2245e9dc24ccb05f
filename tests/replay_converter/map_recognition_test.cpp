#include "replay_converter/map_recognition.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "replay_converter/scratch_dir.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

using korvane::testing::ScratchDir;

// The map id of a recognition result, "" for none.
std::string id_of(const MapCalibration* map) { return map ? map->map_id : ""; }

TEST(MatchCalibratedMap, Forms) {
  struct Case {
    std::string text;
    std::string map_id;
  } cases[] = {
      {"/Game/Maps/Ascent/Ascent", "ascent"},
      {"/game/mAPs/aSCENT/x", "ascent"},  // any letter case
      {"Ascent_C", "ascent"},
      {"ascent_code", "ascent"},          // "{code}_c" at the very start
      {"the Ascent_C", ""},               // the same further inside
      {"Maps/Bonsai_Art_A", "split"},
      {"/Game/Maps/Duality/Duality_Art", "bind"},
      {"Triad_C", "haven"},
      {"PLUMMET_C", "summit"},
      {"/Game/Maps/Infinity/", "abyss"},
      {"亚海悬城 /Maps/Rook/Rook", "corrode"},
      {"maps/ascent", ""},                // neither "/" nor "_" after the code
      {"/maps/ascentx/", ""},
      {"Ascent", ""},
      {"/maps//", ""},
      {"", ""},
      // Two maps named: the earlier table entry wins wherever it stands.
      {"/Maps/Port/ then /Maps/Bonsai/", "split"},
      {"Port_C and maps/Ascent_x", "ascent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(id_of(match_calibrated_map(c.text)), c.map_id);
  }
}

TEST(MatchCalibratedMap, ResultIsTheTableEntry) {
  const MapCalibration* map = match_calibrated_map("/maps/pitt/");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map, find_calibration("pearl"));
}

TEST(FindMapInValue, WalksValuesNotKeys) {
  struct Case {
    const char* json;
    std::string map_id;
  } cases[] = {
      {R"("/Game/Maps/Ascent/Ascent")", "ascent"},
      {R"([1, null, true, ["x", "/maps/jam/"], "/maps/bonsai/"])", "lotus"},  // array order, depth first
      {R"({"b": "/maps/bonsai/", "a": "/maps/port/"})", "icebox"},           // key "a" is visited first
      {R"({"a": "/maps/port/", "b": "/maps/bonsai/"})", "icebox"},
      {R"({"a": "/maps/bonsai/", "B": "/maps/port/"})", "icebox"},           // "B" < "a" in bytes
      {R"({"é": "/maps/bonsai/", "z": "/maps/port/"})", "icebox"},           // bytes compare unsigned
      {R"({"a": "/maps/bonsai/", "b": "/maps/port/", "a": 1})", "icebox"},    // the later "a" counts
      {R"({"a": 1, "a": "/maps/bonsai/", "b": "/maps/port/"})", "split"},
      {R"({"/maps/ascent/": 1, "Ascent_C": {"x": []}})", ""},                // only keys name maps
      {R"({"payload": {"deep": [{"path": "Maps/Canyon_A"}]}})", "fracture"},
      {"12", ""},
      {"null", ""},
      {"false", ""},
      {"{}", ""},
      {"[]", ""},
  };
  JsonLineParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = parser.parse(c.json);
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(id_of(find_map_in_value(*value)), c.map_id);
  }
}

// Objects large enough for the search's set of seen keys follow the same
// rules as small ones: the smallest key among the members that count.
TEST(FindMapInValue, LargeObjectsKeepTheRules) {
  // `count` members "k{count-1}".."k0" in descending order, each naming split,
  // with the members of `tail` appended.
  auto descending = [](int count, const std::string& tail) {
    std::string json = "{";
    for (int i = count - 1; i >= 0; --i) {
      char key[16];
      std::snprintf(key, sizeof key, "k%05d", i);
      json += std::string("\"") + key + "\":\"/maps/bonsai/\",";
    }
    return json + tail + "}";
  };
  struct Case {
    std::string json;
    std::string map_id;
  } cases[] = {
      {descending(40, R"("a":"/maps/port/")"), "icebox"},                    // "a" < "k..."
      {descending(40, R"("z":"/maps/port/")"), "split"},
      {descending(40, R"("a":"/maps/port/","a":1)"), "split"},               // the later "a" counts
      {descending(40, R"("k00000":1,"a":2)"), "split"},                       // the smallest key no longer names a map
      {descending(40, R"("k00000":"/maps/port/")"), "icebox"},                // repeated: the later value counts
      {descending(3000, R"("A":[{"x":"/maps/port/"}])"), "icebox"},
      {descending(3000, R"("A":[{"x":"/maps/port/"}],"A":null)"), "split"},
  };
  JsonLineParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.substr(c.json.size() - 40));
    auto value = parser.parse(c.json);
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(id_of(find_map_in_value(*value)), c.map_id);
  }
}

constexpr std::size_t kMiB = 1024 * 1024;

// A replay file of `size` filler bytes with `name` written at `offset`.
std::string replay_bytes(std::size_t size, std::size_t offset, std::string_view name) {
  std::string bytes(size, 'x');
  bytes.replace(offset, name.size(), name);
  return bytes;
}

TEST(ScanReplayForMap, NamesAcrossReadBoundaries) {
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t offset;
    std::string name;
    std::string map_id;
  } cases[] = {
      {"in the first read", 3 * kMiB, 1000, "/Game/Maps/Ascent/Ascent", "ascent"},
      {"100 bytes before the boundary, ending in the next read", 3 * kMiB, kMiB - 100,
       std::string(90, 'p') + "/Game/Maps/Ascent/Ascent", "ascent"},
      {"split a few bytes into the name", 3 * kMiB, kMiB - 5, "/Game/Maps/Ascent/Ascent", "ascent"},
      {"right after the first read", 3 * kMiB, kMiB, "/Game/Maps/Bonsai/Bonsai", "split"},
      {"across the second boundary", 3 * kMiB, 2 * kMiB - 3, "maps/Port_x", "icebox"},
      {"in the last short read", kMiB + 40, kMiB + 10, "/maps/pitt/", "pearl"},
      // The carried window is exactly the last 256 bytes: a name at its start
      // counts as the start of the text.
      {"at the start of the carried window", 2 * kMiB, kMiB - 256, "Ascent_Cx", "ascent"},
      {"one byte before the carried window", 2 * kMiB, kMiB - 257, "Ascent_Cx", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    auto path = dir.write("match.vrf", replay_bytes(c.size, c.offset, c.name));
    auto found = scan_replay_for_map(path);
    if (c.map_id.empty()) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error(), "无法从回放识别地图；请确认该回放来自标准爆破地图");
    } else {
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_EQ(id_of(*found), c.map_id);
    }
  }
}

TEST(ScanReplayForMap, InvalidBytesAroundTheNameAreReplaced) {
  using namespace std::string_view_literals;
  ScratchDir dir;
  auto found = scan_replay_for_map(dir.write("m.vrf", "\xff\xfe\x00/Maps/Jam/\x80\xc3"sv));
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(id_of(*found), "lotus");
}

TEST(ScanReplayForMap, Failures) {
  ScratchDir dir;
  auto empty = scan_replay_for_map(dir.write("empty.vrf", ""));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "无法从回放识别地图；请确认该回放来自标准爆破地图");

  auto missing_path = dir.path() / "absent.vrf";
  auto missing = scan_replay_for_map(missing_path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "无法读取回放文件 " + path_text(missing_path) + "：No such file or directory (os error 2)");

  // A folder is not opened, as on the systems where opening one fails.
  auto directory = scan_replay_for_map(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "无法读取回放文件 " + path_text(dir.path()) + "：Is a directory (os error 21)");
}

// A replay swapped for a FIFO (whose open would wait for a writer for ever)
// or for a device without end (whose reads never reach the end) is not read:
// the scan fails at once with the open's text.
TEST(ScanReplayForMap, FifoOrDeviceInPlaceOfTheReplayIsNotRead) {
  ScratchDir dir;
  struct Case {
    const char* name;
    int (*make)(const char* path);
  } cases[] = {
      {"FIFO", [](const char* at) { return ::mkfifo(at, 0600); }},
      {"link to a FIFO", [](const char* at) {
         const std::string fifo = std::string(at) + ".fifo";
         return ::mkfifo(fifo.c_str(), 0600) == 0 ? ::symlink(fifo.c_str(), at) : -1;
       }},
      {"link to /dev/zero", [](const char* at) { return ::symlink("/dev/zero", at); }},
      {"/dev/null", nullptr},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path replay =
        c.make ? dir.path() / ("swapped-" + std::to_string(row++) + ".vrf") : "/dev/null";
    if (c.make) {
      ASSERT_EQ(c.make(replay.c_str()), 0);
    }
    auto found = scan_replay_for_map(replay);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "无法读取回放文件 " + path_text(replay) + "：not a regular file");
  }
}

}  // namespace
}  // namespace korvane
