/*
 * Checks the synthetic match generator by running it and reading its output back with rules
 * written out here, so the generator's own bookkeeping is not taken at its word. read_match goes
 * through events.ndjson and then movement.ndjson once and gathers what it finds into a MatchFacts.
 * The SmallMatch tests share one match, generated once for the suite and only read after that. The
 * remaining tests make their own output: a short match on each calibrated map, specs that must be
 * refused, and the command line tool run through the shell. Scratch directories keep these runs
 * apart.
 */
#include "tools/match_generator.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "replay_converter/json_values.h"
#include "replay_converter/map_calibration.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The manifest's replay_build must equal this text exactly, so a new build name in the generator
// has to be entered here too.
constexpr std::string_view kBuild = "++Ares-Core+release-china-13.02";

// read_match records a spawned character only when its code is in this set. An agent the generator
// uses but this list lacks would therefore show up as fewer than ten characters, not as an unknown
// name.
const std::set<std::string> kAgentCodes = {
    "Aggrobot", "BountyHunter", "Breach", "Cable",   "Cashew",  "Clay",    "Deadeye",  "Grenadier",
    "Guide",    "Gumshoe",      "Hunter", "Iris",    "Killjoy", "Mage",    "Nox",      "Pandemic",
    "Phoenix",  "Pine",         "Rift",   "Sarge",   "Sequoia", "Smonk",   "Sprinter", "Stealth",
    "Terra",    "Thorne",       "Vampire", "Wraith", "Wushu"};

// The classes of the things that kill: weapons and killing abilities.
const std::set<std::string> kKillingClasses = {
    "Default__AssaultRifle_ACR_C", "Default__AssaultRifle_AK_C",   "Default__AssaultRifle_Burst_C",
    "Default__BasePistol_C",       "Default__BoltSniper_C",        "Default__CompactPistol_C",
    "Default__DMR_C",              "Default__LeverSniperRifle_C",  "Default__LugerPistol_C",
    "Default__RevolverPistol_C",   "Default__SubMachineGun_MP5_C", "Default__Ability_Hunter_X_LaserMulti_C",
    "Default__Ability_Wushu_X_Dagger_Production_C", "Default__GameObject_Hunter_4_ExplosiveBolt_Explosion_C"};

// A spawn of one of these classes adds its time and place to MatchFacts::armor, whether or not the
// line carries an actor id.
const std::set<std::string> kArmorClasses = {"Default__PlasmaArmorItem_C", "Default__LightArmorItem_C",
                                             "Default__HeavyArmorItem_C"};

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string, so a caller comparing two files must also check that they are not empty.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Calls `visit` with every line of the file, parsed; fails the test on a line
// that is not one JSON object.
void for_each_line(const fs::path& path, const std::function<void(JsonValue, std::size_t)>& visit) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  // One parser serves the whole file, so a visitor should copy out what it wants to keep, as
  // read_match does, and not hold on to the JsonValue after it returns.
  JsonLineParser parser;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto value = parser.parse(line);
    // ASSERT leaves only this function: the test is marked as failed, but the caller carries on
    // with whatever was visited up to the bad line.
    ASSERT_TRUE(value.ok()) << path << ":" << number << " " << value.error();
    ASSERT_TRUE(value->is_object()) << path << ":" << number;
    visit(*value, line.size());
  }
}

// Holds a place at a time in milliseconds, for movement, spawns and armor alike. Times from both
// files are compared directly, so they must count from the same zero.
struct Sample {
  std::int64_t t;
  double x, y;  // world units
};

// What the converter's rules find in one generated match, gathered here from the text of those rules.
struct MatchFacts {
  std::size_t event_lines = 0;
  std::vector<std::int64_t> round_starts;    // clock rule
  std::set<std::uint64_t> round_numbers;     // RoundNumber of every RoundResults element
  // Holds one entry fewer than there are rounds, because the last round has no such call.
  // round_end relies on this and falls back to match_end for the last index.
  std::vector<std::int64_t> end_rounds;      // MulticastEndRound calls
  std::int64_t match_end = 0;                // WaitingPostMatch with CompletionState 1
  std::map<std::uint64_t, std::string> characters;  // net id -> code name
  std::map<std::uint64_t, Sample> spawns;           // net id -> spawn location
  // A link is recorded only if the character was spawned on an earlier line, so this also checks
  // the order of the event stream.
  std::map<std::uint64_t, std::uint64_t> player_states;  // player state -> character
  std::map<std::uint64_t, std::int64_t> team_of_state;   // player state -> team index
  std::map<std::uint64_t, std::string> killing_items;    // actor -> class, as spawned so far
  struct Kill {
    std::int64_t t;
    std::uint64_t victim;
    std::uint64_t killer;
    // Settled when the kill line is read: an item that spawns later in the file does not count.
    bool item_known;
  };
  std::vector<Kill> kills;
  std::vector<std::pair<std::int64_t, std::uint64_t>> revives;  // time, player state
  std::vector<Sample> armor;
  // Lines count from 1, and 0 means that no map has been named yet.
  std::size_t first_map_line = 0;  // first line whose texts name any calibrated map
  std::string first_map;

  // movement.ndjson
  std::size_t movement_lines = 0;
  std::map<std::uint64_t, std::vector<Sample>> samples;  // per character, file order

  // Round i runs from its start to its EndRound, the last one to the match end.
  std::int64_t round_end(std::size_t i) const { return i < end_rounds.size() ? end_rounds[i] : match_end; }
};

// Cuts a qualified name down to what follows its last dot, slash or colon, so
// "A::WaitingPostMatch" gives "WaitingPostMatch". A name without any of these comes back whole.
std::string last_segment(std::string_view name) {
  auto cut = name.find_last_of("./:");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// The map code name that a text names in one of the recognised forms, or "".
std::string map_named_by(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes outside ASCII.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& map : map_calibrations()) {
    std::string code = map.codename;
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Three forms count: a text that starts with the code and "_c", a folder of that name under
    // maps, and a file in maps whose name starts with the code and "_". "/Game/Maps/Ascent/Ascent"
    // matches the second. A bare "Ascent" matches none, so ordinary words do not pass for a map.
    if (lower.rfind(code + "_c", 0) == 0 || lower.find("/maps/" + code + "/") != std::string::npos ||
        lower.find("maps/" + code + "_") != std::string::npos)
      return map.codename;
  }
  return "";
}

// Searches depth first and keeps the first map found. Member names are not looked at, only their
// values. Once found is set, the loops run on without descending further, and numbers, booleans
// and null give "".
std::string map_in_value(JsonValue value) {
  if (auto text = json_text(value)) return map_named_by(*text);
  std::string found;
  if (value.is_array()) {
    for (JsonValue element : simdjson::dom::array(value))
      if (found.empty()) found = map_in_value(element);
  } else if (value.is_object()) {
    for (auto field : simdjson::dom::object(value))
      if (found.empty()) found = map_in_value(field.value);
  }
  return found;
}

// Works in a single pass, so the order of lines matters: characters must be known before the
// player states that point to them, and items before the kills made with them. A line out of order
// leaves a gap in the facts, which the tests then report.
MatchFacts read_match(const fs::path& dir) {
  MatchFacts facts;
  for_each_line(dir / "events.ndjson", [&](JsonValue line, std::size_t) {
    ++facts.event_lines;
    // The search stops at the first hit, so first_map_line is the earliest line that names a
    // calibrated map, and maps named later are not seen.
    if (facts.first_map_line == 0) {
      facts.first_map = map_in_value(line);
      if (!facts.first_map.empty()) facts.first_map_line = facts.event_lines;
    }
    const std::int64_t t = member_signed(line, "time_ms").value_or(0);
    const std::string type(member_text(line, "type").value_or(""));
    const auto actor = member_unsigned(line, "actor_net_guid");
    // A line without a payload object is searched itself, so the lookups below also find members
    // that sit at the top level.
    const JsonValue payload = json_member(line, "payload").value_or(line);
    if (type == "actor_spawned") {
      const std::string cls(member_text(line, "archetype_path").value_or(""));
      const auto location = json_member(line, "location");
      const Sample at{t, location ? member_number(*location, "x").value_or(0) : 0,
                      location ? member_number(*location, "y").value_or(0) : 0};
      if (kArmorClasses.count(cls)) facts.armor.push_back(at);
      if (actor && kKillingClasses.count(cls)) facts.killing_items[*actor] = cls;
      // "Default__" is 9 characters and "_PC_C" is 5, together 14. "Default__Hunter_PC_C" has 20,
      // so substr(9, 6) gives "Hunter". The size check comes first: it leaves at least one
      // character for the code and keeps the unsigned subtraction from wrapping.
      if (actor && cls.size() > 14 && cls.rfind("Default__", 0) == 0 && cls.ends_with("_PC_C") &&
          kAgentCodes.count(cls.substr(9, cls.size() - 14))) {
        facts.characters[*actor] = cls.substr(9, cls.size() - 14);
        facts.spawns[*actor] = at;
      }
      if (actor && cls == "Default__ShooterPlayerState_C")
        facts.team_of_state[*actor] = member_signed(line, "team_index").value_or(-1);
    } else if (type == "export_group_received") {
      if (auto state = member_unsigned(payload, "PlayerState"); state && actor && facts.characters.count(*actor))
        facts.player_states[*state] = *actor;
      if (auto clock = member_number(payload, "DisplayRemainingTime")) {
        // A clock showing 100 seconds or more starts a round, but not in the first 30 seconds of
        // the match nor within 20 seconds of the last accepted start. After a start at 40000, a
        // reading at 55000 is the same round, while one at 60001 would open the next.
        if (t > 30000 && *clock >= 100.0 && (facts.round_starts.empty() || t - facts.round_starts.back() > 20000))
          facts.round_starts.push_back(t);
      }
      // The set absorbs repeats, so results that are sent again with earlier rounds included do
      // not change the count.
      if (auto results = json_member(payload, "RoundResults"); results && results->is_array()) {
        for (JsonValue element : simdjson::dom::array(*results))
          if (auto number = member_unsigned(element, "RoundNumber")) facts.round_numbers.insert(*number);
      }
      if (auto state = member_text(payload, "MatchState"); state && last_segment(*state) == "WaitingPostMatch") {
        // A missing CompletionState does not equal 1 and is passed over. If several lines qualify,
        // the last one sets the end of the match.
        if (member_signed(payload, "CompletionState") == 1) facts.match_end = t;
      }
    } else if (type == "rpc_received") {
      const std::string segment = last_segment(member_text(line, "function_name").value_or(""));
      if (segment == "MulticastEndRound") facts.end_rounds.push_back(t);
      if (segment == "MulticastReceivePlayerResurrectEvent")
        facts.revives.emplace_back(t, member_unsigned(payload, "ResurrectedPlayer").value_or(0));
      // The damage calls share a prefix and differ in what follows it, so only the start of the
      // name is compared. Damage that did not kill is left out.
      if (segment.rfind("MulticastNotifyDamage_", 0) == 0 && member_is_true(payload, "DamageKilledTarget")) {
        bool known = false;
        if (auto used = json_member(payload, "EquippableUsed"))
          known |= facts.killing_items.count(member_unsigned(*used, "NetGuid").value_or(0)) > 0;
        // Either id is enough: the equippable used or the actor that caused the damage may be the
        // spawned item.
        known |= facts.killing_items.count(member_unsigned(payload, "DamageCauser").value_or(0)) > 0;
        facts.kills.push_back({t, member_unsigned(payload, "Character").value_or(0),
                               member_unsigned(payload, "EventInstigatorPawn").value_or(0), known});
      }
    }
  });
  for_each_line(dir / "movement.ndjson", [&](JsonValue line, std::size_t) {
    ++facts.movement_lines;
    if (member_text(line, "type") != "remote_character_movement") return;
    auto id = member_unsigned(line, "shooter_character_net_guid");
    auto position = json_member(line, "position");
    // Inside the visitor, ASSERT returns from this one call only, so a bad line fails the test and
    // the pass goes on to the next.
    ASSERT_TRUE(id && position);
    // A missing coordinate becomes NAN, for which every range comparison is false, so it fails the
    // check against the map square instead of passing as a real 0.
    facts.samples[*id].push_back({member_signed(line, "time_ms").value_or(-1),
                                  member_number(*position, "x").value_or(NAN),
                                  member_number(*position, "y").value_or(NAN)});
  });
  return facts;
}

// Unclamped map coordinates of a world point.
MapPoint to_map(const MapCalibration& map, double x, double y) {
  // The axes cross over: map x comes from world y and map y from world x. Nothing is clamped, so a
  // position off the map shows as a value below 0 or above 1.
  return {map.x_scalar_to_add + map.x_multiplier * y, map.y_scalar_to_add + map.y_multiplier * x};
}

// The process id keeps test processes that run at the same time apart. Anything left under the
// name is removed, and the directory is returned without being created. Asking twice for one name
// in a process therefore deletes the first result.
fs::path scratch_dir(const std::string& name) {
  fs::path dir = fs::path(testing::TempDir()) / ("match_generator_" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  return dir;
}

// Leaves map_id at its default, which the tests below expect to be Ascent. Several tests call this
// again for the expected counts, so it must return the same values each time.
MatchSpec small_spec() {
  MatchSpec spec;
  spec.seed = 20240611;
  spec.rounds = 5;
  spec.movement_lines = 20'000;
  spec.event_lines = 20'000;
  return spec;
}

class SmallMatch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(scratch_dir("small"));
    Status status = generate_match(small_spec(), *dir_ / "export", *dir_ / "match.vrf");
    ASSERT_TRUE(status.ok()) << status.error();
    facts_ = new MatchFacts(read_match(*dir_ / "export"));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete facts_;
    delete dir_;
  }
  static const MatchFacts& facts() { return *facts_; }
  static const fs::path& dir() { return *dir_; }

 private:
  // GoogleTest builds a new fixture object for each test, so the shared match has to live in
  // static members, set up and released once for the suite.
  static fs::path* dir_;
  static MatchFacts* facts_;
};
fs::path* SmallMatch::dir_ = nullptr;
MatchFacts* SmallMatch::facts_ = nullptr;

TEST_F(SmallMatch, SameRequestGivesSameBytesAndOnlyTheSeedChangesTheMatch) {
  fs::path again = scratch_dir("again");
  ASSERT_TRUE(generate_match(small_spec(), again / "export", again / "match.vrf").ok());
  for (const char* file : {"export/manifest.json", "export/events.ndjson", "export/movement.ndjson", "match.vrf"}) {
    SCOPED_TRACE(file);
    std::string first = read_file(dir() / file);
    EXPECT_FALSE(first.empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files, which are thousands
    // of lines long.
    EXPECT_TRUE(first == read_file(again / file));
  }
  MatchSpec other = small_spec();
  other.seed += 1;
  fs::path different = scratch_dir("different");
  ASSERT_TRUE(generate_match(other, different / "export", different / "match.vrf").ok());
  EXPECT_NE(read_file(dir() / "export/events.ndjson"), read_file(different / "export/events.ndjson"));
  // Denser movement sampling is the same match: the event stream does not change.
  MatchSpec denser = small_spec();
  denser.movement_lines *= 2;
  fs::path dense = scratch_dir("dense");
  ASSERT_TRUE(generate_match(denser, dense / "export", dense / "match.vrf").ok());
  EXPECT_TRUE(read_file(dir() / "export/events.ndjson") == read_file(dense / "export/events.ndjson"));
  EXPECT_GT(fs::file_size(dense / "export/movement.ndjson"), fs::file_size(dir() / "export/movement.ndjson"));
  fs::remove_all(again);
  fs::remove_all(different);
  fs::remove_all(dense);
}

TEST_F(SmallMatch, EveryLineIsOneJsonObjectOfRealisticSize) {
  struct Case {
    const char* file;
    std::uint64_t expected_lines;
  };
  const Case cases[] = {{"events.ndjson", small_spec().event_lines}, {"movement.ndjson", small_spec().movement_lines}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::size_t lines = 0, in_range = 0, longest = 0;
    for_each_line(dir() / "export" / c.file, [&](JsonValue, std::size_t size) {
      ++lines;
      in_range += size >= 150 && size <= 300;
      longest = std::max(longest, size);
    });
    // With 20,000 lines, at least 19,000 must be 150 to 300 bytes long, not counting the newline.
    // The limit on the longest line below bounds the rest.
    EXPECT_GE(static_cast<double>(in_range), 0.95 * static_cast<double>(lines));
    EXPECT_LE(longest, 2048u);
    // Within 2% of the requested count.
    EXPECT_NEAR(static_cast<double>(lines), static_cast<double>(c.expected_lines), 0.02 * static_cast<double>(c.expected_lines));
  }
}

TEST_F(SmallMatch, ManifestAndReplayNameTheBuildAndTheMap) {
  std::string manifest = read_file(dir() / "export/manifest.json");
  JsonLineParser parser;
  auto value = parser.parse(manifest);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(member_text(*value, "replay_build"), kBuild);
  // The replay is searched as raw bytes, so the map path must stand in it as plain text.
  EXPECT_NE(read_file(dir() / "match.vrf").find("/Game/Maps/Ascent/Ascent"), std::string::npos);
  // The event stream names the map too, after its first line, and no other map before it.
  EXPECT_GT(facts().first_map_line, 1u);
  EXPECT_EQ(facts().first_map, "Ascent");
}

TEST_F(SmallMatch, TenAgentsSplitIntoTwoSpawnsAndLinkedToPlayerStates) {
  ASSERT_EQ(facts().characters.size(), 10u);
  std::set<std::string> codes;
  int above = 0;
  for (const auto& [id, code] : facts().characters) {
    codes.insert(code);
    above += facts().spawns.at(id).y > -5000.0;
  }
  for (const char* needed : {"Hunter", "Wushu", "Phoenix", "Smonk", "Gumshoe", "Thorne"})
    EXPECT_TRUE(codes.count(needed)) << needed;
  EXPECT_EQ(above, 5);  // on this map the attackers spawn above y = -5000
  // Collecting the characters in a set means that two player states pointing at one character
  // count once, so ten here means that each character is linked.
  std::set<std::uint64_t> linked;
  for (const auto& [state, character] : facts().player_states) linked.insert(character);
  EXPECT_EQ(linked.size(), 10u);
}

TEST_F(SmallMatch, RoundSignalsGiveOneRoundPerResult) {
  const auto& f = facts();
  const std::size_t rounds = static_cast<std::size_t>(small_spec().rounds);
  EXPECT_EQ(f.round_starts.size(), rounds);
  EXPECT_EQ(f.round_numbers, (std::set<std::uint64_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(f.end_rounds.size(), rounds - 1);
  // The loop below indexes round_starts up to rounds, so a wrong count has to end the test here.
  ASSERT_EQ(f.round_starts.size(), rounds);
  // Each round ends after it starts and before the next one starts.
  for (std::size_t i = 0; i < rounds; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(f.round_end(i), f.round_starts[i] + 20000);
    if (i + 1 < rounds) {
      EXPECT_LT(f.round_end(i), f.round_starts[i + 1]);
    }
  }
}

TEST_F(SmallMatch, EveryPlayerMovesInEveryRoundAndStopsWhenDead) {
  const auto& f = facts();
  ASSERT_EQ(f.samples.size(), 10u);
  for (const auto& [id, samples] : f.samples) {
    SCOPED_TRACE(f.characters.at(id));
    for (std::size_t i = 0; i < f.round_starts.size(); ++i) {
      auto inside = std::count_if(samples.begin(), samples.end(), [&](const Sample& s) {
        return s.t >= f.round_starts[i] && s.t <= f.round_end(i);
      });
      EXPECT_GT(inside, 0) << "round " << i;
    }
  }
  // From a death to the end of that round a player sends nothing, unless revived.
  for (const auto& kill : f.kills) {
    // Finds the last round that started at or before the kill. With starts at 40000 and 150000, a
    // kill at 160000 belongs to index 1.
    std::size_t round = 0;
    while (round + 1 < f.round_starts.size() && f.round_starts[round + 1] <= kill.t) ++round;
    std::int64_t silent_until = f.round_end(round);
    for (const auto& [t, state] : f.revives) {
      // Each matching revive must fall before the current limit, so the limit only moves earlier
      // and ends at the first revive after the death, whatever order they are listed in.
      if (f.player_states.count(state) && f.player_states.at(state) == kill.victim && t > kill.t && t < silent_until)
        silent_until = t;
    }
    const auto& samples = f.samples.at(kill.victim);
    // Both bounds are strict: a sample at the very moment of death, of the revive or of the
    // round's end is allowed.
    EXPECT_FALSE(std::any_of(samples.begin(), samples.end(),
                             [&](const Sample& s) { return s.t > kill.t && s.t < silent_until; }))
        << "victim " << kill.victim << " at " << kill.t;
  }
}

TEST_F(SmallMatch, KillsNameKnownPlayersAndItemsAndRevivesNameTheKilled) {
  const auto& f = facts();
  // Without a minimum, a match with no kills would pass the loop below unchecked. Revives have no
  // such minimum, so a match without any is accepted.
  ASSERT_GE(f.kills.size(), 5u);
  for (const auto& kill : f.kills) {
    SCOPED_TRACE(kill.t);
    EXPECT_TRUE(f.characters.count(kill.victim));
    EXPECT_TRUE(f.characters.count(kill.killer));
    EXPECT_NE(kill.victim, kill.killer);
    EXPECT_TRUE(kill.item_known);
  }
  for (const auto& [t, state] : f.revives) {
    ASSERT_TRUE(f.player_states.count(state));
    const std::uint64_t character = f.player_states.at(state);
    EXPECT_TRUE(std::any_of(f.kills.begin(), f.kills.end(),
                            [&](const auto& kill) { return kill.victim == character && kill.t < t; }));
  }
}

TEST_F(SmallMatch, ArmorLiesAtAPlayersFeetInABuyPhase) {
  const auto& f = facts();
  const MapCalibration& ascent = *find_calibration("ascent");
  ASSERT_GE(f.armor.size(), 5u);
  for (const auto& item : f.armor) {
    SCOPED_TRACE(item.t);
    // In the buy phase before some round: after the previous round's end, at or before its start.
    bool in_buy_phase = false;
    for (std::size_t i = 0; i < f.round_starts.size(); ++i) {
      const std::int64_t after = i == 0 ? 0 : f.round_end(i - 1);
      // The start itself belongs to the buy phase and the previous end does not. For the first
      // round the phase begins after time 0.
      in_buy_phase |= item.t > after && item.t <= f.round_starts[i];
    }
    EXPECT_TRUE(in_buy_phase);
    const MapPoint spot = to_map(ascent, item.x, item.y);
    bool matched = false;
    for (const auto& [id, samples] : f.samples) {
      for (const auto& s : samples) {
        const MapPoint p = to_map(ascent, s.x, s.y);
        // Any player will do, as long as one sample is within half a second of the drop and within
        // 0.03 of it, which is 3% of the map square's side.
        matched |= std::abs(s.t - item.t) <= 500 && std::hypot(p.x - spot.x, p.y - spot.y) <= 0.03;
      }
    }
    EXPECT_TRUE(matched);
  }
}

// Every map: the five spawns nearest the attacker spawn are one team, every
// position stays inside the map square, and paths are smooth apart from the
// one respawn per player and round.
TEST(MatchGeneratorMaps, SpawnsSplitTeamsAndPathsStayInsideTheSquare) {
  for (const auto& map : map_calibrations()) {
    SCOPED_TRACE(map.map_id);
    MatchSpec spec;
    spec.seed = 99;
    spec.map_id = map.map_id;
    spec.rounds = 3;
    spec.movement_lines = 6000;
    // Although no event lines are asked for, the checks below still need characters, teams and
    // round starts, so those must be written whatever the requested count.
    spec.event_lines = 0;
    fs::path dir = scratch_dir(map.map_id);
    ASSERT_TRUE(generate_match(spec, dir, dir / "m.vrf").ok());
    MatchFacts f = read_match(dir);
    fs::remove_all(dir);
    ASSERT_EQ(f.characters.size(), 10u);
    EXPECT_EQ(f.first_map, map.codename);
    EXPECT_EQ(f.round_starts.size(), 3u);

    std::vector<std::pair<double, std::int64_t>> by_distance;  // squared distance, team index
    for (const auto& [state, character] : f.player_states) {
      const Sample& at = f.spawns.at(character);
      const double dx = at.x - map.attacker_spawn.x, dy = at.y - map.attacker_spawn.y;
      // Squared distance sorts in the same order as distance, so no root is needed. The pair sorts
      // by distance first, which puts the five nearest to the attacker spawn in front, and these
      // must be team 0.
      by_distance.emplace_back(dx * dx + dy * dy, f.team_of_state.at(state));
    }
    std::sort(by_distance.begin(), by_distance.end());
    ASSERT_EQ(by_distance.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(by_distance[i].second, i < 5 ? 0 : 1) << i;

    std::size_t jumps = 0;
    for (const auto& [id, samples] : f.samples) {
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const MapPoint p = to_map(map, samples[i].x, samples[i].y);
        EXPECT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1) << samples[i].t;
        if (i == 0) continue;
        const std::int64_t dt = samples[i].t - samples[i - 1].t;
        EXPECT_GE(dt, 0);
        const double moved = std::hypot(samples[i].x - samples[i - 1].x, samples[i].y - samples[i - 1].y);
        // Times are in milliseconds, so 600 units in 400 ms is 1.5 and counts as a jump. Samples
        // that share a time are skipped to avoid dividing by zero.
        if (dt > 0 && moved / static_cast<double>(dt) > 1.2) ++jumps;  // faster than 1200 units per second
      }
    }
    // Three rounds have two changes of round, so ten players may make at most 20 jumps in all.
    EXPECT_LE(jumps, 10u * static_cast<std::size_t>(spec.rounds - 1));
  }
}

TEST(MatchGeneratorSpec, RefusesWhatItCannotGenerate) {
  struct Case {
    const char* name;
    std::function<void(MatchSpec&)> change;
  };
  // Each case alters one field of a default spec, so the refusal can be put down to that field.
  // Map ids are lower case, which makes "Ascent" unknown, and 199 * 24 asks for 4776 lines, 199
  // for each of the 24 default rounds.
  const Case cases[] = {
      {"unknown map", [](MatchSpec& s) { s.map_id = "Ascent"; }},
      {"no rounds", [](MatchSpec& s) { s.rounds = 0; }},
      {"too many rounds", [](MatchSpec& s) { s.rounds = 41; }},
      {"too few movement lines", [](MatchSpec& s) { s.movement_lines = 199 * 24; }},
  };
  fs::path dir = scratch_dir("refused");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MatchSpec spec;
    c.change(spec);
    Status status = generate_match(spec, dir, dir / "m.vrf");
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(fs::exists(dir / "events.ndjson"));
  }
  // An output directory that cannot be created is a reported error, not a crash.
  fs::create_directories(dir);
  // A path below a regular file cannot be made into a directory, whatever rights the test runs
  // with. The spec is a valid one, so only the path can cause the error.
  std::ofstream(dir / "file") << "x";
  MatchSpec spec = small_spec();
  EXPECT_FALSE(generate_match(spec, dir / "file" / "sub", dir / "m.vrf").ok());
  fs::remove_all(dir);
}

TEST(GenerateMatchCommand, ExitsOneOnBadArgumentsAndWritesTheMatchOtherwise) {
  fs::path dir = scratch_dir("command");
  fs::create_directories(dir);
  const std::string tool = std::string(KORVANE_TOOLS_DIR) + "/generate_match";
  const std::string out = (dir / "out").string();
  const std::string vrf = (dir / "m.vrf").string();
  struct Case {
    const char* name;
    std::string arguments;
    int exit_code;
  };
  const std::string small = " --rounds 2 --movement-lines 2000 --event-lines 100";
  // The successful case stands last, so the files checked after the loop are the ones it wrote.
  const Case cases[] = {
      {"no arguments", "", 1},
      {"seed missing", " --out " + out + " --vrf " + vrf, 1},
      {"seed not a number", " --seed 1x --out " + out + " --vrf " + vrf, 1},
      {"value missing", " --seed 1 --out " + out + " --vrf", 1},
      {"unknown flag", " --seed 1 --out " + out + " --vrf " + vrf + " --players 12", 1},
      {"unknown map", " --seed 1 --out " + out + " --vrf " + vrf + " --map atlantis" + small, 1},
      {"replay not writable", " --seed 1 --out " + out + " --vrf " + (dir / "none" / "m.vrf").string() + small, 1},
      {"complete", " --seed 3 --out " + out + " --vrf " + vrf + " --map lotus" + small, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = std::system((tool + c.arguments + " 2>/dev/null").c_str());
    // std::system returns a wait status, not the exit code, so a normal exit is confirmed before
    // the code is taken out. A tool the shell cannot find gives 127, which matches no case.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
  }
  for (const char* file : {"out/manifest.json", "out/events.ndjson", "out/movement.ndjson", "m.vrf"})
    EXPECT_GT(fs::file_size(dir / file), 0u) << file;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane
