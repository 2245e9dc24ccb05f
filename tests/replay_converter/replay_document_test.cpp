#include "replay_converter/replay_document.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "replay_converter/text.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

class ReplayDocumentTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir_template = testing::TempDir() + "replay_document_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string document_text(const ReplayDocument& document) {
    fs::path path = dir_ / "out.pelliwin-replay.json";
    Status written = write_replay_document(path, document);
    EXPECT_TRUE(written.ok()) << written.error();
    return read_file(path);
  }

  fs::path dir_;
};

// ---- Names -----------------------------------------------------------------

TEST(KeepAsciiAlnum, KeepsLettersAndDigitsUpToTheCount) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string kept;
  } cases[] = {
      {"Match_2024-05-01_x", 8, "Match202"},
      {"AB-12_cd", 8, "AB12cd"},
      {"回放a1", 8, "a1"},
      {"", 8, ""},
      {"abcdef", 0, ""},
      {"a b\tc~Z9", 3, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(keep_ascii_alnum(c.text, c.count), c.kept);
  }
}

TEST(ReplayDocumentId, TakesEightLettersAndDigitsOfTheStem) {
  struct Case {
    std::string replay;
    std::string id;
  } cases[] = {
      {"Match_2024-05-01_x.vrf", "cn13-Match202"},
      {"AB-12_cd.vrf", "cn13-AB12cd"},
      {"回放.vrf", "cn13-"},
      {"ab-12_cd#7.vrf", "cn13-ab12cd7"},
      {"x1y2-z3w4_v5u6.vrf", "cn13-x1y2z3w4"},
      {"/games/replays/AB-12_cd.vrf", "cn13-AB12cd"},
      {"ab.cd.vrf", "cn13-abcd"},
      {"ab\xFF" "cd.vrf", "cn13-replay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replay);
    EXPECT_EQ(replay_document_id(c.replay), c.id);
  }
}

TEST(OutputReplayPath, KeepsTheFolderAsGiven) {
  EXPECT_EQ(output_replay_path("korvane-no-such-replay.vrf"),
            fs::path("korvane-no-such-replay.pelliwin-replay.json"));
}

TEST_F(ReplayDocumentTest, OutputPathTakesTheFirstFreeName) {
  fs::create_directory(dir_ / "links");
  fs::create_symlink(dir_ / "nowhere", dir_ / "links" / "m.pelliwin-replay.json");
  fs::create_directory(dir_ / "live-links");
  touch(dir_ / "live-links" / "target");
  fs::create_symlink(dir_ / "live-links" / "target", dir_ / "live-links" / "m.pelliwin-replay.json");
  touch(dir_ / "not-a-folder");

  struct Case {
    const char* name;
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    fs::path replay;
    fs::path expected;
  } cases[] = {
      {"nothing there", {}, {}, dir_ / "m.vrf", dir_ / "m.pelliwin-replay.json"},
      {"first and 2 taken",
       {dir_ / "m.pelliwin-replay.json", dir_ / "m.2.pelliwin-replay.json"},
       {},
       dir_ / "m.vrf",
       dir_ / "m.3.pelliwin-replay.json"},
      {"only 2 taken", {dir_ / "m.2.pelliwin-replay.json"}, {}, dir_ / "m.vrf",
       dir_ / "m.pelliwin-replay.json"},
      {"folder takes the name", {}, {dir_ / "m.pelliwin-replay.json"}, dir_ / "m.vrf",
       dir_ / "m.2.pelliwin-replay.json"},
      {"stem keeps inner dots", {}, {}, dir_ / "a.b.vrf", dir_ / "a.b.pelliwin-replay.json"},
      {"invalid UTF-8 stem", {}, {}, dir_ / "\xFF\xFE.vrf", dir_ / "replay.pelliwin-replay.json"},
      {"dangling link is free", {}, {}, dir_ / "links" / "m.vrf",
       dir_ / "links" / "m.pelliwin-replay.json"},
      {"live link is taken", {}, {}, dir_ / "live-links" / "m.vrf",
       dir_ / "live-links" / "m.2.pelliwin-replay.json"},
      {"failed query is free", {}, {}, dir_ / "not-a-folder" / "m.vrf",
       dir_ / "not-a-folder" / "m.pelliwin-replay.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& file : c.files) touch(file);
    for (const fs::path& folder : c.folders) fs::create_directory(folder);
    auto entries = [&] { return std::distance(fs::recursive_directory_iterator(dir_), {}); };
    auto entries_before = entries();
    EXPECT_EQ(output_replay_path(c.replay), c.expected);
    EXPECT_EQ(entries(), entries_before) << "choosing the name must create nothing";
    for (const fs::path& file : c.files) fs::remove(file);
    for (const fs::path& folder : c.folders) fs::remove(folder);
  }
}

TEST_F(ReplayDocumentTest, OutputPathFallsBackToTheFirstNameWhenAllAreTaken) {
  touch(dir_ / "m.pelliwin-replay.json");
  for (int n = 2; n <= 9999; ++n) touch(dir_ / ("m." + std::to_string(n) + ".pelliwin-replay.json"));
  EXPECT_EQ(output_replay_path(dir_ / "m.vrf"), dir_ / "m.pelliwin-replay.json");

  fs::remove(dir_ / "m.9999.pelliwin-replay.json");
  EXPECT_EQ(output_replay_path(dir_ / "m.vrf"), dir_ / "m.9999.pelliwin-replay.json");
}

// ---- Document text -----------------------------------------------------------

ReplayDocument small_document() {
  ReplayDocument document;
  document.id = "cn13-AB12cd";
  document.title = "国服 13.02 · 亚海悬城实战回放";
  document.map_id = "ascent";
  document.game_version = "++Ares-Core+release-china-13.02";
  document.players = {{"alpha-1", "玩家\"一\"\\", "jett", "attack"}};

  ReplayRound won;
  won.id = "round-1";
  won.number = 1;
  won.duration_ms = 95000;
  won.attacking_team = "alpha";
  won.winner = "bravo";
  won.result = "elimination";
  won.start = 123456789;  // in memory only
  won.end = 987654321;
  won.tracks = {{"alpha-1",
                 {{0, 0.0, 1.0, true, std::nullopt, 90.5},
                  {150, 0.000005, 0.123457, true, std::nullopt, std::nullopt},
                  {300, 0.5, 0.25, false, 0, -0.0}}}};
  ReplayEvent kill;
  kill.id = "round-1-kill-1";
  kill.type = "kill";
  kill.time_ms = 300;
  kill.killer_player_id = "bravo-2";
  kill.victim_player_id = "alpha-1";
  kill.position = {0.5, 0.25};
  kill.weapon = "Vandal";
  kill.headshot = true;
  kill.first_kill = false;
  kill.multi_kill_count = 1;
  ReplayEvent ability;
  ability.id = "round-1-ability-1";
  ability.type = "ability";
  ability.time_ms = 20;
  ability.player_id = "alpha-1";
  ability.position = {1.0, 0.0};
  ability.duration_ms = 4000;
  ability.label = "烟雾";
  won.events = {kill, ability};
  won.equipment = {{"alpha-1", "heavy"}};

  ReplayRound open;
  open.id = "round-2";
  open.number = 2;
  open.duration_ms = 0;
  open.attacking_team = "bravo";
  open.result = "unknown";

  document.rounds = {won, open};
  return document;
}

TEST_F(ReplayDocumentTest, WritesKeysInOrderAndLeavesOutEmptyOptionals) {
  EXPECT_EQ(
      document_text(small_document()),
      R"({"schemaVersion":1,"id":"cn13-AB12cd","title":"国服 13.02 · 亚海悬城实战回放",)"
      R"("source":"pelliwin-json","mapId":"ascent","gameVersion":"++Ares-Core+release-china-13.02",)"
      R"("players":[{"id":"alpha-1","displayName":"玩家\"一\"\\","agentId":"jett","side":"attack"}],)"
      R"("rounds":[{"id":"round-1","number":1,"durationMs":95000,"attackingTeam":"alpha",)"
      R"("winner":"bravo","result":"elimination","tracks":[{"playerId":"alpha-1","frames":[)"
      R"({"timeMs":0,"x":0.0,"y":1.0,"alive":true,"facingDegrees":90.5},)"
      R"({"timeMs":150,"x":5e-6,"y":0.123457,"alive":true},)"
      R"({"timeMs":300,"x":0.5,"y":0.25,"alive":false,"health":0,"facingDegrees":-0.0}]}],)"
      R"("events":[{"id":"round-1-kill-1","type":"kill","timeMs":300,"killerPlayerId":"bravo-2",)"
      R"("victimPlayerId":"alpha-1","position":{"x":0.5,"y":0.25},"weapon":"Vandal",)"
      R"("headshot":true,"firstKill":false,"multiKillCount":1},)"
      R"({"id":"round-1-ability-1","type":"ability","timeMs":20,"playerId":"alpha-1",)"
      R"("position":{"x":1.0,"y":0.0},"durationMs":4000,"label":"烟雾"}],)"
      R"("equipment":[{"playerId":"alpha-1","armor":"heavy"}]},)"
      R"({"id":"round-2","number":2,"durationMs":0,"attackingTeam":"bravo","result":"unknown",)"
      R"("tracks":[],"events":[],"equipment":[]}]})");
}

TEST_F(ReplayDocumentTest, WritesEveryEventKeyInItsPlace) {
  ReplayEvent event;
  event.id = "e";
  event.type = "kill";
  event.time_ms = -1;
  event.killer_player_id = "k";
  event.victim_player_id = "v";
  event.player_id = "p";
  event.agent_id = "ag";
  event.ability_id = "ab";
  event.position = {0.1, 0.2};
  event.weapon = "w";
  event.weapon_id = "wi";
  event.headshot = false;
  event.wallbang = true;
  event.first_kill = true;
  event.multi_kill_count = 3;
  event.source_ability_id = "s";
  event.action = "ac";
  event.site = "A";
  event.confidence = "c";
  event.duration_ms = 7;
  event.label = "l";
  ReplayRound round;
  round.events = {event};
  ReplayDocument document;
  document.rounds = {round};

  std::string text = document_text(document);
  std::size_t begin = text.find(R"("events":[)");
  std::size_t end = text.find(R"(],"equipment")");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(text.substr(begin, end - begin + 1),
            R"("events":[{"id":"e","type":"kill","timeMs":-1,"killerPlayerId":"k",)"
            R"("victimPlayerId":"v","playerId":"p","agentId":"ag","abilityId":"ab",)"
            R"("position":{"x":0.1,"y":0.2},"weapon":"w","weaponId":"wi","headshot":false,)"
            R"("wallbang":true,"firstKill":true,"multiKillCount":3,"sourceAbilityId":"s",)"
            R"("action":"ac","site":"A","confidence":"c","durationMs":7,"label":"l"}])");
}

TEST_F(ReplayDocumentTest, EmptyDocumentHasEmptyLists) {
  EXPECT_EQ(document_text(ReplayDocument{}),
            R"({"schemaVersion":1,"id":"","title":"","source":"pelliwin-json","mapId":"",)"
            R"("gameVersion":"","players":[],"rounds":[]})");
}

// ---- Summary -------------------------------------------------------------------

TEST(ConversionSummary, CountsEventsByExactType) {
  auto event_of = [](const char* type) {
    ReplayEvent event;
    event.type = type;
    return event;
  };
  std::vector<ReplayRound> rounds(2);
  rounds[0].events = {event_of("kill"), event_of("plant"), event_of("spike"), event_of("ability")};
  rounds[1].events = {event_of("kill"), event_of("Kill"), event_of("ability"), event_of("kill ")};
  EXPECT_EQ(count_kill_events(rounds), 2u);
  EXPECT_EQ(count_plant_events(rounds), 1u);
  EXPECT_EQ(count_ability_events(rounds), 2u);
  EXPECT_EQ(count_kill_events({}), 0u);
}

TEST(ConversionSummary, TakesItsValuesFromTheDocument) {
  ReplayDocument document = small_document();
  ConversionSummary summary =
      make_conversion_summary(document, "/replays/回放\xFF.pelliwin-replay.json", 2);
  EXPECT_EQ(summary.output_path, "/replays/回放\xEF\xBF\xBD.pelliwin-replay.json");
  EXPECT_EQ(summary.players, 1u);
  EXPECT_EQ(summary.rounds, 2u);
  EXPECT_EQ(summary.frames, 2u);  // the kept samples as given, not the frames in the tracks
  EXPECT_EQ(summary.kills, 1u);
  EXPECT_EQ(summary.plants, 0u);
  EXPECT_EQ(summary.abilities, 1u);
  EXPECT_EQ(summary.game_version, "++Ares-Core+release-china-13.02");
  EXPECT_EQ(summary.map_id, "ascent");
}

TEST(ConversionSummary, JsonText) {
  ConversionSummary summary;
  summary.output_path = R"(C:\Users\玩家\Match.pelliwin-replay.json)";
  summary.players = 10;
  summary.rounds = 24;
  summary.frames = 1234567;
  summary.kills = 170;
  summary.plants = 14;
  summary.abilities = 512;
  summary.game_version = "++Ares-Core+release-china-13.02";
  summary.map_id = "ascent";
  std::string text = "prefix:";
  serialize_conversion_summary(text, summary);
  EXPECT_EQ(text,
            R"(prefix:{"outputPath":"C:\\Users\\玩家\\Match.pelliwin-replay.json","players":10,)"
            R"("rounds":24,"frames":1234567,"kills":170,"plants":14,"abilities":512,)"
            R"("gameVersion":"++Ares-Core+release-china-13.02","mapId":"ascent"})");
}

// ---- Write failures --------------------------------------------------------------

TEST_F(ReplayDocumentTest, CreateFailureNamesTheSystemError) {
  Status written = write_replay_document(dir_ / "missing" / "m.pelliwin-replay.json", small_document());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "无法创建回放 JSON：" + system_error_text(ENOENT));
}

TEST_F(ReplayDocumentTest, ReplacesAnExistingFile) {
  fs::path path = dir_ / "m.pelliwin-replay.json";
  std::ofstream(path) << std::string(100000, 'x');
  ASSERT_TRUE(write_replay_document(path, small_document()).ok());
  EXPECT_EQ(read_file(path), document_text(small_document()));
}

// The small document fits the buffer, so only the final flush meets the full device.
TEST(ReplayDocumentFullDisk, FailedFinalFlushIsAnError) {
  Status written = write_replay_document("/dev/full", small_document());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "无法写入回放 JSON：" + system_error_text(ENOSPC));
}

ReplayDocument large_document() {
  ReplayDocument document = small_document();
  std::vector<TrackFrame>& frames = document.rounds[0].tracks[0].frames;
  for (int i = 0; i < 2000; ++i) frames.push_back({i, 0.123456, 0.654321, true, std::nullopt, 12.5});
  return document;
}

// Runs the write in a child process whose file size limit is `limit` bytes,
// with SIGXFSZ ignored so that the write fails with EFBIG; returns the error text.
std::string write_with_size_limit(const fs::path& path, const ReplayDocument& document, rlim_t limit) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    rlimit size_limit{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    Status written = write_replay_document(path, document);
    std::string text = written.ok() ? "ok" : written.error();
    ssize_t sent = write(pipe_fds[1], text.data(), text.size());
    _exit(sent == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  ssize_t received;
  while ((received = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, received);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

TEST_F(ReplayDocumentTest, FileSizeLimitIsAWriteErrorAndLeavesThePartWritten) {
  struct Case {
    const char* name;
    ReplayDocument document;
    rlim_t limit;
  } cases[] = {
      {"fits the buffer: only the final flush fails", small_document(), 10},
      {"fails while writing", large_document(), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string full = document_text(c.document);
    ASSERT_GT(full.size(), c.limit);
    fs::path path = dir_ / "limited.pelliwin-replay.json";
    EXPECT_EQ(write_with_size_limit(path, c.document, c.limit),
              "无法写入回放 JSON：" + system_error_text(EFBIG));
    EXPECT_EQ(read_file(path), full.substr(0, c.limit));
  }
}

}  // namespace
}  // namespace korvane
