/*
 * Exercises frame_at, nearest_player_at and filter_player_records on hand-built tracks and
 * records, then derive_round_events as a whole. Most of the tests on the whole start from a Match,
 * put kills, revives, plants, spike outcomes or ability uses into its model, adjust a few tracks,
 * and call run(). That call changes the rounds in place, so the checks afterwards read events and
 * frames back from match.rounds. Model items carry absolute times, while tracks and resulting
 * events use times relative to the start of their round. Expected ids and flags follow the order
 * in which items were listed, whereas the events themselves come out sorted by time.
 */
#include "replay_converter/round_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

// The standard fixture: four players, net ids 1..4, and one round (number 4)
// from 100000 to 200000 in which every player has a movement frame at 0.
constexpr std::int64_t kStart = 100000;
// Both bounds are absolute. A kill at kStart + 2500 is therefore expected as an event at 2500, and
// the round's last millisecond has round time 100000.
constexpr std::int64_t kEnd = 200000;

// The frame starts alive and without a health value, so a dead frame or a health of 0 seen after
// run() was put there by the derivation. The time is relative to the round's start.
TrackFrame moving(std::int64_t t, double x, double y, std::optional<double> facing = std::nullopt) {
  return TrackFrame{t, x, y, true, std::nullopt, facing};
}

// Tracks come out in the order of players, which matters because a tie in distance goes to the
// earlier track. The single frame at (0.9, 0.9) also keeps each track non-empty; a track still
// empty at the end makes the derivation fail.
ReplayRound make_round(std::uint64_t number, std::int64_t start, std::int64_t end,
                       const std::vector<ReplayPlayer>& players) {
  ReplayRound round;
  round.id = "round-" + std::to_string(number);
  round.number = number;
  round.start = start;
  round.end = end;
  round.duration_ms = end - start;
  for (const ReplayPlayer& player : players)
    round.tracks.push_back({player.id, {moving(0, 0.9, 0.9)}});
  return round;
}

// Holds the whole input of derive_round_events, with a model that starts empty. Two players on
// opposite sides share jett, which gives ability uses a choice of player, while sova and sage have
// one player each.
struct Match {
  std::vector<ReplayPlayer> players = {{"alpha-1", "捷风 · A1", "jett", "attack"},
                                       {"alpha-2", "猎枭 · A2", "sova", "attack"},
                                       {"bravo-1", "捷风 · B1", "jett", "defend"},
                                       {"bravo-2", "贤者 · B2", "sage", "defend"}};
  // Kills name players by these numbers. Tests use numbers absent from the map, such as 77 and 99,
  // for participants that are not players.
  NetIdMap net_ids = {{1, "alpha-1"}, {2, "alpha-2"}, {3, "bravo-1"}, {4, "bravo-2"}};
  EventModel model;
  MapCalibration calibration;
  std::vector<ReplayRound> rounds;

  Match() {
    // Map x = world y, map y = world x: sites at map (0.1, 0.2) and (0.9, 0.8).
    calibration.map_id = "test";
    calibration.x_multiplier = 1;
    calibration.y_multiplier = 1;
    calibration.sites = {{"A", 0.2, 0.1}, {"B", 0.8, 0.9}};
    rounds.push_back(make_round(4, kStart, kEnd, players));
  }

  // The player must have a track in the chosen round, because the lookup result is dereferenced
  // directly. The round argument is an index into rounds, not a round number: index 0 is round 4.
  // Tests edit the track through the returned reference.
  PlayerTrack& track(const std::string& player_id, std::size_t round = 0) {
    return *find_track(rounds[round].tracks, player_id);
  }

  // Adds events and death frames to rounds and rewrites alive flags there, so set up the model and
  // the tracks before calling it.
  Status run() { return derive_round_events(rounds, players, model, net_ids, calibration); }
};

// Takes net ids and an absolute time, unlike moving(). Fields not set here keep their defaults,
// and a kill without a killer is valid input.
KillCandidate kill_of(std::uint64_t victim, std::int64_t time,
                      std::optional<std::uint64_t> killer = std::nullopt) {
  KillCandidate kill;
  kill.time = time;
  kill.victim = victim;
  kill.killer = killer;
  return kill;
}

// Keeps the order of the events, so comparing the list checks the sorting and the numbering at
// once.
std::vector<std::string> event_ids(const ReplayRound& round) {
  std::vector<std::string> ids;
  for (const ReplayEvent& event : round.events) ids.push_back(event.id);
  return ids;
}

// ---- Frame lookup ------------------------------------------------------------

TEST(FrameAt, LatestFrameAtOrBefore) {
  // In these three tracks x serves as a label that tells which frame was found. The two frames at
  // 100 differ only in x, which shows that the later one in the list wins.
  const PlayerTrack sorted{
      "p", {moving(0, 0.1, 0), moving(100, 0.2, 0), moving(100, 0.3, 0), moving(200, 0.4, 0)}};
  // In time order up to 150, then frames appended out of order.
  const PlayerTrack tail{"p",
                         {moving(0, 0.1, 0), moving(100, 0.2, 0), moving(150, 0.3, 0),
                          moving(50, 0.5, 0), moving(120, 0.6, 0), moving(100, 0.7, 0)}};
  const PlayerTrack unsorted{"p",
                             {moving(200, 0.4, 0), moving(0, 0.1, 0), moving(100, 0.2, 0),
                              moving(50, 0.5, 0), moving(100, 0.3, 0)}};
  // With a prefix of 3, the tail track yields one candidate from the ordered part and one from the
  // rest, and the later in time wins. At 130 that is 100 against 120, giving x 0.6; at 1000 it is
  // 150 against 120, giving 0.3. At 100 both parts offer a frame at 100, and the one further down
  // the list, 0.7, is taken.
  struct Case {
    const char* name;
    const PlayerTrack* track;
    // Number of leading frames the caller vouches are in time order. Zero promises nothing, and 1
    // holds for any non-empty track, which is why it suits the unsorted one.
    std::size_t sorted_prefix;
    std::int64_t r;
    std::optional<double> x;  // of the frame found
  } cases[] = {
      {"sorted, before every frame", &sorted, 4, -1, std::nullopt},
      {"sorted, on the first", &sorted, 4, 0, 0.1},
      {"sorted, between", &sorted, 4, 99, 0.1},
      {"sorted, equal times give the last", &sorted, 4, 100, 0.3},
      {"sorted, after the last", &sorted, 4, 5000, 0.4},
      {"tail, later in time than the prefix's", &tail, 3, 60, 0.5},
      {"tail, nothing early enough in the tail", &tail, 3, 40, 0.1},
      {"tail, later in time than every other", &tail, 3, 130, 0.6},
      {"tail, equal times give the last in the tail", &tail, 3, 100, 0.7},
      {"tail, the prefix's is latest", &tail, 3, 1000, 0.3},
      {"unsorted, before every frame", &unsorted, 1, -1, std::nullopt},
      {"unsorted, latest in time, not in list", &unsorted, 1, 75, 0.5},
      {"unsorted, equal times give the last", &unsorted, 1, 150, 0.3},
      {"unsorted, after the last", &unsorted, 0, 200, 0.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackFrame* frame = frame_at(*c.track, c.r, c.sorted_prefix);
    ASSERT_EQ(frame != nullptr, c.x.has_value());
    if (frame != nullptr) {
      EXPECT_EQ(frame->x, *c.x);
    }
  }
  // However much of a sorted track is searched rather than scanned, the
  // result is the same.
  for (std::int64_t r = -10; r <= 250; r += 5) {
    for (std::size_t prefix = 0; prefix < sorted.frames.size(); ++prefix) {
      SCOPED_TRACE(std::to_string(r) + " " + std::to_string(prefix));
      // Compares pointers rather than values, so both calls must pick the very same element,
      // including which of the two frames at 100.
      EXPECT_EQ(frame_at(sorted, r, prefix), frame_at(sorted, r, sorted.frames.size()));
    }
  }
  EXPECT_EQ(frame_at(PlayerTrack{"p", {}}, 0, 0), nullptr);
}

TEST(NearestPlayerAt, WithinReach) {
  // Nearly all positions that matter lie on y = 0.5, so a distance is just the difference in x.
  // Having alpha-1 at x 0 makes that difference the point's own x, without rounding, for the two
  // cases around the 0.035 limit. At 1000 alpha-2 arrives on the same spot as alpha-1 to make the
  // tie.
  const std::vector<PlayerTrack> tracks = {
      {"alpha-1", {moving(0, 0.0, 0.5)}},
      {"alpha-2", {moving(0, 0.9, 0.9), moving(1000, 0.0, 0.5)}},
      {"bravo-1", {moving(500, 0.6, 0.5)}},
      {"bravo-2", {moving(500, 0.3, 0.5), moving(100, 0.5, 0.5)}},  // out of order
  };
  struct Case {
    const char* name;
    // Round time at which positions are taken. For bravo-2 at 400 the frame at 500 is still ahead,
    // so the one at 100 counts although it is listed later: x 0.5 is 0.01 from the point at 0.51.
    std::int64_t r;
    MapPoint point;
    std::optional<std::string> player;
  } cases[] = {
      {"exactly 0.035 away", 0, {0.035, 0.5}, "alpha-1"},
      {"0.0351 away", 0, {0.0351, 0.5}, std::nullopt},
      {"no frame at r yet", -1, {0.0, 0.5}, std::nullopt},
      {"a tie goes to the earlier track", 1000, {0.0, 0.5}, "alpha-1"},
      {"a later track strictly nearer", 600, {0.59, 0.5}, "bravo-1"},
      {"a frame after r does not count", 499, {0.6, 0.5}, std::nullopt},
      {"the latest frame in time of an unsorted track", 400, {0.51, 0.5}, "bravo-2"},
      {"the nearest is too far", 600, {0.45, 0.2}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nearest_player_at(tracks, c.r, c.point), c.player);
  }
  EXPECT_EQ(nearest_player_at({}, 0, {0.5, 0.5}), std::nullopt);
}

TEST(FilterPlayerRecords, RoundAndPlayerInListOrder) {
  // The times for alpha-1 in round 0 run 500, 300, 100, so a filter that sorted its result would
  // fail here. Dead and alive records are both kept.
  const std::vector<LifeRecord> records = {{"alpha-1", 0, 500, false},
                                           {"alpha-1", 1, 100, false},
                                           {"alpha-2", 0, 200, false},
                                           {"alpha-1", 0, 300, true},
                                           {"alpha-1", 0, 100, false}};
  std::vector<LifeRecord> kept = filter_player_records(records, 0, PlayerTrack{"alpha-1", {}});
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].time, 500);
  EXPECT_EQ(kept[1].time, 300);
  EXPECT_TRUE(kept[1].alive);
  EXPECT_EQ(kept[2].time, 100);
  EXPECT_TRUE(filter_player_records(records, 2, PlayerTrack{"alpha-1", {}}).empty());
  EXPECT_TRUE(filter_player_records(records, 0, PlayerTrack{"bravo-1", {}}).empty());
}

// ---- Kills -------------------------------------------------------------------

TEST(DeriveRoundEvents, KillEvent) {
  // A weapon fills the first field and an ability the last; each id must reach its own event
  // field, with the other left unset. The middle field is the display name.
  KillingItem vandal{"vandal", "狂徒", std::nullopt};
  KillingItem arrow{std::nullopt, "狩猎之怒", "sova-ultimate"};
  struct Case {
    const char* name;
    // Number 99 has no entry in net_ids. The kill still produces an event, only without a killer
    // id, in contrast to an unknown victim, whose kill is dropped.
    std::optional<std::uint64_t> killer;
    std::optional<KillingItem> item;
    bool headshot, wallbang;
    std::optional<std::int64_t> multi_kill;
    std::optional<std::string> killer_id;
    // The item's name when there is an item, whatever the flags say: the first case is a headshot
    // and still expects the plain name. Without an item the text is built from the flags, first
    // headshot or ordinary kill, then the suffix for a wallbang.
    const char* weapon;
  } cases[] = {
      {"weapon", 1, vandal, true, false, 2, "alpha-1", "狂徒"},
      {"killing ability", 2, arrow, false, true, std::nullopt, "alpha-2", "狩猎之怒"},
      {"no item", 1, std::nullopt, false, false, std::nullopt, "alpha-1", "击杀"},
      {"no item, headshot", 1, std::nullopt, true, false, std::nullopt, "alpha-1", "爆头"},
      {"no item, headshot through a wall", 1, std::nullopt, true, true, std::nullopt, "alpha-1",
       "爆头 · 穿墙"},
      {"no item, through a wall", 1, std::nullopt, false, true, std::nullopt, "alpha-1",
       "击杀 · 穿墙"},
      {"killer not a player", 99, std::nullopt, true, true, 1, std::nullopt, "爆头 · 穿墙"},
      {"no killer", std::nullopt, vandal, false, false, std::nullopt, std::nullopt, "狂徒"},
      {"killed by oneself", 3, vandal, false, false, std::nullopt, "bravo-1", "狂徒"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Match match;
    KillCandidate kill = kill_of(3, kStart + 2500, c.killer);
    kill.item = c.item;
    kill.headshot = c.headshot;
    kill.wallbang = c.wallbang;
    kill.multi_kill_count = c.multi_kill;
    match.model.kill_candidates = {kill};
    // The frame at 2000 is the latest one before the kill at 2500, so its position is what the
    // event must carry.
    match.track("bravo-1").frames = {moving(2000, 0.25, 0.75, 45.5)};
    ASSERT_TRUE(match.run().ok());

    ASSERT_EQ(match.rounds[0].events.size(), 1u);
    const ReplayEvent& event = match.rounds[0].events[0];
    EXPECT_EQ(event.id, "round-4-kill-1");
    EXPECT_EQ(event.type, "kill");
    EXPECT_EQ(event.time_ms, 2500);
    EXPECT_EQ(event.killer_player_id, c.killer_id);
    EXPECT_EQ(event.victim_player_id, "bravo-1");
    // A kill names its participants through the killer and victim fields alone; the general player
    // field stays unset.
    EXPECT_EQ(event.player_id, std::nullopt);
    EXPECT_EQ(event.position.x, 0.25);
    EXPECT_EQ(event.position.y, 0.75);
    EXPECT_EQ(event.weapon, c.weapon);
    EXPECT_EQ(event.weapon_id, c.item ? c.item->weapon_id : std::nullopt);
    EXPECT_EQ(event.source_ability_id, c.item ? c.item->ability_id : std::nullopt);
    EXPECT_EQ(event.headshot, c.headshot);
    EXPECT_EQ(event.wallbang, c.wallbang);
    // Each case has a single kill, which counts as the round's first even when it has no killer or
    // the victim killed themselves.
    EXPECT_EQ(event.first_kill, true);
    EXPECT_EQ(event.multi_kill_count, c.multi_kill);
  }
}

TEST(DeriveRoundEvents, DeathFrame) {
  struct Case {
    const char* name;
    std::vector<TrackFrame> frames;   // the victim's movement frames
    std::vector<std::int64_t> kills;  // round times of kills of the victim, in list order
    TrackFrame death;                 // the death frame of the last kill
  } cases[] = {
      {"copied from the frame before",
       {moving(1000, 0.2, 0.3, 90), moving(3000, 0.6, 0.7, -10)},
       {2000},
       {2000, 0.2, 0.3, false, 0, 90}},
      {"a frame at the same time counts",
       {moving(1000, 0.2, 0.3), moving(2000, 0.4, 0.5, 1.5)},
       {2000},
       {2000, 0.4, 0.5, false, 0, 1.5}},
      {"no frame before: the middle of the map",
       {moving(3000, 0.6, 0.7, 30)},
       {500},
       {500, 0.5, 0.5, false, 0, std::nullopt}},
      {"movement frames out of time order",
       {moving(1000, 0.1, 0.1, 1), moving(3000, 0.3, 0.3, 3), moving(2500, 0.25, 0.25, 2)},
       {2700},
       {2700, 0.25, 0.25, false, 0, 2}},
      {"death frames out of time order",
       {moving(1000, 0.1, 0.1, 1), moving(2000, 0.2, 0.2, 2), moving(3000, 0.3, 0.3, 3)},
       {2500, 4000},
       {4000, 0.3, 0.3, false, 0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Match match;
    for (std::int64_t r : c.kills) match.model.kill_candidates.push_back(kill_of(3, kStart + r));
    match.track("bravo-1").frames = c.frames;
    ASSERT_TRUE(match.run().ok());

    const std::vector<TrackFrame>& frames = match.track("bravo-1").frames;
    // One frame is added per kill and no movement frame is replaced, even when both share a time.
    ASSERT_EQ(frames.size(), c.frames.size() + c.kills.size());
    const TrackFrame* death = nullptr;
    for (const TrackFrame& frame : frames) {
      // Keeps the last match on purpose. In the case with a movement frame at 2000, that frame is
      // marked dead as well, and the death frame sorts after it.
      if (frame.time_ms == c.death.time_ms && !frame.alive) death = &frame;
    }
    ASSERT_NE(death, nullptr);
    EXPECT_EQ(death->x, c.death.x);
    EXPECT_EQ(death->y, c.death.y);
    EXPECT_EQ(death->facing_degrees, c.death.facing_degrees);
    EXPECT_EQ(death->health, std::optional<std::uint8_t>(0));
    // Events are sorted by time and the last kill in each case is also the latest, so the back
    // element belongs to the expected death frame.
    const ReplayEvent& event = match.rounds[0].events.back();
    EXPECT_EQ(event.time_ms, c.death.time_ms);
    EXPECT_EQ(event.position.x, c.death.x);
    EXPECT_EQ(event.position.y, c.death.y);
  }
}

TEST(DeriveRoundEvents, FirstKillGoesToTheFirstInListOrder) {
  Match match;
  match.rounds.push_back(make_round(5, 300000, 400000, match.players));
  // In both rounds the earlier kill is listed second. It comes first in the sorted events, yet
  // keeps number 2 and is not the first kill. Numbering and the first-kill flag start afresh in
  // round 5.
  match.model.kill_candidates = {kill_of(3, kStart + 5000, 1), kill_of(4, kStart + 3000, 1),
                                 kill_of(1, 300000 + 7000, 4), kill_of(2, 300000 + 1000, 4)};
  ASSERT_TRUE(match.run().ok());

  struct Expected {
    const char* id;
    std::int64_t time;
    bool first;
  };
  const std::vector<Expected> expected[] = {
      {{"round-4-kill-2", 3000, false}, {"round-4-kill-1", 5000, true}},
      {{"round-5-kill-2", 1000, false}, {"round-5-kill-1", 7000, true}},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::vector<ReplayEvent>& events = match.rounds[i].events;
    ASSERT_EQ(events.size(), expected[i].size());
    for (std::size_t e = 0; e < events.size(); ++e) {
      EXPECT_EQ(events[e].id, expected[i][e].id);
      EXPECT_EQ(events[e].time_ms, expected[i][e].time);
      EXPECT_EQ(events[e].first_kill, expected[i][e].first);
    }
  }
}

TEST(DeriveRoundEvents, KillOfAPlayerWithoutTrack) {
  Match match;
  // The id resolves to a player, but no round has a track for that player. This is an error,
  // whereas a victim whose id does not resolve is skipped silently.
  match.net_ids.emplace(9, "bravo-9");
  match.model.kill_candidates = {kill_of(9, kStart + 1000, 1)};
  Status status = match.run();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "击杀事件没有对应玩家轨迹");
}

// ---- Outside the rounds and unknown ids ----------------------------------------

TEST(DeriveRoundEvents, ItemsOutsideEveryRoundOrOfUnknownPlayersLeaveNoTrace) {
  Match match;
  match.rounds.push_back(make_round(5, 300000, 400000, match.players));
  // A revive refers to a player state, which in turn leads to a net id. Here 501 leads to alpha-1,
  // 502 to the unmapped 77, and 999, used below, has no state at all.
  match.model.player_states = {{501, 1}, {502, 77}};
  // One millisecond beyond each end of both rounds. The middle two values fall in the gap between
  // the rounds.
  for (std::int64_t t : std::initializer_list<std::int64_t>{kStart - 1, kEnd + 1, 299999, 400001}) {
    match.model.kill_candidates.push_back(kill_of(1, t, 3));
    match.model.revives.push_back(ResurrectRecord{t, 501});
    match.model.plants.push_back(PlantRecord{0.9, 0.9, t});
    match.model.spike_outcomes.push_back(SpikeOutcome{"detonated", t, 0.9, 0.9, true});
    // Every player stands at (0.9, 0.9) and two of them play jett, so a use wrongly let into a
    // round would find an owner and show up as an event.
    match.model.ability_uses.push_back(AbilityUse{"jett", "jett-dash", "顺风", t, 1000, 0.9, 0.9});
  }
  // Inside round 4, but the victim is not a player; the revives' ids do not
  // resolve; no player is on the ability's agent.
  match.model.kill_candidates.push_back(kill_of(77, kStart + 10, 1));
  match.model.revives.push_back(ResurrectRecord{kStart + 5, 999});
  match.model.revives.push_back(ResurrectRecord{kStart + 5, 502});
  match.model.ability_uses.push_back(
      AbilityUse{"omen", "omen-smoke", "暗影", kStart + 10, 1000, 0.9, 0.9});
  // A death in round 5 that a stray revive must not undo.
  match.model.kill_candidates.push_back(kill_of(1, 300000 + 1000, 3));
  // Round time 100000 is the very end of round 5. This frame comes after the death at 1000 and
  // must still be dead when the derivation is done.
  match.track("alpha-1", 1).frames.push_back(moving(100000, 0.9, 0.9));
  ASSERT_TRUE(match.run().ok());

  EXPECT_TRUE(match.rounds[0].events.empty());
  EXPECT_EQ(event_ids(match.rounds[1]), std::vector<std::string>{"round-5-kill-1"});
  for (const ReplayRound& round : match.rounds) {
    for (const PlayerTrack& track : round.tracks) {
      SCOPED_TRACE(round.id + " " + track.player_id);
      bool killed = round.number == 5 && track.player_id == "alpha-1";
      // The killed player has the initial frame, the death frame at 1000 and the frame added
      // above. The other tracks must keep their one frame.
      ASSERT_EQ(track.frames.size(), killed ? 3u : 1u);
      for (const TrackFrame& frame : track.frames) {
        EXPECT_EQ(frame.alive, !killed || frame.time_ms == 0);
      }
    }
  }
}

// ---- Alive flags ---------------------------------------------------------------

TEST(DeriveRoundEvents, AliveAndHealthFromDeathsAndRevives) {
  // Deaths and revives both take effect at their own millisecond, and a revive wins over a death
  // at the same time. In the first case the frame at 40000 is already dead and the one at 52000
  // already alive, with the death frame as the extra entry at 40000.
  struct Case {
    const char* name;
    std::vector<std::int64_t> deaths;
    std::vector<std::int64_t> revives;
    std::vector<std::int64_t> frames;  // movement frame times
    std::vector<bool> alive;           // every frame after the finish, death frames included
  } cases[] = {
      {"killed at 40000, revived at 52000",
       {40000},
       {52000},
       {30000, 40000, 45000, 51999, 52000, 60000},
       {true, false, false, false, false, true, true}},
      {"killed and revived at the same time",
       {50000},
       {50000},
       {40000, 50000, 60000},
       {true, true, true, true}},
      {"revived before a later death",
       {10000, 30000},
       {20000},
       {5000, 15000, 25000, 35000},
       {true, false, false, true, false, false}},
      {"a revive without a death", {}, {20000}, {5000, 25000}, {true, true}},
      {"killed, never revived", {20000}, {}, {5000, 19999, 20001}, {true, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Match match;
    // Revives in this test point at state 701, which leads to net id 2, the alpha-2 track examined
    // below.
    match.model.player_states = {{701, 2}};
    for (std::int64_t t : c.deaths) match.model.kill_candidates.push_back(kill_of(2, kStart + t));
    for (std::int64_t t : c.revives)
      match.model.revives.push_back(ResurrectRecord{kStart + t, 701});
    // The reference is held across run(), so this relies on the derivation changing tracks in
    // place rather than moving them.
    PlayerTrack& track = match.track("alpha-2");
    track.frames.clear();
    for (std::int64_t t : c.frames) track.frames.push_back(moving(t, 0.5, 0.5));
    ASSERT_TRUE(match.run().ok());

    ASSERT_EQ(track.frames.size(), c.alive.size());
    for (std::size_t i = 0; i < c.alive.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(track.frames[i].alive, c.alive[i]);
      // Health follows the alive flag: 0 when dead, unset when alive. A death frame revived in its
      // own millisecond must therefore lose its 0 again.
      EXPECT_EQ(track.frames[i].health, c.alive[i] ? std::nullopt : std::optional<std::uint8_t>(0));
      if (i > 0) {
        EXPECT_LE(track.frames[i - 1].time_ms, track.frames[i].time_ms);
      }
    }
  }
}

TEST(DeriveRoundEvents, FramesSortedByTimeWithDeathFramesAfterTheirMillisecond) {
  Match match;
  match.track("bravo-2").frames = {moving(3000, 0.3, 0.3), moving(1000, 0.1, 0.1),
                                   moving(2000, 0.21, 0.2), moving(2000, 0.22, 0.2)};
  match.model.kill_candidates = {kill_of(4, kStart + 2000)};
  ASSERT_TRUE(match.run().ok());

  struct Expected {
    std::int64_t time;
    double x;
    bool alive;
  };
  // The two movement frames at 2000 keep their list order and the death frame follows them,
  // copying x 0.22 from the later one. Both movement frames at 2000 are dead too, since the death
  // counts from that millisecond on.
  const Expected expected[] = {{1000, 0.1, true},
                               {2000, 0.21, false},
                               {2000, 0.22, false},
                               {2000, 0.22, false},
                               {3000, 0.3, false}};
  const std::vector<TrackFrame>& frames = match.track("bravo-2").frames;
  ASSERT_EQ(frames.size(), std::size(expected));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].time_ms, expected[i].time);
    EXPECT_EQ(frames[i].x, expected[i].x);
    EXPECT_EQ(frames[i].alive, expected[i].alive);
  }
}

TEST(DeriveRoundEvents, MissingTrackNamesTheFirstRoundAndPlayer) {
  Match match;
  match.rounds.push_back(make_round(5, 300000, 400000, match.players));
  match.rounds.push_back(make_round(6, 500000, 600000, match.players));
  // Index 1 is round 5 and index 2 is round 6. The report goes by round first and then by track
  // order, so alpha-2 in round 5 comes before bravo-2 in that round and before alpha-1 in round 6.
  match.track("alpha-2", 1).frames.clear();
  match.track("bravo-2", 1).frames.clear();
  match.track("alpha-1", 2).frames.clear();
  // Killed without any movement frame: the death frame is enough.
  match.track("bravo-1", 0).frames.clear();
  match.model.kill_candidates = {kill_of(3, kStart + 100)};
  Status status = match.run();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "第 5 回合缺少 alpha-2 的移动轨迹");
}

// ---- Plants, spike outcomes, abilities ---------------------------------------------

TEST(DeriveRoundEvents, PlantsAndSpikeOutcomes) {
  Match match;
  // Moves alpha-2 onto site A shortly before the plant at 10000. The others stay at (0.9, 0.9),
  // out of reach of all four spots, so the plant at 11000 and the defuse have no player.
  match.track("alpha-2").frames.push_back(moving(9000, 0.1, 0.2));
  match.model.plants = {{0.1, 0.2, kStart + 10000}, {0.6, 0.6, kStart + 11000}};
  // The two plants have used up numbers 1 and 2, so these become 3 and 4 in list order, although
  // the second happens earlier. The final flag selects the confidence: true gives exact, false
  // gives derived.
  match.model.spike_outcomes = {{"defused", kStart + 20000, 0.85, 0.8, true},
                                {"detonated", kStart + 15000, 0.1, 0.2, false}};
  ASSERT_TRUE(match.run().ok());

  const std::vector<ReplayEvent>& events = match.rounds[0].events;
  ASSERT_EQ(events.size(), 4u);
  struct Expected {
    const char* id;
    const char* type;
    std::int64_t time;
    std::optional<std::string> player;
    std::optional<std::string> action;
    std::optional<std::string> confidence;
    // The nearest site, however far away. The plant at (0.6, 0.6) is about 0.64 from A and 0.36
    // from B, so it belongs to B.
    const char* site;
  } expected[] = {
      {"round-4-plant", "plant", 10000, "alpha-2", std::nullopt, std::nullopt, "A"},
      {"round-4-plant", "plant", 11000, std::nullopt, std::nullopt, std::nullopt, "B"},
      {"round-4-spike-4", "spike", 15000, "alpha-2", "detonated", "derived", "A"},
      {"round-4-spike-3", "spike", 20000, std::nullopt, "defused", "exact", "B"},
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(events[i].id, expected[i].id);
    EXPECT_EQ(events[i].type, expected[i].type);
    EXPECT_EQ(events[i].time_ms, expected[i].time);
    EXPECT_EQ(events[i].player_id, expected[i].player);
    EXPECT_EQ(events[i].action, expected[i].action);
    EXPECT_EQ(events[i].confidence, expected[i].confidence);
    EXPECT_EQ(events[i].site, expected[i].site);
  }
  EXPECT_EQ(events[1].position.x, 0.6);
  EXPECT_EQ(events[3].position.x, 0.85);
  EXPECT_EQ(events[3].position.y, 0.8);
}

// The limit of 0.035 is inclusive for plants as well. Beyond it the plant event remains and merely
// has no player.
TEST(DeriveRoundEvents, PlantPlayerWithinReach) {
  struct Case {
    double offset;
    std::optional<std::string> player;
  } cases[] = {{0.035, "bravo-2"}, {0.0351, std::nullopt}, {0.0, "bravo-2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    Match match;
    match.track("bravo-2").frames = {moving(0, 0.0, 0.5)};
    match.model.plants = {{c.offset, 0.5, kStart + 1000}};
    ASSERT_TRUE(match.run().ok());
    ASSERT_EQ(match.rounds[0].events.size(), 1u);
    EXPECT_EQ(match.rounds[0].events[0].player_id, c.player);
  }
}

// All events share one counter per round. The seven kills take 1 to 7, the plant takes 8 without
// showing it in its id, the spike outcome gets 9 and the ability 10, although the ability happens
// first.
TEST(DeriveRoundEvents, CounterCountsEveryEarlierEventOfTheRound) {
  Match match;
  for (int i = 0; i < 7; ++i)
    match.model.kill_candidates.push_back(kill_of(1 + i % 4, kStart + 1000 * (i + 1)));
  match.model.plants = {{0.5, 0.5, kStart + 500}};
  match.model.spike_outcomes = {{"detonated", kStart + 60000, 0.5, 0.5, false}};
  match.model.ability_uses = {{"sage", "sage-wall", "寒冰", kStart + 100, 5000, 0.5, 0.5}};
  ASSERT_TRUE(match.run().ok());
  EXPECT_EQ(event_ids(match.rounds[0]),
            (std::vector<std::string>{"round-4-ability-10", "round-4-plant", "round-4-kill-1",
                                      "round-4-kill-2", "round-4-kill-3", "round-4-kill-4",
                                      "round-4-kill-5", "round-4-kill-6", "round-4-kill-7",
                                      "round-4-spike-9"}));
}

// The passes run kills, plants, spike outcomes, abilities, and the sort must be stable to keep
// that order at equal times. The model is filled the other way round to show that the order of
// assignment has no effect. The kill at 3999 moves ahead because of its time alone.
TEST(DeriveRoundEvents, EqualTimesKeepPassOrder) {
  Match match;
  const std::int64_t t = kStart + 4000;
  match.model.ability_uses = {{"sova", "sova-drone", "猎枭无人机", t, 5000, 0.5, 0.5}};
  match.model.spike_outcomes = {{"detonated", t, 0.5, 0.5, true}};
  match.model.plants = {{0.5, 0.5, t}};
  match.model.kill_candidates = {kill_of(1, t), kill_of(3, kStart + 3999)};
  ASSERT_TRUE(match.run().ok());
  EXPECT_EQ(event_ids(match.rounds[0]),
            (std::vector<std::string>{"round-4-kill-2", "round-4-kill-1", "round-4-plant",
                                      "round-4-spike-4", "round-4-ability-5"}));
}

TEST(DeriveRoundEvents, AbilityDuration) {
  struct Case {
    std::int64_t r;
    std::int64_t use_duration;
    // The use's own duration, capped by the time left in the round, where that cap never drops
    // below 800. At 80000 there are 20000 left, which shortens 30000. At 99500 only 500 are left,
    // so the cap is 800, but a use of 500 stays 500.
    std::int64_t duration;
  } cases[] = {{99500, 30000, 800}, {80000, 30000, 20000}, {10000, 30000, 30000},
               {99500, 500, 500},   {100000, 30000, 800},  {99200, 30000, 800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    Match match;  // the round lasts 100000 ms
    match.model.ability_uses = {
        {"sage", "sage-orb", "治疗宝珠", kStart + c.r, c.use_duration, 0.4, 0.6}};
    ASSERT_TRUE(match.run().ok());
    ASSERT_EQ(match.rounds[0].events.size(), 1u);
    const ReplayEvent& event = match.rounds[0].events[0];
    EXPECT_EQ(event.id, "round-4-ability-1");
    EXPECT_EQ(event.type, "ability");
    EXPECT_EQ(event.time_ms, c.r);
    // The sole sage player gets the use although its only frame is at (0.9, 0.9), far beyond the
    // reach that applies to plants.
    EXPECT_EQ(event.player_id, "bravo-2");
    EXPECT_EQ(event.agent_id, "sage");
    EXPECT_EQ(event.ability_id, "sage-orb");
    EXPECT_EQ(event.label, "治疗宝珠");
    EXPECT_EQ(event.position.x, 0.4);
    EXPECT_EQ(event.position.y, 0.6);
    EXPECT_EQ(event.duration_ms, c.duration);
  }
}

TEST(DeriveRoundEvents, AbilityGoesToTheNearestPlayerOnItsAgent) {
  // alpha-1 and bravo-1 play jett, alpha-2 sova; the use is at r = 5000.
  struct Case {
    const char* name;
    // In the first case alpha-2 stands exactly on the point but plays sova, so the use goes to
    // bravo-1 instead. In the tie, 0.25, 0.5 and 0.75 are exact in binary, which makes both
    // distances truly equal.
    std::vector<TrackFrame> alpha1, alpha2, bravo1;
    MapPoint point;
    std::optional<std::string> player;
  } cases[] = {
      {"the nearer one",
       {moving(0, 0.1, 0.1)},
       {moving(0, 0.6, 0.6)},
       {moving(0, 0.5, 0.5)},
       {0.6, 0.6},
       "bravo-1"},
      {"a tie goes to the earlier track",
       {moving(0, 0.25, 0.5)},
       {},
       {moving(0, 0.75, 0.5)},
       {0.5, 0.5},
       "alpha-1"},
      {"far away still counts", {moving(0, 0.0, 0.0)}, {}, {}, {1.0, 1.0}, "alpha-1"},
      {"only frames at or before the use count",
       {moving(0, 0.1, 0.1), moving(6000, 0.6, 0.6)},
       {},
       {moving(4000, 0.3, 0.3)},
       {0.6, 0.6},
       "bravo-1"},
      {"no jett with a frame yet",
       {moving(5001, 0.1, 0.1)},
       {moving(0, 0.6, 0.6)},
       {},
       {0.6, 0.6},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Match match;
    match.track("alpha-1").frames = c.alpha1;
    match.track("alpha-2").frames = c.alpha2;
    match.track("bravo-1").frames = c.bravo1;
    for (const char* id : {"alpha-1", "alpha-2", "bravo-1"}) {
      // Some cases leave a track empty, which would make run() fail. Round time 90000 lies well
      // after the use at 5000, so this frame cannot be chosen as a position.
      match.track(id).frames.push_back(moving(90000, 0.9, 0.9));  // keeps the finish content
    }
    match.model.ability_uses = {
        {"jett", "jett-smoke", "烟幕", kStart + 5000, 4000, c.point.x, c.point.y}};
    ASSERT_TRUE(match.run().ok());
    const std::vector<ReplayEvent>& events = match.rounds[0].events;
    // With no eligible player the use is dropped altogether, unlike a plant, which is kept without
    // one.
    if (!c.player) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].player_id, c.player);
  }
}

TEST(DeriveRoundEvents, NoPlayersNoAbilityEvents) {
  Match match;
  match.model.ability_uses = {{"jett", "jett-smoke", "烟幕", kStart + 5000, 4000, 0.9, 0.9}};
  // The tracks were built in the constructor and remain, with players standing right on the point.
  // Agents are known only through the player list, so nobody can be matched and the use yields no
  // event, without an error.
  match.players.clear();
  ASSERT_TRUE(match.run().ok());
  EXPECT_TRUE(match.rounds[0].events.empty());
}

}  // namespace
}  // namespace korvane
