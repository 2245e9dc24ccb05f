#include "replay_converter/movement_frames.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/cpu_cores.h"
#include "replay_converter/annotated_mutex.h"
#include "replay_converter/json_values.h"
#include "replay_converter/line_blocks.h"
#include "replay_converter/line_reader.h"
#include "replay_converter/ordered_blocks.h"

namespace korvane {
namespace {

constexpr std::string_view kMovementType = "remote_character_movement";
// Per player and round, kept samples are at least this far apart.
constexpr std::int64_t kSampleSpacingMs = 150;
constexpr std::string_view kMissingTrack = "移动轨迹没有对应玩家";

// The members of one movement line that the pass reads.
struct MovementMembers {
  std::optional<JsonValue> type;
  std::optional<JsonValue> net_id;
  std::optional<JsonValue> time;
  std::optional<JsonValue> position;
  std::optional<JsonValue> yaw;
};

constexpr JsonMemberSlot<MovementMembers> kMovementMembers[] = {
    {"type", &MovementMembers::type},
    {"shooter_character_net_guid", &MovementMembers::net_id},
    {"time_ms", &MovementMembers::time},
    {"position", &MovementMembers::position},
    {"yaw", &MovementMembers::yaw},
};

// Nearest with halves away from zero, in doubles: 6 decimals for map
// coordinates (scale 1e6), 3 for angles (scale 1e3).
double round_to_scale(double value, double scale) { return std::round(value * scale) / scale; }

// The players of the net-id map numbered 0..n-1, so that the per (round,
// player) state can live in a flat vector indexed by round * n + slot.
class PlayerSlots {
 public:
  explicit PlayerSlots(const NetIdMap& net_ids) {
    std::unordered_map<std::string_view, std::size_t> slot_of_player;
    for (const auto& [net_id, player_id] : net_ids) {
      auto [found, added] = slot_of_player.try_emplace(player_id, players_.size());
      if (added) players_.push_back(&player_id);
      slot_of_net_id_.emplace(net_id, found->second);
    }
  }

  std::optional<std::size_t> slot(std::uint64_t net_id) const {
    auto found = slot_of_net_id_.find(net_id);
    if (found == slot_of_net_id_.end()) return std::nullopt;
    return found->second;
  }
  const std::string& player(std::size_t slot) const { return *players_[slot]; }
  std::size_t count() const { return players_.size(); }

 private:
  std::unordered_map<std::uint64_t, std::size_t> slot_of_net_id_;
  std::vector<const std::string*> players_;  // the strings live in the net-id map
};

// A sample with the look-ups that do not depend on the order of samples
// already made: its player, its round, its map point and the armour pickups
// near it in time. Workers prepare their blocks' samples side by side, so
// applying them in file order does only what depends on that order.
struct PreparedSample {
  static constexpr std::uint32_t kNoRound = UINT32_MAX;
  std::int64_t time = 0;      // absolute
  MapPoint point{};           // the position on the map
  std::optional<double> yaw;  // a numeric yaw
  std::uint32_t slot = 0;     // the player's slot
  std::uint32_t round = kNoRound;
  // The armour pickups within reach in time: [pickups_begin, pickups_end).
  std::uint32_t pickups_begin = 0;
  std::uint32_t pickups_end = 0;
};

// Prepares samples; one per thread, as its round look-up remembers the last
// round found. It reads only what stays fixed during the pass: the players,
// the rounds' start and end, the calibration and the pickups' times (the
// applier changes only the tracks and the pickups' candidates).
class SamplePreparer {
 public:
  SamplePreparer(const PlayerSlots& slots, const std::vector<ReplayRound>& rounds, const MapCalibration& calibration,
                 const std::vector<ArmorPickup>& pickups)
      : slots_(slots), calibration_(calibration), pickups_(pickups), locator_(rounds) {}

  // None for a sample that can change nothing: of a character that is no
  // player, without a usable position (neither a frame nor an armour match
  // takes one without), or in no round and near no pickup.
  std::optional<PreparedSample> prepare(const MovementSample& sample) {
    std::optional<std::size_t> slot = slots_.slot(sample.net_id);
    if (!slot || !sample.position) return std::nullopt;
    std::optional<MapPoint> point = world_to_map_point(sample.position->x, sample.position->y, calibration_);
    if (!point) return std::nullopt;
    PreparedSample prepared;
    prepared.time = sample.time;
    prepared.point = *point;
    prepared.yaw = sample.yaw;
    prepared.slot = static_cast<std::uint32_t>(*slot);
    if (std::optional<std::size_t> round = locator_.find(sample.time)) {
      prepared.round = static_cast<std::uint32_t>(*round);
    }
    std::span<const ArmorPickup> nearby = pickups_near(pickups_, sample.time);
    prepared.pickups_begin = static_cast<std::uint32_t>(nearby.data() - pickups_.data());
    prepared.pickups_end = prepared.pickups_begin + static_cast<std::uint32_t>(nearby.size());
    if (prepared.round == PreparedSample::kNoRound && nearby.empty()) return std::nullopt;
    return prepared;
  }

 private:
  const PlayerSlots& slots_;
  const MapCalibration& calibration_;
  const std::vector<ArmorPickup>& pickups_;
  RoundLocator locator_;
};

// What the pass remembers of one player in one round.
struct RoundPlayerState {
  std::optional<std::int64_t> last_kept;  // timeMs of the last kept sample
  PlayerTrack* track = nullptr;           // found at the first kept sample
};

// Applies prepared samples to the rounds and the armour pickups, in file
// order: the rules that depend on order (the thinning, the armour
// candidates, the first error) all live here.
class MovementApplier {
 public:
  MovementApplier(std::vector<ReplayRound>& rounds, const PlayerSlots& slots, MovementPass& pass)
      : rounds_(rounds), pass_(pass), slots_(slots), states_(rounds.size() * slots_.count()) {}

  Status apply(const PreparedSample& sample) {
    // Frames: the sample's round and the 150 ms thinning.
    if (sample.round != PreparedSample::kNoRound) {
      ReplayRound& round = rounds_[sample.round];
      const std::int64_t time_ms = clamp_round_time(sample.time - round.start, round.duration_ms);
      RoundPlayerState& state = states_[sample.round * slots_.count() + sample.slot];
      const bool spaced = !state.last_kept || time_ms == round.duration_ms ||
                          time_ms - *state.last_kept >= kSampleSpacingMs;
      if (spaced) {
        // Only a sample that passed every check moves the last-kept time.
        state.last_kept = time_ms;
        if (!state.track) state.track = find_track(round.tracks, slots_.player(sample.slot));
        if (!state.track) return make_error(std::string(kMissingTrack));
        TrackFrame frame;
        frame.time_ms = time_ms;
        frame.x = round_to_scale(sample.point.x, 1e6);
        frame.y = round_to_scale(sample.point.y, 1e6);
        frame.alive = true;
        if (sample.yaw) {
          // A facing that is not finite (a huge or infinite yaw) is absent,
          // like a yaw that is not a number: the document never holds null.
          double facing = round_to_scale(*sample.yaw, 1e3);
          if (std::isfinite(facing)) frame.facing_degrees = facing;
        }
        state.track->frames.push_back(frame);
        ++pass_.kept_frames;
      }
    }

    // Armour: every usable sample, in or out of a round, thinned or not.
    if (sample.pickups_begin != sample.pickups_end) {
      std::span<ArmorPickup> nearby(pass_.armor_pickups.data() + sample.pickups_begin,
                                    sample.pickups_end - sample.pickups_begin);
      match_armor_sample(nearby, slots_.player(sample.slot), sample.time, sample.point);
    }
    return {};
  }

 private:
  std::vector<ReplayRound>& rounds_;
  MovementPass& pass_;
  const PlayerSlots& slots_;
  std::vector<RoundPlayerState> states_;
};

// One worker: reading and applying line by line on the calling thread.
Status apply_serially(const std::filesystem::path& path, const MovementReadOptions& options,
                      SamplePreparer preparer, MovementApplier& applier) {
  KORVANE_ASSIGN_OR_RETURN(JsonLineReader reader, JsonLineReader::open(path, options.max_line_bytes));
  JsonLineParser parser;
  while (true) {
    KORVANE_ASSIGN_OR_RETURN(bool has_line, reader.next_line());
    if (!has_line) return {};
    KORVANE_ASSIGN_OR_RETURN(
        std::optional<MovementSample> sample,
        read_movement_line(parser, reader.path_text(), reader.line(), reader.line_number(), options.max_line_bytes));
    if (!sample) continue;
    if (std::optional<PreparedSample> prepared = preparer.prepare(*sample)) {
      KORVANE_RETURN_IF_ERROR(applier.apply(*prepared));
    }
  }
}

// The parser that the workers share for lines longer than a block.
struct LongLineParser {
  Mutex mutex;
  JsonLineParser parser KORVANE_GUARDED_BY(mutex);
};

// A block of whole lines and the samples a worker prepared of it.
struct MovementBlock {
  LineBlock lines;
  std::vector<PreparedSample> samples;
  std::optional<Error> error;  // the first error after the samples: the line's, else the reading's
};

// Several workers: see the header. Gives none, having applied nothing, when
// its threads could not be started.
std::optional<Status> apply_in_parallel(const std::filesystem::path& path, const MovementReadOptions& options,
                                        std::size_t workers, const SamplePreparer& preparer,
                                        MovementApplier& applier) {
  Result<LineBlockReader> opened = LineBlockReader::open(path, options.block_bytes, options.max_line_bytes);
  if (!opened.ok()) return Status(std::move(opened).take_error());
  LineBlockReader& reader = *opened;
  const std::string& path_text = reader.path_text();

  std::vector<MovementBlock> blocks(workers * kMovementBlocksPerWorker);
  // The byte budget, for the blocks' lines: twice the ring's usual blocks.
  // The ring's usual blocks take half of it, so they never wait for it; only
  // grown blocks (long lines) fill it, and the reader then waits until a
  // worker gives a grown buffer back or a block is applied (ordered_blocks.h).
  const std::size_t max_bytes = 2 * blocks.size() * options.block_bytes;
  // The prepared samples are not counted: every block keeps its vector of
  // them, in flight or not, and a work only adds to it, which the budget
  // would not allow. They are bounded by the block's lines instead. A sample
  // takes 56 bytes, about half of the shortest line that gives one (a type,
  // player, time and position: 105 bytes with its line end), so a block of
  // the usual 512 KiB gives at most 4,993 samples (a grown one one more, its
  // long line, as it holds less than a usual block after it) and holds them
  // in a vector of 8,192 at most: 7/8 of a block beside its block of lines.
  static_assert(sizeof(PreparedSample) <= 56, "the bound on the samples counts on it");
  auto bytes = [](const MovementBlock& block) { return block.lines.capacity; };
  // Each worker's parser grows only to lines of a block's size; a longer
  // line is parsed with the one parser kept for long lines, so that their
  // parser memory is held once and reused, as on the serial path.
  std::vector<JsonLineParser> parsers(workers);
  std::vector<SamplePreparer> preparers(workers, preparer);
  LongLineParser long_lines;
  auto fill = [&](MovementBlock& block, const auto& make_room) {
    reader.fill(block.lines, make_room);
    return block.lines.last;
  };
  auto work = [&](MovementBlock& block, std::size_t worker) {
    block.samples.clear();
    block.error.reset();
    Status status = for_each_line_in_block(block.lines, [&](std::string_view line, std::uint64_t number) -> Status {
      std::optional<MovementSample> sample;
      if (line.size() <= options.block_bytes) {
        KORVANE_ASSIGN_OR_RETURN(sample,
                                 read_movement_line(parsers[worker], path_text, line, number, options.max_line_bytes));
      } else {
        MutexLock lock(long_lines.mutex);
        KORVANE_ASSIGN_OR_RETURN(
            sample, read_movement_line(long_lines.parser, path_text, line, number, options.max_line_bytes));
      }
      if (!sample) return {};
      if (std::optional<PreparedSample> prepared = preparers[worker].prepare(*sample)) {
        block.samples.push_back(*prepared);
      }
      return {};
    });
    if (!status.ok()) {
      block.error = std::move(status).take_error();
    } else if (block.lines.error) {
      block.error = *block.lines.error;
    }
    // The samples are all that applying needs.
    reader.give_back(block.lines);
  };
  auto apply = [&](MovementBlock& block) -> Status {
    for (const PreparedSample& sample : block.samples) KORVANE_RETURN_IF_ERROR(applier.apply(sample));
    if (block.error) return *block.error;
    return {};
  };
  return run_ordered_blocks(blocks, workers, max_bytes, bytes, fill, work, apply);
}

}  // namespace

std::size_t movement_workers(std::size_t requested) {
  if (requested > 0) return requested;
  return movement_workers_for_cores(available_cores());
}

std::size_t movement_workers_for_cores(std::size_t cores) {
  if (cores <= 1) return 1;
  return std::clamp<std::size_t>(cores - 1, 2, kMaxMovementWorkers);
}

Result<std::optional<MovementSample>> read_movement_line(JsonLineParser& parser, const std::string& path_text,
                                                         std::string_view line, std::uint64_t line_number,
                                                         std::size_t max_line_bytes) {
  if (line.empty()) return std::optional<MovementSample>();
  KORVANE_ASSIGN_OR_RETURN(JsonValue value, parse_json_line(parser, path_text, line, line_number, max_line_bytes));
  const MovementMembers members = json_members(value, kMovementMembers);
  if (!members.type || json_text(*members.type) != kMovementType) return std::optional<MovementSample>();
  std::optional<std::uint64_t> net_id = members.net_id ? json_unsigned(*members.net_id) : std::nullopt;
  if (!net_id) return std::optional<MovementSample>();
  std::optional<std::int64_t> time = members.time ? json_signed(*members.time) : std::nullopt;
  if (!time) return std::optional<MovementSample>();

  MovementSample sample;
  sample.line_number = line_number;
  sample.net_id = *net_id;
  sample.time = *time;
  if (members.position) sample.position = world_position(*members.position);
  if (members.yaw) sample.yaw = json_number(*members.yaw);
  return std::optional<MovementSample>(sample);
}

Result<MovementPass> run_movement_pass(const std::filesystem::path& movement_path,
                                       std::vector<ReplayRound>& rounds, const NetIdMap& net_ids,
                                       const MapCalibration& calibration,
                                       const std::vector<ArmorSpawn>& armor_spawns,
                                       const MovementReadOptions& options) {
  MovementPass pass;
  // The rounds' start and end do not change before the armour step, so the
  // pickups can be tagged now.
  pass.armor_pickups = armor_pickups_by_time(armor_spawns, rounds);
  const PlayerSlots slots(net_ids);
  const SamplePreparer preparer(slots, rounds, calibration, pass.armor_pickups);
  MovementApplier applier(rounds, slots, pass);

  const std::size_t workers = movement_workers(options.workers);
  if (workers > 1) {
    if (std::optional<Status> status = apply_in_parallel(movement_path, options, workers, preparer, applier)) {
      KORVANE_RETURN_IF_ERROR(*status);
      return pass;
    }
  }
  KORVANE_RETURN_IF_ERROR(apply_serially(movement_path, options, preparer, applier));
  return pass;
}

}  // namespace korvane
