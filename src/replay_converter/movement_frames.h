// The movement pass: the one read of the sidecar's movement stream
// ("movement.ndjson", millions of lines) that serves two conversion steps.
//
//  - Position frames: each kept sample becomes a TrackFrame in its player's
//    track of the round that contains it. Per player and round at most one
//    sample per 150 ms survives, plus every sample on the round's last
//    millisecond.
//  - Armour matching: every usable sample (known character, integer time,
//    convertible position; no round needed, no thinning) is offered to the
//    buy-phase armour pickups within 500 ms of it (armor.h).
//
// Both steps would read the same file with the same reader and the same error
// texts, and the frames come first, so one read gives exactly their results
// and their errors. The conversion body calls, in this order:
//
//   KORVANE_ASSIGN_OR_RETURN(MovementPass movement,
//       run_movement_pass(work_dir / "movement.ndjson", rounds, net_ids,
//                         calibration, event_model.armor_spawns));
//   KORVANE_RETURN_IF_ERROR(derive_round_events(...));   // sorts frames, sets alive flags
//   assign_round_armor(rounds, movement.armor_pickups);  // carry-over, then pickups
//
// and movement.kept_frames becomes the summary's `frames`.
//
// Parsing is independent per line, applying the samples is not (the
// 150 ms thinning, the armour candidates and the first error all follow file
// order). So the pass is split in steps that every way of reading uses:
// read_movement_line() turns one line into a compact MovementSample (or the
// line's error); the pass then makes the look-ups that do not depend on order
// (the player, the round, the map point, the armour pickups near in time);
// and its applier applies the samples in file order. With one worker the
// calling thread does it all, line by line; with more, a reading thread cuts
// the file into blocks of whole lines (line_blocks.h), the workers turn
// blocks into prepared samples, and the calling thread applies the blocks
// strictly in order (ordered_blocks.h), doing only what depends on order.
// Both give the same frames, the same count and the same first error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay_converter/armor.h"
#include "replay_converter/json_values.h"
#include "replay_converter/line_reader.h"
#include "replay_converter/map_calibration.h"
#include "replay_converter/replay_document.h"
#include "replay_converter/result.h"
#include "replay_converter/round_time.h"

namespace korvane {

// The most parsing threads the pass starts, however many cores there are:
// beyond this the one applying thread and the reads are the limit.
inline constexpr std::size_t kMaxMovementWorkers = 8;
// The size of the blocks the parallel pass reads. At most
// kMovementBlocksPerWorker blocks per worker are in flight (from their fill
// until they are applied), so the pass holds a few MiB of the file whatever
// its size. A line longer than a block is read into a buffer grown for it
// (line_blocks.h). The reader takes a buffer for a block, of the usual size
// or grown, only when the buffers of the blocks in flight and it stay within
// a budget of twice that many blocks of this size (24 MiB with 8 workers),
// or when no other block is in flight, so that a single line longer than the
// budget is still read, alone (ordered_blocks.h). A grown buffer leaves the
// count once its block is worked, and the reader keeps the largest one given
// back as its spare for the next long line. So the blocks' buffers in flight
// never exceed the budget but for one block alone (for lines of 1.5 MiB:
// twelve buffers of 2 MiB at most), and beside them are at most the reader's
// spare and the usual buffers of the blocks not in flight; each block also
// keeps its prepared samples, at most 7/8 of a block (movement_frames.cpp).
// Long lines are parsed one at a time by the one parser kept for them, so
// that the parser's memory for them is held once.
inline constexpr std::size_t kMovementBlockBytes = std::size_t{512} << 10;
inline constexpr std::size_t kMovementBlocksPerWorker = 3;

struct MovementReadOptions {
  // Parsing threads: 0 takes movement_workers_for_cores() of the available
  // cores; 1 reads and applies on the calling thread alone.
  std::size_t workers = 0;
  std::size_t block_bytes = kMovementBlockBytes;
  std::size_t max_line_bytes = kMaxLineBytes;
};

// The worker count that `requested` stands for (see MovementReadOptions).
std::size_t movement_workers(std::size_t requested);

// The parsing threads for `cores` cores: one core is left to the reading
// and the applying thread, which would otherwise compete with the workers
// for every core; two cores still take two workers, which beat the serial
// path there; one core reads serially. At most kMaxMovementWorkers.
std::size_t movement_workers_for_cores(std::size_t cores);

// What the pass uses of one movement line: the line passed the type, net id
// and time checks; the rest of the checks need the rounds and the players.
struct MovementSample {
  std::uint64_t line_number = 0;
  std::uint64_t net_id = 0;                // shooter_character_net_guid
  std::int64_t time = 0;                   // time_ms, absolute
  std::optional<WorldPosition> position;   // numeric position.x and .y
  std::optional<double> yaw;               // a numeric yaw
};

struct MovementPass {
  std::uint64_t kept_frames = 0;           // samples kept as frames
  std::vector<ArmorPickup> armor_pickups;  // buy-phase pickups by time, candidates matched
};

// One line of the movement stream (without its line end, readable with
// simdjson's padding past it) as its sample: none for an empty line or one
// that the pass skips whatever the rounds, or the line's reading error
// (see parse_json_line).
Result<std::optional<MovementSample>> read_movement_line(JsonLineParser& parser, const std::string& path_text,
                                                         std::string_view line, std::uint64_t line_number,
                                                         std::size_t max_line_bytes);

// Reads `movement_path` once. Appends the kept samples to the tracks of
// `rounds` (which must be in increasing order of start), unsorted and with
// `alive` true, and matches the pickups tagged from `armor_spawns`.
// Errors, the first ending the pass: the line reader's three texts, and
// "移动轨迹没有对应玩家" when a kept sample's player has no track in its round.
// Frames appended before an error stay in the rounds.
Result<MovementPass> run_movement_pass(const std::filesystem::path& movement_path,
                                       std::vector<ReplayRound>& rounds, const NetIdMap& net_ids,
                                       const MapCalibration& calibration,
                                       const std::vector<ArmorSpawn>& armor_spawns,
                                       const MovementReadOptions& options = {});

}  // namespace korvane
