// A whole conversion through the real driver: the fake sidecar serves a
// generated match, the body converts it, and the document lands beside the
// replay.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/app_paths.h"
#include "replay_converter/conversion_body.h"
#include "replay_converter/conversion_driver.h"
#include "replay_converter/text.h"
#include "replay_converter/json_values.h"
#include "support/test_env.h"
#include "tools/match_generator.h"

namespace korvane {
namespace {

using testing::ScopedEnv;
using testing::FixedPaths;
using testing::TempDir;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> keys_of(JsonValue object) {
  std::vector<std::string> keys;
  for (auto field : simdjson::dom::object(object)) keys.emplace_back(field.key);
  return keys;
}

// Whether `keys` is an in-order subsequence of `order` (optional keys may be left out).
bool in_order(const std::vector<std::string>& keys, const std::vector<std::string>& order) {
  std::size_t next = 0;
  for (const auto& key : keys) {
    while (next < order.size() && order[next] != key) ++next;
    if (next == order.size()) return false;
    ++next;
  }
  return true;
}

bool holds_null(JsonValue value) {
  switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return true;
    case simdjson::dom::element_type::ARRAY:
      for (JsonValue item : simdjson::dom::array(value)) {
        if (holds_null(item)) return true;
      }
      return false;
    case simdjson::dom::element_type::OBJECT:
      for (auto field : simdjson::dom::object(value)) {
        if (holds_null(field.value)) return true;
      }
      return false;
    default:
      return false;
  }
}

class ConversionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(replays_);
    MatchSpec spec;
    spec.seed = 11;
    spec.rounds = 14;
    spec.movement_lines = 60'000;
    spec.event_lines = 8'000;
    ASSERT_TRUE(generate_match(spec, exports_, replays_ / "Match_2024-05-01_x.vrf").ok());
  }

  std::filesystem::path replay() const { return replays_ / "Match_2024-05-01_x.vrf"; }

  TempDir dir_;
  std::filesystem::path exports_ = dir_.path() / "exports";
  std::filesystem::path replays_ = dir_.path() / "replays";
  FixedPaths paths_{dir_.path()};
  ScopedEnv parser_{"KORVANE_REPLAY_PARSER", testing::fake_sidecar_path().c_str()};
  ScopedEnv served_{"FAKE_SIDECAR_EXPORTS", exports_.c_str()};
};

TEST_F(ConversionEndToEnd, GeneratedMatchConvertsIntoTheDocumentBesideTheReplay) {
  auto summary = convert_vrf_replay(paths_, replay());
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->output_path, (replays_ / "Match_2024-05-01_x.pelliwin-replay.json").string());
  EXPECT_EQ(summary->players, 10u);
  EXPECT_EQ(summary->rounds, 14u);
  EXPECT_EQ(summary->map_id, "ascent");
  EXPECT_EQ(summary->game_version, "++Ares-Core+release-china-13.02");
  EXPECT_GT(summary->kills, 0u);
  EXPECT_GT(summary->abilities, 0u);

  std::string text = read_file(summary->output_path);
  JsonLineParser parser;
  auto root = parser.parse(text);
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_FALSE(holds_null(*root));
  EXPECT_EQ(keys_of(*root), (std::vector<std::string>{"schemaVersion", "id", "title", "source", "mapId", "gameVersion",
                                                      "players", "rounds"}));
  EXPECT_EQ(member_text(*root, "id"), std::optional<std::string_view>("cn13-Match202"));
  EXPECT_EQ(member_text(*root, "title"), std::optional<std::string_view>("国服 13.02 · 亚海悬城实战回放"));

  const std::vector<std::string> round_keys = {"id", "number", "durationMs", "attackingTeam", "winner", "result",
                                               "tracks", "events", "equipment"};
  const std::vector<std::string> frame_keys = {"timeMs", "x", "y", "alive", "health", "facingDegrees"};
  const std::vector<std::string> event_keys = {
      "id",       "type",     "timeMs",    "killerPlayerId", "victimPlayerId",  "playerId", "agentId",
      "abilityId", "position", "weapon",   "weaponId",       "headshot",        "wallbang", "firstKill",
      "multiKillCount", "sourceAbilityId", "action", "site", "confidence", "durationMs", "label"};
  std::uint64_t written_frames = 0, kill_events = 0, rounds = 0;
  for (JsonValue round : simdjson::dom::array(*json_member(*root, "rounds"))) {
    ++rounds;
    EXPECT_TRUE(in_order(keys_of(round), round_keys));
    for (JsonValue track : simdjson::dom::array(*json_member(round, "tracks"))) {
      auto frames = simdjson::dom::array(*json_member(track, "frames"));
      EXPECT_GT(frames.size(), 0u);
      for (JsonValue frame : frames) {
        ++written_frames;
        EXPECT_TRUE(in_order(keys_of(frame), frame_keys));
      }
    }
    for (JsonValue event : simdjson::dom::array(*json_member(round, "events"))) {
      EXPECT_TRUE(in_order(keys_of(event), event_keys));
      if (member_text(event, "type") == std::optional<std::string_view>("kill")) ++kill_events;
    }
  }
  EXPECT_EQ(rounds, summary->rounds);
  EXPECT_EQ(kill_events, summary->kills);
  // Every kill adds one death frame, which the summary does not count.
  EXPECT_EQ(written_frames - kill_events, summary->frames);

  // The work directory is gone; its parent stays.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "local"));
}

TEST_F(ConversionEndToEnd, SecondConversionTakesTheNumberedName) {
  auto first = convert_vrf_replay(paths_, replay());
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = convert_vrf_replay(paths_, replay());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->output_path, (replays_ / "Match_2024-05-01_x.2.pelliwin-replay.json").string());
  EXPECT_EQ(read_file(first->output_path), read_file(second->output_path));
}

TEST_F(ConversionEndToEnd, FailureAfterTheEventStreamWritesNothing) {
  // An ascent match whose spawns all lie on one side cannot be split into
  // teams; the conversion fails before the write and leaves no file.
  std::string events = read_file(exports_ / "events.ndjson");
  std::string broken;
  std::size_t start = 0;
  while (start < events.size()) {
    std::size_t end = events.find('\n', start);
    if (end == std::string::npos) end = events.size();
    std::string line = events.substr(start, end - start);
    if (line.find("_PC_C\"") != std::string::npos && line.find("\"actor_spawned\"") != std::string::npos) {
      // Every spawn moves to y = 1000, above -5000: all ten join one team.
      std::size_t y = line.find("\"y\":");
      if (y != std::string::npos) {
        std::size_t end_of_number = line.find_first_of(",}", y + 4);
        line.replace(y + 4, end_of_number - (y + 4), "1000");
      }
    }
    broken += line + "\n";
    start = end + 1;
  }
  testing::write_file(exports_ / "events.ndjson", broken);
  auto summary = convert_vrf_replay(paths_, replay());
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error(), "无法按出生区分队：Alpha=10，Bravo=0");
  for (const auto& entry : std::filesystem::directory_iterator(replays_)) {
    EXPECT_EQ(entry.path().filename(), "Match_2024-05-01_x.vrf");
  }
}

// Each export that is there but cannot be read as a file (a folder, a FIFO
// that would block the open, a device without end) is "unreadable" with its
// file's own text, and nothing is written beside the replay.
TEST_F(ConversionEndToEnd, ExportThatIsNotARegularFileIsUnreadable) {
  struct Kind {
    const char* name;
    int (*make)(const char* path);
    std::string reason;
  } kinds[] = {
      {"directory", [](const char* at) { return ::mkdir(at, 0700); }, "Is a directory (os error 21)"},
      {"FIFO", [](const char* at) { return ::mkfifo(at, 0600); }, "not a regular file"},
      {"link to /dev/zero", [](const char* at) { return ::symlink("/dev/zero", at); }, "not a regular file"},
  };
  struct Export {
    const char* file;
    const char* text;  // the unreadable text with the path and the reason
  } exports[] = {
      {"manifest.json", "无法读取解析清单 {}：{}"},
      {"events.ndjson", "无法读取 {}：{}"},
      {"movement.ndjson", "无法读取 {}：{}"},
  };
  const std::filesystem::path work_dir = dir_.path() / "work";
  for (const auto& kind : kinds) {
    for (const auto& file : exports) {
      SCOPED_TRACE(std::string(kind.name) + " as " + file.file);
      std::filesystem::remove_all(work_dir);
      std::filesystem::copy(exports_, work_dir);
      const std::filesystem::path path = work_dir / file.file;
      std::filesystem::remove(path);
      ASSERT_EQ(kind.make(path.c_str()), 0);
      auto summary = build_replay_document(work_dir, replay());
      ASSERT_FALSE(summary.ok());
      EXPECT_EQ(summary.error(), fill(file.text, {path_text(path), kind.reason}));
      for (const auto& entry : std::filesystem::directory_iterator(replays_)) {
        EXPECT_EQ(entry.path().filename(), "Match_2024-05-01_x.vrf");
      }
    }
  }
}

// When the event stream names no map, the replay itself is scanned. A replay
// swapped while the parser runs for a FIFO (its open would wait for a writer
// for ever) or a link to /dev/zero (its reads would never end) fails the
// conversion at once with the replay's unreadable text; nothing is written
// and the work folder is gone.
TEST_F(ConversionEndToEnd, ReplaySwappedDuringTheParserRunIsNotScanned) {
  std::string events = read_file(exports_ / "events.ndjson");
  for (std::size_t at = events.find("/Game/Maps/"); at != std::string::npos; at = events.find("/Game/Maps/", at)) {
    events.replace(at, 11, "/Game/Else/");
  }
  testing::write_file(exports_ / "events.ndjson", events);
  // The replay names the map, so the scan is what the stream falls back on.
  auto scanned = convert_vrf_replay(paths_, replay());
  ASSERT_TRUE(scanned.ok()) << scanned.error();
  EXPECT_EQ(scanned->map_id, "ascent");
  std::filesystem::remove(scanned->output_path);

  const std::filesystem::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* target : {fifo.c_str(), "/dev/zero"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(replay());
    testing::write_file(replay(), "replay bytes");
    ScopedEnv swap("FAKE_SIDECAR_REPLACE_REPLAY", target);
    auto summary = convert_vrf_replay(paths_, replay());
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(), "无法读取回放文件 " + path_text(replay()) + "：not a regular file");
    EXPECT_EQ(std::filesystem::read_symlink(replay()), target);  // the swap did happen
    for (const auto& entry : std::filesystem::directory_iterator(replays_)) {
      EXPECT_EQ(entry.path().filename(), "Match_2024-05-01_x.vrf");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "local"));
  }
}

}  // namespace
}  // namespace korvane
