/*
 * Checks how a replay document gets its names, JSON text and summary, and how it is put on disk
 * beside the replay. Text tests send a hand-built document through write_replay_document and
 * compare the bytes read back. Write tests can also pass kScriptedCalls, whose functions consult
 * the global `scripted` state around the real calls, so a test can refuse a step, let another
 * writer in or inspect the folder between steps. The write fixture resets that state around each
 * test. Kills and size limits are tried in a forked child, judged by its exit status or reported
 * text and the files left.
 */
#include "replay_converter/replay_document.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "replay_converter/text.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, so a caller that must tell the two apart checks for the
// name first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Leaves exactly one byte in the file, truncating what was there, so a touched file can be told
// both from an empty one and from a document.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Gives each test a fresh folder and removes it afterwards with all it holds, so tests may fill it
// with thousands of names without affecting one another.
class ReplayDocumentTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, which is why the template is a modifiable
    // string and dir_ is taken from it only after the call.
    std::string dir_template = testing::TempDir() + "replay_document_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The document's file text, written beside a replay in a folder of its own.
  std::string document_text(const ReplayDocument& document) {
    const fs::path folder = dir_ / "text";
    // Emptied on each call so that the first candidate name is free; a second call would otherwise
    // get "out.2.pelliwin-replay.json" and fail the name check below. The folder itself stays in
    // dir_, which is why the expected listings of later tests contain "text".
    fs::remove_all(folder);
    fs::create_directory(folder);
    Result<fs::path> written = write_replay_document(folder / "out.vrf", document);
    EXPECT_TRUE(written.ok()) << written.error();
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and the function leaves here, before the path of a failed result would be read.
    if (!written.ok()) return {};
    EXPECT_EQ(*written, folder / "out.pelliwin-replay.json");
    return read_file(*written);
  }

  // The names in the test folder, sorted: a failed write leaves no trace.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // Looks at the direct children only: a folder counts as one name whatever is in it. The
    // iterator gives no fixed order, so the sort is what makes two listings comparable.
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// ---- Names -----------------------------------------------------------------

TEST(KeepAsciiAlnum, KeepsLettersAndDigitsUpToTheCount) {
  // The count limits the characters kept, not those read: "a b\tc~Z9" with 3 reads past the space
  // and the tab to give "abc", and "Match_2024-05-01_x" with 8 keeps "Match" and then "202". Bytes
  // of non-ASCII letters are dropped.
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
  // Only the last extension is cut, so "ab.cd.vrf" yields "abcd". A stem with no ASCII letter or
  // digit leaves the bare prefix, while a stem that is not valid UTF-8 is replaced whole by
  // "replay". The literal with \xFF is split in two because the hex escape would otherwise take
  // the following "cd" as more digits.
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
  // A bare file name must come back bare, with neither "./" nor the current folder put before it.
  EXPECT_EQ(output_replay_path("korvane-no-such-replay.vrf"),
            fs::path("korvane-no-such-replay.pelliwin-replay.json"));
}

TEST_F(ReplayDocumentTest, OutputPathTakesTheFirstFreeName) {
  fs::create_directory(dir_ / "links");
  // The target does not exist, so a query that follows the link finds nothing and the name counts
  // as free, although the link itself occupies it. The link in "live-links" has a target and
  // counts as taken.
  fs::create_symlink(dir_ / "nowhere", dir_ / "links" / "m.pelliwin-replay.json");
  fs::create_directory(dir_ / "live-links");
  touch(dir_ / "live-links" / "target");
  fs::create_symlink(dir_ / "live-links" / "target", dir_ / "live-links" / "m.pelliwin-replay.json");
  // A regular file used as a parent folder: looking up a name below it fails with ENOTDIR, which
  // stands for the failed query in the table.
  touch(dir_ / "not-a-folder");

  // `files` and `folders` are made just before the case and removed right after it, so the cases
  // do not see each other's names. The links and the plain file above stay for the whole table.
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
    // Counts recursively, so that a file created inside one of the link folders would be noticed
    // too.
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
  // The candidates are the plain name and the numbers 2 to 9999, 9999 names in all. With each of
  // them taken the search has nothing free to give and returns the plain name.
  for (int n = 2; n <= 9999; ++n) touch(dir_ / ("m." + std::to_string(n) + ".pelliwin-replay.json"));
  EXPECT_EQ(output_replay_path(dir_ / "m.vrf"), dir_ / "m.pelliwin-replay.json");

  // Frees only the last candidate, which shows that the search goes all the way to 9999 before it
  // falls back.
  fs::remove(dir_ / "m.9999.pelliwin-replay.json");
  EXPECT_EQ(output_replay_path(dir_ / "m.vrf"), dir_ / "m.9999.pelliwin-replay.json");
}

// ---- Document text -----------------------------------------------------------

ReplayDocument small_document() {
  // The values are picked for the forms they take in the expected JSON text, so a change here must
  // be matched there and in the summary test, which counts the same players, rounds and events.
  ReplayDocument document;
  document.id = "cn13-AB12cd";
  document.title = "国服 13.02 · 亚海悬城实战回放";
  document.map_id = "ascent";
  document.game_version = "++Ares-Core+release-china-13.02";
  // The quotes and the backslash in the name have to come out escaped, while the Chinese
  // characters stay as plain UTF-8.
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
  // Each frame lists time, x, y, alive, health and facing. An unset health or facing leaves its
  // key out, but a health of 0 is a value and is written. The numbers cover the forms of a double:
  // 0.0 keeps its fraction, 0.000005 becomes 5e-6 and -0.0 keeps its sign.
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
  // Its time, 20, lies before the kill's 300, yet it comes second in the list: the expected text
  // keeps the events in the order given and does not sort them.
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

  // Has no winner, so that key is missing from the text, whereas its tracks, events and equipment
  // are still written as empty lists.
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
  // Compares the text as a whole, so key order, number forms and the absence of white space are
  // all part of the format that is held fixed here.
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
  // Sets all the optional fields at once, more than one kind of event would use, so that the place
  // of each key relative to the others is pinned. `headshot` is set to false and must still
  // appear: being unset, not being false, leaves a key out.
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
  // Cuts the events list out of the text. The end is found at the bracket before "equipment", and
  // the + 1 below takes that bracket in.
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
  // The schema version and the source appear although the document sets neither: they come from
  // the writer.
  EXPECT_EQ(document_text(ReplayDocument{}),
            R"({"schemaVersion":1,"id":"","title":"","source":"pelliwin-json","mapId":"",)"
            R"("gameVersion":"","players":[],"rounds":[]})");
}

// ---- Summary -------------------------------------------------------------------

TEST(ConversionSummary, CountsEventsByExactType) {
  // The type must match in full and in case: "Kill" and "kill " with a trailing space are not
  // kills, and "spike" is not a plant. That leaves one kill in each round, 2 in all, and one
  // plant.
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
  // The path holds a byte that is not valid UTF-8; the summary must carry U+FFFD (EF BF BD) in its
  // place, since the path ends up in JSON text.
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
  // The prefix must survive: the function appends to the string it is given and does not replace
  // it.
  std::string text = "prefix:";
  serialize_conversion_summary(text, summary);
  EXPECT_EQ(text,
            R"(prefix:{"outputPath":"C:\\Users\\玩家\\Match.pelliwin-replay.json","players":10,)"
            R"("rounds":24,"frames":1234567,"kills":170,"plants":14,"abilities":512,)"
            R"("gameVersion":"++Ares-Core+release-china-13.02","mapId":"ascent"})");
}

// ---- Writing beside the replay ---------------------------------------------------

// File system calls that are real except where a test scripts a failure or
// another writer: writes fail with ENOSPC once `write_budget` bytes are
// written, the file system may lack unnamed files, a no-replace rename or
// hard links, `before_claim` runs before each rename or link (the steps that
// give a file its name), and `after_call` after every call.
struct ScriptedCalls {
  // Bytes that may still be written, reduced by each successful write; SIZE_MAX stands for no
  // limit.
  std::size_t write_budget = SIZE_MAX;
  bool no_unnamed_files = false;
  bool no_replace_unsupported = false;
  bool no_links = false;
  // Gets the destination path before the rename or link is tried or refused, so a test can take
  // the name at the last moment.
  std::function<void(const char* to)> before_claim;
  std::function<void()> after_call;
};
// Global because the table of calls holds plain functions, which cannot carry state of their own.
// A forked child works on its own copy, so hooks set there do not reach the parent.
ScriptedCalls scripted;

// Runs the scripted after_call hook once the call has returned, keeping errno.
template <typename T>
T after(T result) {
  // The hooks look at files and may change errno themselves, while the caller of a failed call
  // still has to read the error of that call.
  const int saved = errno;
  if (scripted.after_call) scripted.after_call();
  errno = saved;
  return result;
}

int scripted_open(const char* path, int flags, mode_t mode) {
  // O_TMPFILE shares bits with O_DIRECTORY on Linux, so the whole mask is compared; testing for
  // any common bit would also refuse a plain open of a folder.
  if (scripted.no_unnamed_files && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return after(-1);
  }
  return after(real_file_system_calls().open(path, flags, mode));
}

ssize_t scripted_write(int fd, const void* data, std::size_t size) {
  // Acts like a disk that fills up: first a short write, then the error. With a budget of 10, a
  // write of 600 bytes puts down 10 and returns 10; the budget is then 0, and the next write fails
  // with ENOSPC. A write that fits the budget exactly goes through whole.
  if (size > scripted.write_budget) {
    if (scripted.write_budget == 0) {
      errno = ENOSPC;
      return after<ssize_t>(-1);
    }
    size = scripted.write_budget;
  }
  const ssize_t written = real_file_system_calls().write(fd, data, size);
  if (written > 0) scripted.write_budget -= static_cast<std::size_t>(written);
  return after(written);
}

int scripted_close(int fd) { return after(real_file_system_calls().close(fd)); }
int scripted_fsync(int fd) { return after(real_file_system_calls().fsync(fd)); }

int scripted_rename(const char* from, const char* to, unsigned flags) {
  if (scripted.before_claim) scripted.before_claim(to);
  // Only a rename with flags is refused. A plain rename, which may replace its target, still goes
  // through, as on a file system that lacks just the no-replace form.
  if (scripted.no_replace_unsupported && flags != 0) {
    errno = EINVAL;
    return after(-1);
  }
  return after(real_file_system_calls().rename(from, to, flags));
}

int scripted_link(const char* from, const char* to, int flags) {
  if (scripted.before_claim) scripted.before_claim(to);
  if (scripted.no_links) {
    errno = EPERM;
    return after(-1);
  }
  return after(real_file_system_calls().link(from, to, flags));
}

int scripted_unlink(const char* path) { return after(real_file_system_calls().unlink(path)); }
int scripted_fstat(int fd, struct stat* out) { return after(real_file_system_calls().fstat(fd, out)); }
int scripted_lstat(const char* path, struct stat* out) { return after(real_file_system_calls().lstat(path, out)); }

// The functions are matched to the members by position, so their order here has to follow the
// declaration of FileSystemCalls.
const FileSystemCalls kScriptedCalls{scripted_open,   scripted_write,  scripted_close,
                                     scripted_fsync,  scripted_rename, scripted_link,
                                     scripted_unlink, scripted_fstat,  scripted_lstat};

// Adds a replay to write beside and a clean script. The base set-up has to run first, since the
// replay's path is built from dir_.
class ReplayDocumentWriteTest : public ReplayDocumentTest {
 protected:
  void SetUp() override {
    ReplayDocumentTest::SetUp();
    scripted = ScriptedCalls{};
    replay_ = dir_ / "m.vrf";
    touch(replay_);
  }
  void TearDown() override {
    // Some hooks refer to local variables of the test body, which are gone by now; they are
    // dropped before anything else can call them.
    scripted = ScriptedCalls{};
    ReplayDocumentTest::TearDown();
  }

  // Has the side effect of creating the "text" folder, so tests call it before they list the
  // folder or compare listings. It does not use the scripted calls, and no hook or budget touches
  // it.
  std::string expected_text() { return document_text(small_document()); }

  fs::path replay_;
};

TEST_F(ReplayDocumentWriteTest, MovesTheCompleteDocumentToTheFirstFreeName) {
  const std::string text = expected_text();
  std::ofstream(dir_ / "m.pelliwin-replay.json") << "earlier document";
  Result<fs::path> written = write_replay_document(replay_, small_document());
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, dir_ / "m.2.pelliwin-replay.json");
  EXPECT_EQ(read_file(*written), text);
  EXPECT_EQ(read_file(dir_ / "m.pelliwin-replay.json"), "earlier document");
  EXPECT_EQ(entries(), (std::vector<std::string>{"m.2.pelliwin-replay.json", "m.pelliwin-replay.json", "m.vrf",
                                                 "text"}));
}

// A name that is free when looked at but taken before the document moves in
// (another conversion, or a dangling link, which the name rule counts as
// free) is never replaced: the document moves on to the next candidate.
TEST_F(ReplayDocumentWriteTest, NameTakenInTheMeantimeMovesOnToTheNextCandidate) {
  const std::string text = expected_text();
  enum Taker { kOtherWriter, kDanglingLink };
  // The two flags select how the document gets its name: with neither, from an unnamed file; with
  // the first, by a no-replace rename of a named temporary file; with both, by a hard link. Each
  // way has to refuse a name that is already there.
  struct Case {
    const char* name;
    Taker taker;
    bool no_unnamed_files;
    bool no_replace_unsupported;
  } cases[] = {
      {"another writer", kOtherWriter, false, false},
      {"dangling link", kDanglingLink, false, false},
      {"another writer, named temporary file", kOtherWriter, true, false},
      {"dangling link, named temporary file", kDanglingLink, true, false},
      {"another writer, no atomic no-replace rename", kOtherWriter, true, true},
      {"dangling link, no atomic no-replace rename", kDanglingLink, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path first = dir_ / "m.pelliwin-replay.json";
    scripted.no_unnamed_files = c.no_unnamed_files;
    scripted.no_replace_unsupported = c.no_replace_unsupported;
    if (c.taker == kDanglingLink) {
      // Can be made in advance, because the name rule reports a dangling link as free. A real file
      // has to appear later, in the hook, or the rule would pass over the name before the claim is
      // tried.
      fs::create_symlink(dir_ / "nowhere", first);
    } else {
      scripted.before_claim = [first](const char* to) {
        // Writes only when the first name is being claimed and is still missing, so the claim of
        // "m.2" does not set it off and the other document is written just once.
        if (fs::path(to) == first && !fs::exists(first)) std::ofstream(first) << "the other document";
      };
    }
    Result<fs::path> written = write_replay_document(replay_, small_document(), kScriptedCalls);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, dir_ / "m.2.pelliwin-replay.json");
    EXPECT_EQ(read_file(*written), text);
    if (c.taker == kDanglingLink) {
      EXPECT_TRUE(fs::is_symlink(first));
    } else {
      EXPECT_EQ(read_file(first), "the other document");
    }
    // The listing also shows that nothing was written through the link, as "nowhere" is not in it,
    // and that no temporary file is left.
    EXPECT_EQ(entries(), (std::vector<std::string>{"m.2.pelliwin-replay.json", "m.pelliwin-replay.json", "m.vrf",
                                                   "text"}));
    fs::remove(first);
    fs::remove(*written);
    scripted = ScriptedCalls{};
  }
}

// Only when every name is taken do the rules overwrite: the first name then
// changes from the old document to the new one in one step.
TEST_F(ReplayDocumentWriteTest, EveryNameTakenReplacesTheFirstInOneStep) {
  const std::string text = expected_text();
  // Much longer than the new document, so an overwrite in place that left the old tail behind
  // would show in the comparison.
  std::ofstream(dir_ / "m.pelliwin-replay.json") << std::string(100000, 'x');
  for (int n = 2; n <= 9999; ++n) touch(dir_ / ("m." + std::to_string(n) + ".pelliwin-replay.json"));
  Result<fs::path> written = write_replay_document(replay_, small_document());
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, dir_ / "m.pelliwin-replay.json");
  EXPECT_EQ(read_file(*written), text);
  EXPECT_EQ(read_file(dir_ / "m.9999.pelliwin-replay.json"), "x");
  EXPECT_EQ(entries().size(), 9999u + 2u);  // the candidates, the replay and "text"
}

// Conversions of one replay at once each get a name of their own and a whole
// document under it.
TEST_F(ReplayDocumentWriteTest, WritersAtOnceEachGetTheirOwnName) {
  constexpr int kWriters = 8;
  std::vector<ReplayDocument> documents(kWriters, small_document());
  std::vector<std::string> texts;
  for (int i = 0; i < kWriters; ++i) {
    // The differing ids make the texts differ, so a document that landed under another writer's
    // name would be found out.
    documents[i].id = "cn13-writer" + std::to_string(i);
    // The extra frames lengthen each write, which gives the threads time to overlap.
    for (int frame = 0; frame < 20000; ++frame) {
      documents[i].rounds[0].tracks[0].frames.push_back({frame, 0.25, 0.75, true, std::nullopt, 1.5});
    }
    // Taken one after the other before any thread starts, because document_text empties and reuses
    // a single folder.
    texts.push_back(document_text(documents[i]));
  }
  // Preset to an error, so a slot that no thread filled fails the test. Each thread writes only
  // its own slot, and the slots are read after the joins, so no lock is needed.
  std::vector<Result<fs::path>> results(kWriters, make_error("not run"));
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] { results[i] = write_replay_document(replay_, documents[i]); });
  }
  for (std::thread& writer : writers) writer.join();
  std::set<fs::path> names;
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error();
    names.insert(*results[i]);
    EXPECT_EQ(read_file(*results[i]), texts[i]);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters));
  EXPECT_EQ(entries().size(), kWriters + 2u);
}

// The small document with `frame_count` frames more: 2000 take several
// writes of the writer's buffer.
ReplayDocument large_document(int frame_count = 2000) {
  ReplayDocument document = small_document();
  std::vector<TrackFrame>& frames = document.rounds[0].tracks[0].frames;
  // One such frame takes 73 to 76 bytes of JSON depending on the digits of its time, so 400 frames
  // come to about 30,000 bytes and 2000 to about 150,000.
  for (int i = 0; i < frame_count; ++i) frames.push_back({i, 0.123456, 0.654321, true, std::nullopt, 12.5});
  return document;
}

// On a file system without unnamed files and without a rename that refuses
// to replace, the final name is claimed with a hard link of the complete
// file: after every system call of the write (where a kill could stop it),
// the name holds nothing or the whole document, never an empty or partial
// one, and the temporary name is gone at the end.
TEST_F(ReplayDocumentWriteTest, NoReplaceRenameMissingNeverShowsAnIncompleteDocument) {
  const std::string text = expected_text();
  const fs::path first = dir_ / "m.pelliwin-replay.json";
  scripted.no_unnamed_files = true;
  scripted.no_replace_unsupported = true;
  int calls = 0;
  int incomplete = 0;
  bool shown = false;
  scripted.after_call = [&] {
    ++calls;
    // Before the name exists there is nothing to compare. From the first call after which it does,
    // each look must find the full text.
    if (!fs::exists(first)) return;
    shown = true;
    if (read_file(first) != text) ++incomplete;
  };
  Result<fs::path> written = write_replay_document(replay_, small_document(), kScriptedCalls);
  scripted.after_call = nullptr;
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, first);
  EXPECT_GT(calls, 3);
  // Without this the count of 0 below would also hold if the hook had never seen the name at all.
  EXPECT_TRUE(shown);
  EXPECT_EQ(incomplete, 0);
  EXPECT_EQ(read_file(first), text);
  EXPECT_EQ(entries(), (std::vector<std::string>{"m.pelliwin-replay.json", "m.vrf", "text"}));
}

// A process killed while it writes the document leaves no file beside the
// replay: the file has no name until it is complete.
TEST_F(ReplayDocumentWriteTest, KilledWriteLeavesNoFile) {
  {
    // An empty path after creation means that the file has no name. Where the file system cannot
    // do that, a kill would leave the named temporary file behind, so the test does not apply. The
    // block ends the probe before the folder is listed.
    FileWriter probe;
    ASSERT_TRUE(probe.create_temporary(dir_, ".probe-").ok());
    if (!probe.path().empty()) GTEST_SKIP() << "the test folder's file system has no unnamed files";
  }
  const std::vector<std::string> before = entries();
  // `writing` carries one byte from the child to the parent; nothing is ever sent through `never`,
  // so a read from it keeps the child waiting.
  int writing[2];
  int never[2];
  ASSERT_EQ(pipe(writing), 0);
  ASSERT_EQ(pipe(never), 0);
  const ReplayDocument document = large_document();
  pid_t child = fork();
  if (child == 0) {
    // Tells the parent once the first bytes are written, then waits for a
    // word that never comes, until the kill.
    int calls = 0;
    scripted.after_call = [&] {
      if (++calls < 2) return;  // the create; then the first write
      char byte = 'w';
      if (write(writing[1], &byte, 1) != 1) _exit(1);
      while (read(never[0], &byte, 1) != 0) {
      }
      _exit(1);
    };
    // Reaching the naming step would mean that the hook above did not hold the write; the child
    // then ends without its byte, and the parent's read fails the test.
    scripted.before_claim = [](const char*) { _exit(2); };
    (void)write_replay_document(replay_, document, kScriptedCalls);
    // _exit ends the child without running destructors or the fixture's TearDown, which would
    // delete the folder that the parent is still looking at.
    _exit(3);
  }
  // With the parent's copy of the write end closed, the read below returns 0 if the child dies
  // early, where it would otherwise wait for ever.
  close(writing[1]);
  close(never[0]);
  char byte = 0;
  ASSERT_EQ(read(writing[0], &byte, 1), 1);  // the child is writing
  EXPECT_EQ(entries(), before);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(writing[0]);
  close(never[1]);
  // Makes sure that the kill ended the child in the middle of its write and not one of its own
  // exits.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(entries(), before);
}

// A process killed between any two system calls of the write (the child
// ends itself after the n-th call, for every n) leaves under the document's
// name either nothing or the complete document, and beside it at most one
// temporary file; the write that runs to its end leaves only the document.
// Only on a file system with neither a no-replace rename nor links may the
// name show an empty file instead: the claim, and then only beside the
// complete document in its temporary file.
TEST_F(ReplayDocumentWriteTest, KilledBetweenAnyTwoCallsLeavesNoPartOfTheDocumentUnderItsName) {
  const ReplayDocument document = large_document(400);
  const std::string text = document_text(document);
  ASSERT_GT(text.size(), 2 * FileWriter::kBufferSize);  // stops between writes too
  const fs::path first = dir_ / "m.pelliwin-replay.json";
  // Listed after document_text has made its folder, so "text" is among the names expected after
  // each stop.
  const std::vector<std::string> before = entries();
  struct Case {
    const char* name;
    bool no_unnamed_files;
    bool no_replace_unsupported;
    bool no_links;
  } cases[] = {
      {"unnamed files", false, false, false},
      {"no-replace rename", true, false, false},
      {"links", true, true, false},
      {"none of them: an empty claim", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int stops = 0;
    // Repeats the write with the stop one call later each time, until the write ends before its
    // stop is reached. If it made 9 calls, the children for stops 1 to 9 would end in the hook and
    // the tenth would run to its end.
    for (bool finished = false; !finished;) {
      ASSERT_LT(stops, 1000) << "the write never ends";
      ++stops;
      SCOPED_TRACE("ended after call " + std::to_string(stops));
      scripted = ScriptedCalls{};
      scripted.no_unnamed_files = c.no_unnamed_files;
      scripted.no_replace_unsupported = c.no_replace_unsupported;
      scripted.no_links = c.no_links;
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int calls = 0;
        scripted.after_call = [&calls, stops] {
          if (++calls == stops) _exit(0);
        };
        Result<fs::path> written = write_replay_document(replay_, document, kScriptedCalls);
        // Status 0 is kept for the hook's exit; 3 means that the write finished under the first
        // name, and 4 that it failed or chose another name.
        _exit(written.ok() && *written == first ? 3 : 4);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 4) << "the write failed";
      finished = WEXITSTATUS(status) == 3;

      std::vector<fs::path> temporary;
      std::vector<std::string> others;
      for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        // Sorts the names into temporary files, the document's own name, which is examined by
        // itself below, and all others, which must be the same as before the write.
        if (name.starts_with(".pelliwin-replay-") && name.ends_with(".tmp")) {
          temporary.push_back(entry.path());
        } else if (name != first.filename().string()) {
          others.push_back(name);
        }
      }
      std::sort(others.begin(), others.end());
      EXPECT_EQ(others, before);
      EXPECT_LE(temporary.size(), 1u);
      // Looks at the name itself without following a link, so whatever stands there is seen and
      // has to be a regular file.
      if (fs::exists(fs::symlink_status(first))) {
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(first)));
        const std::string shown = read_file(first);
        // An empty file is accepted only in the case without links, and only while the temporary
        // file still holds the whole text, so that the document can be recovered from it. In the
        // other cases an empty file fails the comparison.
        if (shown.empty() && c.no_links) {
          ASSERT_EQ(temporary.size(), 1u) << "an empty claim without the document beside it";
          EXPECT_EQ(read_file(temporary[0]), text);
        } else {
          EXPECT_EQ(shown, text);
        }
      }
      if (finished) {
        EXPECT_EQ(read_file(first), text);
        EXPECT_TRUE(temporary.empty());
      }
      // Clears what this child left, so that the next one finds the first name free again.
      // Removing a name that does not exist is not an error.
      fs::remove(first);
      for (const fs::path& path : temporary) fs::remove(path);
    }
    // The create, some writes, the sync and the naming: every one a stop.
    EXPECT_GT(stops, 5);
  }
  scripted = ScriptedCalls{};
}

// A failed write removes its temporary file and leaves every existing file
// as it was: here the earlier document under the first name, and the first
// name itself when every name is taken.
TEST_F(ReplayDocumentWriteTest, FailedWriteLeavesEveryFileAsItWas) {
  // The budgets stop the write at different points. The small document stays in the buffer until
  // the final flush, which puts down 10 bytes and then fails; the second case fails 5 bytes into
  // the fourth buffer; with 0, the very first write fails.
  struct Case {
    const char* name;
    ReplayDocument document;
    std::size_t write_budget;
    bool every_name_taken;
  } cases[] = {
      {"disk full at the final flush", small_document(), 10, false},
      {"disk full while writing", large_document(), 3 * FileWriter::kBufferSize + 5, false},
      {"disk full at once, every name taken", large_document(), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ / "m.pelliwin-replay.json") << "earlier document";
    if (c.every_name_taken) {
      for (int n = 2; n <= 9999; ++n) touch(dir_ / ("m." + std::to_string(n) + ".pelliwin-replay.json"));
    }
    const std::vector<std::string> before = entries();
    scripted.write_budget = c.write_budget;
    Result<fs::path> written = write_replay_document(replay_, c.document, kScriptedCalls);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "无法写入回放 JSON：" + system_error_text(ENOSPC));
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(read_file(dir_ / "m.pelliwin-replay.json"), "earlier document");
    // Remakes the whole folder rather than removing single files, since the last case adds
    // thousands of names; the replay has to be put back for the next case.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    touch(replay_);
  }
}

TEST_F(ReplayDocumentWriteTest, CreateAndMoveFailuresNameTheSystemError) {
  // The temporary file goes into the replay's folder, so a missing folder already fails the
  // creation, with ENOENT.
  Result<fs::path> no_folder = write_replay_document(dir_ / "missing" / "m.vrf", small_document());
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "无法创建回放 JSON：" + system_error_text(ENOENT));

  // Every name taken, the first by a folder, which a file cannot replace.
  fs::create_directory(dir_ / "m.pelliwin-replay.json");
  for (int n = 2; n <= 9999; ++n) touch(dir_ / ("m." + std::to_string(n) + ".pelliwin-replay.json"));
  const std::vector<std::string> before = entries();
  Result<fs::path> folder_in_place = write_replay_document(replay_, small_document());
  ASSERT_FALSE(folder_in_place.ok());
  // The failed move carries the text for creating, not the one for writing: the bytes were
  // written, but the file could not get its name. The listing below shows that its temporary file
  // was removed.
  EXPECT_EQ(folder_in_place.error(), "无法创建回放 JSON：" + system_error_text(EISDIR));
  EXPECT_EQ(entries(), before);
}

// Runs the write in a child process whose file size limit is `limit` bytes,
// with SIGXFSZ ignored as the program does, so that the write fails with
// EFBIG; returns the error text.
std::string write_with_size_limit(const fs::path& replay, const ReplayDocument& document, rlim_t limit) {
  // The limit holds for a whole process, and a lowered hard limit cannot in general be raised
  // again, so it is set in a child only. "pipe failed" and "child failed" are texts of this helper
  // and cannot be mistaken for the expected error.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // By default this signal ends the process when a write passes the limit; ignored, it lets the
    // write return EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    rlimit size_limit{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    Result<fs::path> written = write_replay_document(replay, document);
    std::string text = written.ok() ? "ok" : written.error();
    ssize_t sent = write(pipe_fds[1], text.data(), text.size());
    _exit(sent == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // The read loop ends only when all write ends are closed, so the parent has to give up its own
  // copy.
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  ssize_t received;
  while ((received = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, received);
  close(pipe_fds[0]);
  int status = 0;
  // Waits only after reading to the end, so the child cannot be held up by a full pipe while the
  // parent waits for it.
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

TEST_F(ReplayDocumentWriteTest, FileSizeLimitIsAWriteErrorAndLeavesNothing) {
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
    // Makes sure that the limit really cuts the document short. It is measured in the parent,
    // where no limit applies, and before the listing, because it creates the "text" folder.
    ASSERT_GT(document_text(c.document).size(), c.limit);
    const std::vector<std::string> before = entries();
    EXPECT_EQ(write_with_size_limit(replay_, c.document, c.limit),
              "无法写入回放 JSON：" + system_error_text(EFBIG));
    EXPECT_EQ(entries(), before);
  }
}

}  // namespace
}  // namespace korvane
