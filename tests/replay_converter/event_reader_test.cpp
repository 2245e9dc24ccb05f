/*
 * Exercises read_event_model end to end: JSON event lines are assembled as text, written to a
 * scratch directory and read back, and the resulting EventModel or error text is compared with
 * what the rules should give. Most cases start from base_stream, a small match that reads without
 * error, and change a line or two, so a difference in the outcome comes from that edit. Tables of
 * Variation go through run_variations, which builds a new stream and directory per row;
 * read_stream does the writing and reading. Line order matters throughout, because links, item
 * lookups and the map choice depend on what came earlier in the file. Error texts are compared
 * exactly, apart from the parser's or reader's own description at the end.
 */
#include "replay_converter/event_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "replay_converter/map_calibration.h"
#include "replay_converter/scratch_dir.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

using korvane::testing::ScratchDir;

// Default manifest build for read_stream, equal to the build in the session line of base_stream.
// Streams that carry no replay_build of their own have only this one.
constexpr std::string_view kBuild = "++Ares-Core+release-china-13.02";

// std::to_string writes six decimals, so 7000.5 becomes 7000.500000 and parses back to the same
// double. A test value with more than six decimals would be rounded here and an exact comparison
// would then fail.
std::string num(double v) {
  std::string text = std::to_string(v);
  return text;
}

// The code name is wrapped as Default__<code>_PC_C, the form from which the reader recognises a
// player character. Nothing is escaped, so the code must be plain text.
std::string agent_line(std::int64_t time, std::string_view code, std::uint64_t actor, double x, double y) {
  return R"({"type":"actor_spawned","time_ms":)" + std::to_string(time) + R"(,"archetype_path":"Default__)" +
         std::string(code) + R"(_PC_C","actor_net_guid":)" + std::to_string(actor) + R"(,"location":{"x":)" +
         num(x) + R"(,"y":)" + num(y) + R"(,"z":90}})";
}

// The rest argument is pasted in directly after the class name's closing quote, so it must be
// empty or begin with a comma. That lets a test leave out the actor or the location, or give
// either a wrong type.
std::string spawn_line(std::int64_t time, std::string_view class_name, std::string_view rest) {
  return R"({"type":"actor_spawned","time_ms":)" + std::to_string(time) + R"(,"archetype_path":")" +
         std::string(class_name) + "\"" + std::string(rest) + "}";
}

// Here rest lands between the time and the payload and again needs its own leading comma; it
// usually carries actor_net_guid. The payload is raw JSON, not a string to be quoted.
std::string export_line(std::int64_t time, std::string_view payload, std::string_view rest = "") {
  return R"({"type":"export_group_received","time_ms":)" + std::to_string(time) + std::string(rest) +
         R"(,"payload":)" + std::string(payload) + "}";
}

// The payload is pasted in unparsed, which lets a test send JSON that a serializer would not
// write, such as the same key twice.
std::string rpc_line(std::int64_t time, std::string_view function, std::string_view payload) {
  return R"({"type":"rpc_received","time_ms":)" + std::to_string(time) + R"(,"function_name":")" +
         std::string(function) + R"(","payload":)" + std::string(payload) + "}";
}

// The position in this array fixes the actor: entry i spawns as actor 100 + i. Assertions rely on
// that, for example actor 100 being jett and actor 109 being reyna, so reordering the names breaks
// them.
const char* kCodes[] = {"Wushu", "Nox", "Hunter", "Phoenix", "Smonk", "Gumshoe", "Thorne", "Breach", "Sarge", "Vampire"};

// A small valid match on Ascent: ten agents (actors 100..109, player states
// 900..909), two rounds from the clock with results at 100000 and 200000, no
// EndRound call, and the match completed at 210000.
std::vector<std::string> base_stream() {
  // Tests edit this stream by index, so the layout is part of the contract: index 0 is the
  // session, 1 to 10 the agents, 11 to 20 the player state links and 21 the map. That makes l[3]
  // the Hunter spawn of actor 102.
  std::vector<std::string> lines;
  lines.push_back(R"({"type":"session","replay_build":"++Ares-Core+release-china-13.02"})");
  for (int i = 0; i < 10; ++i) lines.push_back(agent_line(1000, kCodes[i], 100 + i, i * 100.0, -i * 50.0));
  for (int i = 0; i < 10; ++i) {
    // The links follow the spawns because a link to an actor not yet seen as a player is dropped.
    lines.push_back(export_line(2000, R"({"PlayerState":)" + std::to_string(900 + i) + "}",
                                R"(,"actor_net_guid":)" + std::to_string(100 + i)));
  }
  lines.push_back(export_line(3000, R"({"World":{"Path":"/Game/Maps/Ascent/Ascent"}})"));
  lines.push_back(export_line(40000, R"({"DisplayRemainingTime":100})"));
  lines.push_back(export_line(
      100000, R"({"RoundResults":[{"RoundNumber":0,"WinningTeam":"Red","RoundResult":"eliminated"}]})"));
  // Written as 100.0 where the first clock line has 100. Both must count as the start of a round,
  // giving starts at 40000 and 140000.
  lines.push_back(export_line(140000, R"({"DisplayRemainingTime":100.0})"));
  // The list is cumulative: this line repeats round 0 and adds round 1. The repeat must neither
  // add a third result nor move the first one from 100000 to 200000.
  lines.push_back(export_line(200000, R"({"RoundResults":[{"RoundNumber":0,"WinningTeam":"Red","RoundResult":"eliminated"},)"
                                      R"({"RoundNumber":1,"WinningTeam":"Blue","RoundResult":"defuse"}]})"));
  lines.push_back(export_line(210000, R"({"MatchState":"/Script/Game.MatchState:WaitingPostMatch","CompletionState":1})"));
  return lines;
}

// The last line gets a newline as well, so the text ends with a line end and not in the middle of
// a line.
std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Index of the line that names the map in the base stream.
std::size_t map_line_index(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("/Game/Maps/") != std::string::npos) return i;
  }
  // ADD_FAILURE is used because the ASSERT macros need a function that returns void. It records
  // the failure and carries on, so the caller continues with index 0.
  ADD_FAILURE() << "no map line";
  return 0;
}

const MapCalibration& ascent() {
  const MapCalibration* map = find_calibration("ascent");
  EXPECT_NE(map, nullptr);
  return *map;
}

// Keeps the directory, the paths and the outcome of one reading together, since expected error
// texts are built from the paths afterwards. The result is optional because there is none until
// read_stream has run.
struct Read {
  ScratchDir dir;
  std::filesystem::path events;
  std::filesystem::path replay;
  std::optional<Result<EventModel>> result;
};

void read_stream(Read& read, const std::string& events_text, const std::optional<std::string>& replay,
                 std::string_view manifest_build = kBuild) {
  read.events = read.dir.write("events.ndjson", events_text);
  // Without replay bytes the path is still passed on, but no file is written there. An empty
  // string is a different case: the file then exists and has no content.
  read.replay = replay ? read.dir.write("match.vrf", *replay) : read.dir.path() / "match.vrf";
  read.result.emplace(read_event_model(read.events, read.replay, manifest_build));
}

// The segment is whatever follows the last slash, dot or colon, whichever of them comes latest:
// a.b/c:d gives d. A separator at the very end leaves an empty segment, which is why a function
// name with a trailing dot matches no known call.
TEST(LastPathSegment, Separators) {
  struct Case {
    std::string_view text;
    std::string_view segment;
  } cases[] = {
      {"MulticastEndRound", "MulticastEndRound"},
      {"/Script/Game.Controller:MulticastEndRound", "MulticastEndRound"},
      {"a/b.c", "c"},
      {"a.b/c:d", "d"},
      {"MulticastEndRound.", ""},
      {"x:", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(last_path_segment(c.text), c.segment);
  }
}

// A whole stream: twelve agent spawns for ten characters, items, a kill, a
// revive, armor, an ability, a plant and a detonation, some of them before
// the line that names the map.
TEST(ReadEventModel, WholeStream) {
  std::vector<std::string> lines = base_stream();
  // A PlayerState link before the character's own spawn links nothing.
  lines.insert(lines.begin() + 1, export_line(500, R"({"PlayerState":950})", R"(,"actor_net_guid":100)"));
  // Looked up after the insertion above, which moved the map line from index 21 to 22. An index
  // taken earlier would put the next block one line too early.
  std::size_t map_at = map_line_index(lines);
  // Times in the file need not rise: these lines go up to 37000 yet stand before the map line of
  // 3000. The reader has to keep their world positions until the map is known.
  std::vector<std::string> before_map = {
      agent_line(1500, "Wushu", 100, 7000.5, -1200),  // the same actor again: later position kept
      agent_line(1500, "Mystery", 120, 1, 2),         // code name not in the table
      R"({"type":"actor_spawned","time_ms":1500,"archetype_path":"Default__Wraith_PC_C","actor_net_guid":121,"location":{"x":5}})",
      spawn_line(35000, "Default__HeavyArmorItem_C", R"(,"location":{"x":1000,"y":-2000})"),
      spawn_line(36000, "Default__AssaultRifle_AK_C", R"(,"actor_net_guid":500)"),
      spawn_line(37000, "Default__GameObject_Hunter_4_ExplosiveBolt_Explosion_C",
                 R"(,"actor_net_guid":501,"location":{"x":-500,"y":300})"),
  };
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(map_at), before_map.begin(), before_map.end());
  lines.push_back(spawn_line(90000, "Default__BombDetonationActor_TwoStage_C", R"(,"location":{"x":3000,"y":-100})"));
  lines.push_back(spawn_line(160000, "Default__TimedBomb_C", R"(,"location":{"x":2000,"y":1000})"));
  // Net id 500 is the rifle spawned above and 100 and 101 are agents, so this call fills in each
  // optional part of a kill candidate: killer, item, headshot, wallbang and kill count.
  lines.push_back(rpc_line(150000, "/Script/Game.Pawn:MulticastNotifyDamage_Kill",
                           R"({"DamageKilledTarget":true,"Character":101,"EventInstigatorPawn":100,)"
                           R"("EquippableUsed":{"NetGuid":500},"RegionalDamage":"regional_damage__headshot",)"
                           R"("IsWallPenetration":true,"KillsForKiller":2})"));
  // The bare function prefix with a minimal payload. Only DamageCauser points to an item, the bolt
  // with actor 501, and no killer is given.
  lines.push_back(rpc_line(151000, "MulticastNotifyDamage_", R"({"DamageKilledTarget":true,"Character":102,"DamageCauser":501})"));
  lines.push_back(rpc_line(155000, "/Script/Game.Controller:MulticastReceivePlayerResurrectEvent",
                           R"({"ResurrectedPlayer":901})"));

  Read read;
  // The manifest names a build that differs from the session line. The reading still succeeds and
  // reports kBuild, so the build in the stream takes precedence over the manifest.
  read_stream(read, join(lines), std::nullopt, "some other build");
  ASSERT_TRUE(read.result->ok()) << read.result->error();
  const EventModel& model = read.result->value();
  const MapCalibration& map = ascent();

  EXPECT_EQ(model.map_id, "ascent");
  EXPECT_EQ(model.replay_build, kBuild);
  EXPECT_EQ(model.largest_time, 210000);

  ASSERT_EQ(model.players.size(), 10u);
  const PlayerSeed& jett = model.players.at(100);
  EXPECT_EQ(jett.agent_id, "jett");
  EXPECT_EQ(jett.net_id, 100u);
  EXPECT_EQ(jett.x, 7000.5);  // world units, the later spawn
  EXPECT_EQ(jett.y, -1200);
  EXPECT_EQ(model.players.at(109).agent_id, "reyna");
  EXPECT_EQ(model.players.at(109).x, 900);
  EXPECT_EQ(model.players.at(109).y, -450);
  // Actor 120 has an unknown code name and actor 121 a location without y. Both are passed over
  // without an error, and neither counts towards the ten players.
  EXPECT_FALSE(model.players.contains(120));
  EXPECT_FALSE(model.players.contains(121));

  EXPECT_EQ(model.player_states.size(), 10u);
  EXPECT_EQ(model.player_states.at(903), 103u);
  EXPECT_FALSE(model.player_states.contains(950));

  EXPECT_EQ(model.round_starts, (std::vector<std::int64_t>{40000, 140000}));
  ASSERT_EQ(model.round_results.size(), 2u);
  // Round numbers in the stream start at 0 and in the model at 1.
  EXPECT_EQ(model.round_results[0].number, 1u);
  EXPECT_EQ(model.round_results[0].winner, "Red");
  EXPECT_EQ(model.round_results[0].time, 100000);
  EXPECT_EQ(model.round_results[1].number, 2u);
  EXPECT_EQ(model.round_results[1].result, "defuse");
  // No EndRound call is in the stream, so the end is derived as one millisecond before the next
  // round starts: 140000 - 1 = 139999. Two rounds give one such time, as nothing starts after the
  // last.
  EXPECT_EQ(model.end_round_times, (std::vector<std::int64_t>{139999}));
  EXPECT_EQ(model.match_end, 210000);
  EXPECT_EQ(model.completion_state, 1);

  ASSERT_EQ(model.armor_spawns.size(), 1u);
  // Expected points go through the same conversion as the reader's, so they can be compared with
  // exact equality. The two EXPECT_NEAR checks below then tie that conversion to fixed numbers;
  // without them an error shared by both sides would go unnoticed.
  MapPoint armor = world_to_map_point(1000, -2000, map);
  EXPECT_EQ(model.armor_spawns[0].kind, "heavy");
  EXPECT_EQ(model.armor_spawns[0].time, 35000);
  EXPECT_EQ(model.armor_spawns[0].x, armor.x);
  EXPECT_EQ(model.armor_spawns[0].y, armor.y);
  EXPECT_NEAR(armor.x, 0.673895, 1e-9);  // the calibration's own example point
  EXPECT_NEAR(armor.y, 0.503242, 1e-9);

  ASSERT_EQ(model.ability_uses.size(), 1u);
  MapPoint bolt = world_to_map_point(-500, 300, map);
  const AbilityUse& use = model.ability_uses[0];
  EXPECT_EQ(use.agent_id, "sova");
  EXPECT_EQ(use.ability_id, "sova-ability1");
  EXPECT_EQ(use.label, "雷击箭");
  EXPECT_EQ(use.duration_ms, 900);
  EXPECT_EQ(use.time, 37000);
  EXPECT_EQ(use.x, bolt.x);
  EXPECT_EQ(use.y, bolt.y);

  // Weapons and damaging abilities share one map keyed by actor, so a damage call can resolve
  // either kind with the same lookup.
  ASSERT_EQ(model.killing_items.size(), 2u);
  EXPECT_EQ(model.killing_items.at(500).weapon_id, "vandal");
  EXPECT_EQ(model.killing_items.at(501).ability_id, "sova-ability1");

  // Candidates keep the order of the damage calls in the file, the rifle kill first.
  ASSERT_EQ(model.kill_candidates.size(), 2u);
  const KillCandidate& kill = model.kill_candidates[0];
  EXPECT_EQ(kill.time, 150000);
  EXPECT_EQ(kill.victim, 101u);
  EXPECT_EQ(kill.killer, 100u);
  ASSERT_TRUE(kill.item.has_value());
  EXPECT_EQ(kill.item->weapon_id, "vandal");
  EXPECT_EQ(kill.item->name, "狂徒");
  EXPECT_FALSE(kill.item->ability_id.has_value());
  EXPECT_TRUE(kill.headshot);
  EXPECT_TRUE(kill.wallbang);
  EXPECT_EQ(kill.multi_kill_count, 2);
  const KillCandidate& bolt_kill = model.kill_candidates[1];
  ASSERT_TRUE(bolt_kill.item.has_value());
  EXPECT_EQ(bolt_kill.item->name, "雷击箭");
  EXPECT_FALSE(bolt_kill.killer.has_value());
  EXPECT_FALSE(bolt_kill.headshot);
  EXPECT_FALSE(bolt_kill.wallbang);

  ASSERT_EQ(model.revives.size(), 1u);
  EXPECT_EQ(model.revives[0].time, 155000);
  EXPECT_EQ(model.revives[0].player_state, 901u);

  MapPoint plant = world_to_map_point(2000, 1000, map);
  ASSERT_EQ(model.plants.size(), 1u);
  EXPECT_EQ(model.plants[0].time, 160000);
  EXPECT_EQ(model.plants[0].x, plant.x);
  EXPECT_EQ(model.plants[0].y, plant.y);

  // The exact detonation first, then the defuse derived from round 2 at the plant.
  MapPoint detonation = world_to_map_point(3000, -100, map);
  // Round 1 ended by elimination and adds no derived outcome. The defuse has no spawn of its own,
  // so its time is that of the round result, 200000, and its point is that of the plant at 160000.
  ASSERT_EQ(model.spike_outcomes.size(), 2u);
  EXPECT_EQ(model.spike_outcomes[0].label, "detonated");
  EXPECT_TRUE(model.spike_outcomes[0].exact);
  EXPECT_EQ(model.spike_outcomes[0].time, 90000);
  EXPECT_EQ(model.spike_outcomes[0].x, detonation.x);
  EXPECT_EQ(model.spike_outcomes[0].y, detonation.y);
  EXPECT_EQ(model.spike_outcomes[1].label, "defused");
  EXPECT_FALSE(model.spike_outcomes[1].exact);
  EXPECT_EQ(model.spike_outcomes[1].time, 200000);
  EXPECT_EQ(model.spike_outcomes[1].x, plant.x);
  EXPECT_EQ(model.spike_outcomes[1].y, plant.y);
}

// One edit of the base stream and what the reading then gives.
struct Variation {
  const char* name;
  // Changes the lines of a fresh base stream in place, before they are joined and written.
  std::function<void(std::vector<std::string>&)> edit;
  std::string error;  // exact text, "{events}" and "{replay}" standing for the paths; empty for success
  // Does nothing by default, so a row that only expects success or an error can leave it out. Rows
  // are filled in by position, so a row that sets replay or error_is_prefix must still pass a
  // check, even an empty one.
  std::function<void(const EventModel&)> check = [](const EventModel&) {};
  std::optional<std::string> replay = std::nullopt;  // the .vrf file's bytes, none for no file
  bool error_is_prefix = false;  // the error ends in a reader's own description
};

void append(std::vector<std::string>& lines, std::initializer_list<std::string> extra) {
  lines.insert(lines.end(), extra.begin(), extra.end());
}

// The time is pasted in as a raw literal so that it can be a fraction, a quoted text or a number
// too large for std::int64_t. Player state 9 is linked to nobody, and the revive is recorded all
// the same.
std::string resurrect_at(std::string_view time_literal) {
  return R"({"type":"rpc_received","function_name":"MulticastReceivePlayerResurrectEvent","time_ms":)" +
         std::string(time_literal) + R"(,"payload":{"ResurrectedPlayer":9}})";
}

// A failed ASSERT in this function returns from it and skips the remaining rows. One inside a
// check leaves only that lambda, and the loop goes on. SCOPED_TRACE adds the row's name to
// failures in both places.
void run_variations(const std::vector<Variation>& variations) {
  for (const Variation& v : variations) {
    SCOPED_TRACE(v.name);
    std::vector<std::string> lines = base_stream();
    v.edit(lines);
    Read read;
    read_stream(read, join(lines), v.replay);
    const Result<EventModel>& result = *read.result;
    if (v.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      v.check(result.value());
      continue;
    }
    ASSERT_FALSE(result.ok());
    std::string expected = v.error;
    // Each placeholder is eight characters long, and only its first occurrence is replaced, so an
    // expected text can name each path once.
    if (auto at = expected.find("{events}"); at != std::string::npos) expected.replace(at, 8, path_text(read.events));
    if (auto at = expected.find("{replay}"); at != std::string::npos) expected.replace(at, 8, path_text(read.replay));
    if (v.error_is_prefix) {
      EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
      // A prefix match alone would pass when the description is missing, so some text must follow
      // the prefix.
      EXPECT_GT(result.error().size(), expected.size());
    } else {
      EXPECT_EQ(result.error(), expected);
    }
  }
}

TEST(ReadEventModel, LineTimesAndBuild) {
  // Builds a check for exactly one revive at the given time. The count matters: a line with an
  // unusable time must still be handled, not dropped.
  auto revive_time = [](std::int64_t expected) {
    return [expected](const EventModel& m) {
      ASSERT_EQ(m.revives.size(), 1u);
      EXPECT_EQ(m.revives[0].time, expected);
    };
  };
  // A time counts only if it is an integer that fits in 64 signed bits; otherwise it reads as 0.
  // Negative times are kept, so -5 stays -5, while 9223372036854775808, one above the maximum,
  // becomes 0. The largest time is taken from lines of unknown type too.
  run_variations({
      {"negative time", [](auto& l) { append(l, {resurrect_at("-5")}); }, "", revive_time(-5)},
      {"fraction time", [](auto& l) { append(l, {resurrect_at("1.5")}); }, "", revive_time(0)},
      {"time of 2^63", [](auto& l) { append(l, {resurrect_at("9223372036854775808")}); }, "", revive_time(0)},
      {"time beyond 64 bits", [](auto& l) { append(l, {resurrect_at("100000000000000000000")}); }, "", revive_time(0)},
      {"text time", [](auto& l) { append(l, {resurrect_at("\"7\"")}); }, "", revive_time(0)},
      {"largest time from any line",
       [](auto& l) { append(l, {R"({"type":"whatever","time_ms":9223372036854775807})"}); }, "",
       [](const EventModel& m) { EXPECT_EQ(m.largest_time, 9223372036854775807); }},
      {"arrays and numbers change nothing",
       [](auto& l) { append(l, {"[1,2,3]", "12", "\"text\"", "null"}); }, "",
       [](const EventModel& m) {
         // Valid JSON that is not an object is accepted and has no effect, so the values of the
         // base stream remain.
         EXPECT_EQ(m.largest_time, 210000);
         EXPECT_EQ(m.map_id, "ascent");
       }},
      {"empty build breaks the gate",
       [](auto& l) { append(l, {R"({"type":"note","replay_build":""})"}); },
       "当前转换器只验证了国服 13.02，回放版本为 "},
      {"a later accepted build repairs it",
       [](auto& l) {
         // The second line has no type and its build still counts. The build is judged once, on
         // the last text value in the stream, not at each line.
         append(l, {R"({"type":"note","replay_build":""})", R"({"replay_build":"++Ares-Core+release-china-13.02"})"});
       },
       ""},
      {"the last build decides",
       [](auto& l) { append(l, {R"({"replay_build":"++Ares-Core+release-china-13.03"})"}); },
       "当前转换器只验证了国服 13.02，回放版本为 ++Ares-Core+release-china-13.03"},
      {"a build that is not text is passed over",
       [](auto& l) { append(l, {R"({"replay_build":13.02})", R"({"replay_build":null})"}); }, ""},
      {"the build gate comes before the round checks",
       [](auto& l) {
         // The stream breaks two rules at once, a wrong build and a third round start without a
         // result. Only the build message may appear, which fixes the order of the checks.
         append(l, {R"({"replay_build":"x"})", export_line(300000, R"({"DisplayRemainingTime":100})")});
       },
       "当前转换器只验证了国服 13.02，回放版本为 x"},
  });
}

TEST(ReadEventModel, TypesAndFunctionNames) {
  // Types are compared with their letter case, so the altered spawn of actor 100 is ignored and
  // nine players remain. A real EndRound call replaces the derived time: 120000 is expected
  // instead of 139999. When the name does not match, the derived time stays.
  run_variations({
      {"type in another letter case",
       [](auto& l) { l[1].replace(l[1].find("actor_spawned"), 13, "Actor_Spawned"); },
       "主玩家角色应为 10 个，实际识别 9 个"},
      {"EndRound after a path and a colon",
       [](auto& l) { append(l, {rpc_line(120000, "/Script/Game.GameState:MulticastEndRound", "{}")}); }, "",
       [](const EventModel& m) { EXPECT_EQ(m.end_round_times, (std::vector<std::int64_t>{120000})); }},
      {"EndRound without a payload",
       [](auto& l) { append(l, {R"({"type":"rpc_received","time_ms":120000,"function_name":"MulticastEndRound"})"}); },
       "", [](const EventModel& m) { EXPECT_EQ(m.end_round_times, (std::vector<std::int64_t>{120000})); }},
      {"EndRound followed by a dot adds nothing",
       [](auto& l) { append(l, {rpc_line(120000, "MulticastEndRound.", "{}")}); }, "",
       [](const EventModel& m) { EXPECT_EQ(m.end_round_times, (std::vector<std::int64_t>{139999})); }},
      {"two EndRound calls for two rounds",
       [](auto& l) {
         // Two rounds call for one EndRound, since the last round needs none. Two calls therefore
         // end the reading with an error.
         append(l, {rpc_line(120000, "MulticastEndRound", "{}"), rpc_line(130000, "MulticastEndRound", "{}")});
       },
       "回合结束信号不完整：EndRound=2，预期 1"},
      {"revive of player state 0 or -1 records nothing",
       [](auto& l) {
         // A player state must be above 0 to be recorded. The third call has a valid state but one
         // extra letter in its name: this function is matched whole, unlike the damage calls,
         // which are matched by prefix.
         append(l, {rpc_line(5000, "MulticastReceivePlayerResurrectEvent", R"({"ResurrectedPlayer":0})"),
                    rpc_line(5000, "MulticastReceivePlayerResurrectEvent", R"({"ResurrectedPlayer":-1})"),
                    rpc_line(5000, "MulticastReceivePlayerResurrectEventX", R"({"ResurrectedPlayer":3})")});
       },
       "", [](const EventModel& m) { EXPECT_TRUE(m.revives.empty()); }},
      {"a later link replaces",
       [](auto& l) { append(l, {export_line(9000, R"({"PlayerState":905})", R"(,"actor_net_guid":101)")}); }, "",
       [](const EventModel& m) { EXPECT_EQ(m.player_states.at(905), 101u); }},
      {"link of an unknown actor or without one",
       [](auto& l) {
         // Actor 555 never spawned as a player and the second link names no actor. Both are
         // skipped without an error, leaving the ten links of the base stream.
         append(l, {export_line(9000, R"({"PlayerState":960})", R"(,"actor_net_guid":555)"),
                    export_line(9000, R"({"PlayerState":961})")});
       },
       "", [](const EventModel& m) { EXPECT_EQ(m.player_states.size(), 10u); }},
  });
}

TEST(ReadEventModel, DamageRule) {
  // Items: actor 500 a vandal, 501 a sheriff; the candidate of one damage call.
  auto with_damage = [](std::string payload) {
    // The payload is captured by value because the returned edit runs later, inside
    // run_variations, when the argument no longer exists.
    return [payload](std::vector<std::string>& l) {
      // Both items must stand before the damage line, because the item is looked up when that line
      // is read. The class part before the colon in the function name is cut off before the prefix
      // is compared.
      append(l, {spawn_line(36000, "Default__AssaultRifle_AK_C", R"(,"actor_net_guid":500)"),
                 spawn_line(36000, "Default__RevolverPistol_C", R"(,"actor_net_guid":501)"),
                 rpc_line(150000, "Pawn:MulticastNotifyDamage_Hit", payload)});
    };
  };
  auto no_candidate = [](const EventModel& m) { EXPECT_TRUE(m.kill_candidates.empty()); };
  // Wraps a check of one candidate and first requires that there is exactly one, so the access to
  // index 0 is valid.
  auto candidate = [](std::function<void(const KillCandidate&)> check) {
    return [check](const EventModel& m) {
      ASSERT_EQ(m.kill_candidates.size(), 1u);
      check(m.kill_candidates[0]);
    };
  };
  auto weapon_is = [](std::optional<std::string> weapon) {
    return [weapon](const KillCandidate& k) {
      // No weapon means that the candidate exists without an item; a kill is not dropped because
      // its item is unknown.
      if (!weapon) {
        EXPECT_FALSE(k.item.has_value());
      } else {
        ASSERT_TRUE(k.item.has_value());
        EXPECT_EQ(k.item->weapon_id, weapon);
      }
    };
  };
  // A victim must be a non-negative integer, so 0 is accepted, but 0 as killer or kill count means
  // none. The item comes from EquippableUsed.NetGuid, then DamageCauser, then DamageType, and the
  // first known actor wins: 999 is unknown, so causer 501 gives the sheriff although type 500 is a
  // vandal. Net ids written as text or negative numbers are passed over.
  run_variations({
      {"not killed", with_damage(R"({"DamageKilledTarget":false,"Character":101})"), "", no_candidate},
      {"killed as text", with_damage(R"({"DamageKilledTarget":"true","Character":101})"), "", no_candidate},
      {"victim -1", with_damage(R"({"DamageKilledTarget":true,"Character":-1})"), "", no_candidate},
      {"victim 12.5", with_damage(R"({"DamageKilledTarget":true,"Character":12.5})"), "", no_candidate},
      {"no victim", with_damage(R"({"DamageKilledTarget":true})"), "", no_candidate},
      {"victim 0 accepted", with_damage(R"({"DamageKilledTarget":true,"Character":0})"), "",
       candidate([](const KillCandidate& k) { EXPECT_EQ(k.victim, 0u); })},
      {"killer 0 is no killer", with_damage(R"({"DamageKilledTarget":true,"Character":101,"EventInstigatorPawn":0})"),
       "", candidate([](const KillCandidate& k) { EXPECT_FALSE(k.killer.has_value()); })},
      {"kills for killer 0", with_damage(R"({"DamageKilledTarget":true,"Character":101,"KillsForKiller":0})"), "",
       candidate([](const KillCandidate& k) { EXPECT_FALSE(k.multi_kill_count.has_value()); })},
      {"kills for killer 1", with_damage(R"({"DamageKilledTarget":true,"Character":101,"KillsForKiller":1})"), "",
       candidate([](const KillCandidate& k) { EXPECT_EQ(k.multi_kill_count, 1); })},
      {"kills for killer 2.0", with_damage(R"({"DamageKilledTarget":true,"Character":101,"KillsForKiller":2.0})"), "",
       candidate([](const KillCandidate& k) { EXPECT_FALSE(k.multi_kill_count.has_value()); })},
      {"unknown equippable, known causer",
       with_damage(R"({"DamageKilledTarget":true,"Character":101,"EquippableUsed":{"NetGuid":999},"DamageCauser":501,"DamageType":500})"),
       "", candidate(weapon_is("sheriff"))},
      {"equippable first",
       with_damage(R"({"DamageKilledTarget":true,"Character":101,"EquippableUsed":{"NetGuid":500},"DamageCauser":501})"),
       "", candidate(weapon_is("vandal"))},
      {"damage type last",
       with_damage(R"({"DamageKilledTarget":true,"Character":101,"DamageCauser":"501","DamageType":500})"), "",
       candidate(weapon_is("vandal"))},
      {"no known item still a candidate",
       with_damage(R"({"DamageKilledTarget":true,"Character":101,"EquippableUsed":500,"DamageCauser":-501})"), "",
       candidate(weapon_is(std::nullopt))},
      {"headshot and wallbang need exact values",
       with_damage(R"({"DamageKilledTarget":true,"Character":101,"RegionalDamage":"Regional_Damage__Headshot","IsWallPenetration":1})"),
       "", candidate([](const KillCandidate& k) {
         // The region text is compared with its letter case, and wall penetration must be the JSON
         // value true; the number 1 does not count.
         EXPECT_FALSE(k.headshot);
         EXPECT_FALSE(k.wallbang);
       })},
      {"repeated key: the later value counts",
       with_damage(R"({"DamageKilledTarget":true,"Character":101,"DamageKilledTarget":false})"), "", no_candidate},
      {"prefix alone is a damage call",
       [](auto& l) { append(l, {rpc_line(150000, "MulticastNotifyDamage_", R"({"DamageKilledTarget":true,"Character":4})")}); },
       "", [](const EventModel& m) { EXPECT_EQ(m.kill_candidates.size(), 1u); }},
      {"shorter name is not",
       [](auto& l) { append(l, {rpc_line(150000, "MulticastNotifyDamage", R"({"DamageKilledTarget":true,"Character":4})")}); },
       "", no_candidate},
      {"item spawned after the damage is not found",
       [](auto& l) {
         // What decides is the place in the file: the rifle's line comes after the damage line, so
         // actor 500 is still unknown when the lookup is made.
         append(l, {rpc_line(150000, "MulticastNotifyDamage_X", R"({"DamageKilledTarget":true,"Character":4,"DamageCauser":500})"),
                    spawn_line(160000, "Default__AssaultRifle_AK_C", R"(,"actor_net_guid":500)")});
       },
       "", candidate(weapon_is(std::nullopt))},
      {"item replaced by a later spawn of the same actor",
       [](auto& l) {
         // Actor 500 is first a vandal and then a guardian. The latest spawn before the damage
         // line counts, so the map entry must be overwritten and not kept.
         append(l, {spawn_line(36000, "Default__AssaultRifle_AK_C", R"(,"actor_net_guid":500)"),
                    spawn_line(37000, "Default__DMR_C", R"(,"actor_net_guid":500)"),
                    rpc_line(150000, "MulticastNotifyDamage_X", R"({"DamageKilledTarget":true,"Character":4,"DamageCauser":500})")});
       },
       "", candidate(weapon_is("guardian"))},
  });
}

TEST(ReadEventModel, SpawnRules) {
  // An agent needs an actor and numeric x and y. Replacing l[3], the only spawn of actor 102, with
  // one that lacks any of these leaves nine players. Class names must match to the last character,
  // so a trailing blank is enough to lose a plant.
  run_variations({
      {"eleven agents",
       [](auto& l) { append(l, {agent_line(1000, "Wraith", 110, 0, 0)}); },
       "主玩家角色应为 10 个，实际识别 11 个"},
      {"the same actor twice keeps one seed",
       [](auto& l) { append(l, {agent_line(5000, "Wraith", 105, 11, 22)}); }, "",
       [](const EventModel& m) {
         // The second spawn replaces the whole seed, agent as well as position, under the same
         // key. The count therefore stays at ten although eleven agent lines were read.
         EXPECT_EQ(m.players.size(), 10u);
         EXPECT_EQ(m.players.at(105).agent_id, "omen");
         EXPECT_EQ(m.players.at(105).x, 11);
       }},
      {"agent location without y",
       [](auto& l) { l[3] = R"({"type":"actor_spawned","archetype_path":"Default__Hunter_PC_C","actor_net_guid":102,"location":{"x":5}})"; },
       "主玩家角色应为 10 个，实际识别 9 个"},
      {"agent location with a text x",
       [](auto& l) { l[3] = R"({"type":"actor_spawned","archetype_path":"Default__Hunter_PC_C","actor_net_guid":102,"location":{"x":"5","y":1}})"; },
       "主玩家角色应为 10 个，实际识别 9 个"},
      {"agent without an actor",
       [](auto& l) { l[3] = R"({"type":"actor_spawned","archetype_path":"Default__Hunter_PC_C","location":{"x":5,"y":1}})"; },
       "主玩家角色应为 10 个，实际识别 9 个"},
      {"records without a usable location",
       [](auto& l) {
         // Four ways to have no usable location: absent, an array, x missing and y null. The
         // record is left out in each case and the reading still succeeds.
         append(l, {spawn_line(50000, "Default__LightArmorItem_C", ""),
                    spawn_line(50000, "Default__TimedBomb_C", R"(,"location":[1,2])"),
                    spawn_line(50000, "Default__BombDetonationActor_TwoStage_C", R"(,"location":{"y":2})"),
                    spawn_line(50000, "Default__Pawn_Hunter_E_Drone_C", R"(,"location":{"x":1,"y":null})")});
       },
       "", [](const EventModel& m) {
         EXPECT_TRUE(m.armor_spawns.empty());
         EXPECT_TRUE(m.plants.empty());
         EXPECT_TRUE(m.spike_outcomes.empty());
         EXPECT_TRUE(m.ability_uses.empty());
       }},
      {"records need no actor",
       [](auto& l) {
         // Armor and abilities are recorded by place and time, so a location is enough. Without an
         // actor an ability cannot be found as a killing item, but its use is still listed.
         append(l, {spawn_line(50000, "Default__LightArmorItem_C", R"(,"location":{"x":1,"y":2})"),
                    spawn_line(50000, "Default__Pawn_Hunter_E_Drone_C", R"(,"location":{"x":1,"y":2})")});
       },
       "", [](const EventModel& m) {
         EXPECT_EQ(m.armor_spawns.size(), 1u);
         EXPECT_EQ(m.ability_uses.size(), 1u);
       }},
      {"a weapon without an actor",
       [](auto& l) {
         // Killing items are the reverse: they are keyed by actor, so a location does not help,
         // and a negative id such as -3 is not an actor.
         append(l, {spawn_line(50000, "Default__BoltSniper_C", R"(,"location":{"x":1,"y":2})"),
                    spawn_line(50000, "Default__BoltSniper_C", R"(,"actor_net_guid":-3)")});
       },
       "", [](const EventModel& m) { EXPECT_TRUE(m.killing_items.empty()); }},
      {"a class with a trailing blank",
       [](auto& l) { append(l, {spawn_line(50000, "Default__TimedBomb_C ", R"(,"location":{"x":1,"y":2})")}); }, "",
       [](const EventModel& m) { EXPECT_TRUE(m.plants.empty()); }},
  });
}

TEST(ReadEventModel, MapAndStreamErrors) {
  // Removes the only line that names a map, which leaves the replay file as the next source.
  auto without_map = [](std::vector<std::string>& l) { l.erase(l.begin() + static_cast<std::ptrdiff_t>(map_line_index(l))); };
  run_variations({
      {"map in an array line",
       [](auto& l) { l.insert(l.begin(), R"(["/Game/Maps/Bonsai/Bonsai"])"); }, "",
       [](const EventModel& m) { EXPECT_EQ(m.map_id, "split"); }},
      {"the first line that names a map decides",
       [](auto& l) { append(l, {R"({"type":"x","p":"/Game/Maps/Port/Port"})"}); }, "",
       [](const EventModel& m) { EXPECT_EQ(m.map_id, "ascent"); }},
      {"a map only in a key is none",
       [&](auto& l) {
         // A map path used as an object key is not looked at. The reader then turns to the replay
         // file, which this row does not provide, and the error names that path.
         without_map(l);
         append(l, {R"({"/Game/Maps/Port/Port":1})"});
       },
       "无法读取回放文件 {replay}：No such file or directory (os error 2)"},
      {"map from the replay file",
       without_map, "", [](const EventModel& m) { EXPECT_EQ(m.map_id, "pearl"); },
       std::string("\x01\x02header /Game/Maps/Pitt/Pitt_Art tail")},
      {"empty replay file", without_map, "无法从回放识别地图；请确认该回放来自标准爆破地图",
       [](const EventModel&) {}, std::string()},
      {"empty first line, bad second",
       [](auto& l) { l.insert(l.begin(), {"", "{oops"}); }, "{events}:2 不是有效的解析数据：",
       [](const EventModel&) {}, std::nullopt, true},
      {"line of blanks", [](auto& l) { l.insert(l.begin() + 2, "   "); }, "{events}:3 不是有效的解析数据：",
       [](const EventModel&) {}, std::nullopt, true},
      {"parse errors come before the missing map",
       [&](auto& l) {
         // The stream has neither a map nor valid JSON in its last line. The error must name the
         // events file, so the whole stream is parsed before the missing map is reported.
         without_map(l);
         append(l, {"{oops"});
       },
       "{events}:", [](const EventModel&) {}, std::nullopt, true},
      {"invalid UTF-8", [](auto& l) { l.insert(l.begin() + 1, "{\"a\":\"\xc0\xaf\"}"); }, "读取 {events} 第 2 行失败：",
       [](const EventModel&) {}, std::nullopt, true},
      {"crlf line ends",
       [](auto& l) {
         // join adds the newline after the carriage return, which gives CRLF line ends. The
         // carriage return must not reach the JSON rules as content that changes a line.
         for (auto& line : l) line += "\r";
       },
       "", [](const EventModel& m) { EXPECT_EQ(m.players.size(), 10u); }},
      {"round count", [](auto& l) { append(l, {export_line(300000, R"({"DisplayRemainingTime":100})")}); },
       "回合边界不完整：开始点 3，回合结果 2"},
      {"round errors come before the player count",
       [](auto& l) {
         // Eleven players and three round starts are both wrong, and only the round message may
         // appear.
         append(l, {agent_line(1000, "Wraith", 110, 0, 0), export_line(300000, R"({"DisplayRemainingTime":100})")});
       },
       "回合边界不完整：开始点 3，回合结果 2"},
  });
}

TEST(ReadEventModel, MissingEventsFile) {
  ScratchDir dir;
  // The path is formed but nothing is written to it. This is a different message from a bad line
  // inside an existing file, so it names no line number.
  auto events = dir.path() / "events.ndjson";
  auto result = read_event_model(events, dir.path() / "match.vrf", kBuild);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法读取 " + path_text(events) + "：No such file or directory (os error 2)");
}

// Positions seen before the line that names the map are converted with that
// map, exactly as positions seen after it.
TEST(ReadEventModel, PositionsBeforeAndAfterTheMapLine) {
  std::vector<std::string> lines = base_stream();
  std::size_t map_at = map_line_index(lines);
  std::string armor = spawn_line(35000, "Default__PlasmaArmorItem_C", R"(,"location":{"x":-10000,"y":5000})");
  // The same text goes in once before and once after the map line, so any difference between the
  // two results could only come from their place in the file.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(map_at), armor);
  lines.push_back(armor);
  Read read;
  read_stream(read, join(lines), std::nullopt);
  ASSERT_TRUE(read.result->ok()) << read.result->error();
  const EventModel& model = read.result->value();
  ASSERT_EQ(model.armor_spawns.size(), 2u);
  for (const ArmorSpawn& spawn : model.armor_spawns) {
    EXPECT_EQ(spawn.kind, "regen");
    EXPECT_EQ(spawn.x, 1);  // clamped, as the calibration's example says
    EXPECT_EQ(spawn.y, 1);
  }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Hostile input never crashes or reads out of bounds: each bad second line
// ends the reading with the read or parse error of that line, and lines that
// are valid JSON are passed over by the rules (the stream then fails later for
// want of a map, which names no line).
TEST(ReadEventModel, BadInputEndsWithAnErrorTextOrIsPassedOver) {
  // Both nested texts are well-formed JSON, with as many closing as opening brackets. They are
  // expected to fail as parse errors all the same, so the parser must stop at a nesting limit
  // instead of recursing on.
  std::string deep_array(5000, '[');
  deep_array += std::string(5000, ']');
  std::string deep_object;
  for (int i = 0; i < 3000; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(3000, '}');
  struct Case {
    const char* name;
    // A std::string, because some lines contain NUL bytes. Those rows pass an explicit length,
    // such as 9 for the object with three NULs; without it the text would end at the first NUL.
    std::string line;
    // Invalid UTF-8 is reported as a failure to read the line, while bad JSON in valid text is a
    // parse failure. Numbers too large for their type are neither: the line counts as valid and is
    // passed over.
    const char* outcome;  // "parse", "read" or "passed"
  } cases[] = {
      {"truncated object", R"({"type":"actor_spawned","time_ms":12)", "parse"},
      {"truncated string", R"({"type":"actor_sp)", "parse"},
      {"invalid UTF-8 in a string", "{\"type\":\"\xff\xfe\"}", "read"},
      {"lone continuation byte", "\x80", "read"},
      {"NUL bytes", std::string("{\"a\":\0\0\0}", 9), "parse"},
      {"binary garbage", std::string("\x01\x02\x7f\x1b[0m\x05", 8), "parse"},
      // Any JSON number is valid: beyond the double range it reads as an infinity.
      {"number beyond double range", R"({"time_ms":1e999,"location":{"x":-1e400,"y":1e400}})", "passed"},
      {"fraction beside an integer beyond 64 bits", R"({"type":"note","a":1.123456789012345678901,"b":18446744073709551616})", "passed"},
      {"tiny exponent beside an integer beyond 64 bits", "[1e-99999999999999999999,-9223372036854775809]", "passed"},
      {"malformed number beside a wide one", R"({"a":1e400e5})", "parse"},
      {"integer beyond 64 bits", R"({"type":"actor_spawned","time_ms":123456789012345678901234567890,"actor_net_guid":99999999999999999999999})", "passed"},
      {"negative zero and exponents", R"({"time_ms":-0,"location":{"x":-0.0,"y":1E+2}})", "passed"},
      {"deep array", deep_array, "parse"},
      {"deep object", deep_object, "parse"},
      {"lone surrogate escape", R"({"a":"\ud800"})", "parse"},
      {"control character in a string", std::string("{\"a\":\"\x01\"}"), "parse"},
      {"two values", R"({} {})", "parse"},
      {"blanks only", "   \t ", "parse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read read;
    read_stream(read, "{\"type\":\"noise\"}\n" + c.line + "\n{\"type\":\"noise\"}\n", std::string(""));
    ASSERT_FALSE(read.result->ok());
    const std::string& error = read.result->error();
    const std::string path = read.events.string();
    if (std::string_view(c.outcome) == "parse") {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test;
      // the parser's own description follows and is left open.
      EXPECT_EQ(error.rfind(path + ":2 不是有效的解析数据：", 0), 0u) << error;
    } else if (std::string_view(c.outcome) == "read") {
      EXPECT_EQ(error.rfind("读取 " + path + " 第 2 行失败：", 0), 0u) << error;
    } else {
      // Compared in full, because this message contains no path or line number, which shows that
      // the second line itself was accepted.
      EXPECT_EQ(error, "无法从回放识别地图；请确认该回放来自标准爆破地图");
    }
  }
}

}  // namespace
}  // namespace korvane
