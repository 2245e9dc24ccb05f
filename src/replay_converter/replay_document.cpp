/*
 * Turns a finished ReplayDocument into a JSON file beside the replay, and counts what the
 * conversion summary reports. The write_ helpers each emit one level of the document through a
 * single JsonWriter, whose FileWriter remembers a failure, so the levels above can stop early.
 * write_replay_document drives the sequence: create a temporary file, serialize into it, finish
 * it, and only then move it to a final name. OutputCandidates holds the naming rule that both this
 * move and output_replay_path follow.
 */
#include "replay_converter/replay_document.h"

#include <sys/stat.h>

#include <charconv>

#include "replay_converter/json_writer.h"
#include "replay_converter/text.h"

namespace korvane {

namespace {

// Covers both ends of the job, a temporary file that cannot be created and a finished one that
// cannot be placed; kWriteError covers what lies between.
constexpr std::string_view kCreateError = "无法创建回放 JSON：{}";
constexpr std::string_view kWriteError = "无法写入回放 JSON：{}";

constexpr std::string_view kOutputSuffix = ".pelliwin-replay.json";
// The document's temporary name while it is written: hidden, and without the
// suffix, so that the hand-off never serves a document still being written.
constexpr std::string_view kTemporaryPrefix = ".pelliwin-replay-";
// Inclusive: with the unnumbered first name this makes 9999 names to try.
constexpr int kLastNumberedCandidate = 9999;
constexpr std::size_t kIdTextLength = 8;

using DocumentWriter = JsonWriter<FileWriter>;

// The file name without its final extension, or "replay" when that is not
// valid UTF-8 (the id and the output name must be readable text).
std::string replay_stem(const std::filesystem::path& replay_path) {
  // Only the last extension goes: "a.b.bin" gives "a.b".
  std::string stem = replay_path.stem().native();
  if (!is_valid_utf8(stem)) return "replay";
  return stem;
}

// Any failure of stat, not just a missing file, reads as free. The answer can be out of date at
// once, so write_replay_document still handles a name that turns out to exist when it places the
// file.
bool is_taken(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

// Plain ranges do not depend on the locale and accept a negative char, so every byte of a
// multi-byte UTF-8 character is simply rejected.
bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Generic over the sink because the document goes to a file and the summary to a string.
template <class Sink>
void text_member(JsonWriter<Sink>& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.write_text(value);
}

// An absent value leaves the whole member out instead of writing null; an empty string that is
// present is still written. The two helpers below follow the same rule, so false and 0 are written
// too.
void optional_text(DocumentWriter& w, std::string_view key, const std::optional<std::string>& value) {
  if (value) text_member(w, key, *value);
}

void optional_bool(DocumentWriter& w, std::string_view key, std::optional<bool> value) {
  if (!value) return;
  w.key(key);
  w.write_bool(*value);
}

void optional_int(DocumentWriter& w, std::string_view key, std::optional<std::int64_t> value) {
  if (!value) return;
  w.key(key);
  w.write_int(*value);
}

void write_player(DocumentWriter& w, const ReplayPlayer& player) {
  w.begin_object();
  text_member(w, "id", player.id);
  text_member(w, "displayName", player.display_name);
  text_member(w, "agentId", player.agent_id);
  text_member(w, "side", player.side);
  w.end_object();
}

void write_frame(DocumentWriter& w, const TrackFrame& frame) {
  w.begin_object();
  w.key("timeMs");
  w.write_int(frame.time_ms);
  w.key("x");
  w.write_double(frame.x);
  w.key("y");
  w.write_double(frame.y);
  w.key("alive");
  w.write_bool(frame.alive);
  // The test is for presence, so a health of 0 is written.
  if (frame.health) {
    w.key("health");
    w.write_uint(*frame.health);
  }
  if (frame.facing_degrees) {
    w.key("facingDegrees");
    w.write_double(*frame.facing_degrees);
  }
  w.end_object();
}

void write_track(DocumentWriter& w, const PlayerTrack& track) {
  w.begin_object();
  text_member(w, "playerId", track.player_id);
  w.key("frames");
  w.begin_array();
  // Frames go out in the order they are stored. Nothing here sorts them, so the tracks must
  // already be in time order; the movement pass leaves them unsorted.
  for (const TrackFrame& frame : track.frames) write_frame(w, frame);
  w.end_array();
  w.end_object();
}

// One layout serves every event type: id, type, time and position are always present, and the
// optional members show only what was set for this event.
void write_event(DocumentWriter& w, const ReplayEvent& event) {
  w.begin_object();
  text_member(w, "id", event.id);
  text_member(w, "type", event.type);
  w.key("timeMs");
  w.write_int(event.time_ms);
  optional_text(w, "killerPlayerId", event.killer_player_id);
  optional_text(w, "victimPlayerId", event.victim_player_id);
  optional_text(w, "playerId", event.player_id);
  optional_text(w, "agentId", event.agent_id);
  optional_text(w, "abilityId", event.ability_id);
  w.key("position");
  w.begin_object();
  w.key("x");
  w.write_double(event.position.x);
  w.key("y");
  w.write_double(event.position.y);
  w.end_object();
  optional_text(w, "weapon", event.weapon);
  optional_text(w, "weaponId", event.weapon_id);
  optional_bool(w, "headshot", event.headshot);
  optional_bool(w, "wallbang", event.wallbang);
  optional_bool(w, "firstKill", event.first_kill);
  optional_int(w, "multiKillCount", event.multi_kill_count);
  optional_text(w, "sourceAbilityId", event.source_ability_id);
  optional_text(w, "action", event.action);
  optional_text(w, "site", event.site);
  optional_text(w, "confidence", event.confidence);
  optional_int(w, "durationMs", event.duration_ms);
  optional_text(w, "label", event.label);
  w.end_object();
}

void write_equipment(DocumentWriter& w, const RoundEquipment& equipment) {
  w.begin_object();
  text_member(w, "playerId", equipment.player_id);
  text_member(w, "armor", equipment.armor);
  w.end_object();
}

// Returns false as soon as the file has failed, so that a full disk does not
// cost formatting the rest of a large round.
bool write_round(DocumentWriter& w, const FileWriter& file, const ReplayRound& round) {
  w.begin_object();
  text_member(w, "id", round.id);
  w.key("number");
  w.write_uint(round.number);
  w.key("durationMs");
  w.write_int(round.duration_ms);
  text_member(w, "attackingTeam", round.attacking_team);
  optional_text(w, "winner", round.winner);
  text_member(w, "result", round.result);
  w.key("tracks");
  w.begin_array();
  for (const PlayerTrack& track : round.tracks) {
    write_track(w, track);
    // Checked after each track, since a track carries a whole list of frames. Returning here
    // leaves arrays and objects open in the JSON, so the caller must not go on writing.
    if (file.failed()) return false;
  }
  w.end_array();
  w.key("events");
  w.begin_array();
  for (const ReplayEvent& event : round.events) write_event(w, event);
  w.end_array();
  w.key("equipment");
  w.begin_array();
  for (const RoundEquipment& equipment : round.equipment) write_equipment(w, equipment);
  w.end_array();
  w.end_object();
  return !file.failed();
}

// Matches the type text exactly and scans every event of every round on each call.
std::uint64_t count_events_of_type(const std::vector<ReplayRound>& rounds, std::string_view type) {
  std::uint64_t count = 0;
  for (const ReplayRound& round : rounds) {
    for (const ReplayEvent& event : round.events) {
      if (event.type == type) ++count;
    }
  }
  return count;
}

}  // namespace

// Keeps the first `count` ASCII letters and digits and drops everything between them:
// "Ab-12_xyz789" with a count of 8 gives "Ab12xyz7". Text with fewer gives a shorter result,
// possibly an empty one.
std::string keep_ascii_alnum(std::string_view text, std::size_t count) {
  std::string kept;
  for (char c : text) {
    if (kept.size() == count) break;
    if (is_ascii_alnum(c)) kept.push_back(c);
  }
  return kept;
}

// Depends on the file name alone, so names that share their first eight kept characters share an
// id, and a name without any gives just "cn13-".
std::string replay_document_id(const std::filesystem::path& replay_path) {
  return "cn13-" + keep_ascii_alnum(replay_stem(replay_path), kIdTextLength);
}

namespace {

// The output names beside the replay in the order they are tried: the first
// candidate, then the numbered ones 2 to 9999.
class OutputCandidates {
 public:
  explicit OutputCandidates(const std::filesystem::path& replay_path)
      : stem_(replay_stem(replay_path)),
        folder_(replay_path.parent_path()),
        first_(folder_ / (stem_ + std::string(kOutputSuffix))) {}

  const std::filesystem::path& first() const { return first_; }

  // Calls `try_name(path) -> bool` for each candidate until it returns true;
  // returns whether one did.
  template <class TryName>
  bool find(TryName&& try_name) const {
    if (try_name(first_)) return true;
    std::string name;
    for (int n = 2; n <= kLastNumberedCandidate; ++n) {
      // Eight chars are ample for the four digits of 9999, so to_chars cannot run out of room and
      // its error code is not looked at. It writes no terminating null, hence the append by range
      // below.
      char number[8];
      char* number_end = std::to_chars(number, number + sizeof number, n).ptr;
      // For stem "game" and n = 2 this builds "game.2.pelliwin-replay.json"; the suffix brings its
      // own dot. assign() lets the loop reuse the string's buffer.
      name.assign(stem_).append(1, '.').append(number, number_end).append(kOutputSuffix);
      if (try_name(folder_ / name)) return true;
    }
    return false;
  }

 private:
  // Members are initialised in declaration order and first_ is built from the other two, so it
  // must stay after them.
  std::string stem_;
  std::filesystem::path folder_;
  std::filesystem::path first_;
};

}  // namespace

// Only predicts the name and reserves nothing, so the path that write_replay_document returns may
// differ. `chosen` starts as the first candidate, so the result of find() can be ignored: with
// every name taken, the answer is the one that would be overwritten.
std::filesystem::path output_replay_path(const std::filesystem::path& replay_path) {
  const OutputCandidates candidates(replay_path);
  std::filesystem::path chosen = candidates.first();
  candidates.find([&chosen](const std::filesystem::path& candidate) {
    if (is_taken(candidate)) return false;
    chosen = candidate;
    return true;
  });
  return chosen;
}

Status serialize_replay_document(FileWriter& writer, const ReplayDocument& document) {
  DocumentWriter w(writer);
  w.begin_object();
  w.key("schemaVersion");
  w.write_uint(document.schema_version);
  text_member(w, "id", document.id);
  text_member(w, "title", document.title);
  text_member(w, "source", document.source);
  text_member(w, "mapId", document.map_id);
  text_member(w, "gameVersion", document.game_version);
  w.key("players");
  w.begin_array();
  for (const ReplayPlayer& player : document.players) write_player(w, player);
  w.end_array();
  w.key("rounds");
  w.begin_array();
  for (const ReplayRound& round : document.rounds) {
    // The writer's own status carries the reason for the failure; write_round only says that there
    // was one.
    if (!write_round(w, writer, round)) return writer.status();
  }
  w.end_array();
  w.end_object();
  return writer.status();
}

void serialize_conversion_summary(std::string& out, const ConversionSummary& summary) {
  StringSink sink(out);
  JsonWriter w(sink);
  w.begin_object();
  text_member(w, "outputPath", summary.output_path);
  w.key("players");
  w.write_uint(summary.players);
  w.key("rounds");
  w.write_uint(summary.rounds);
  w.key("frames");
  w.write_uint(summary.frames);
  w.key("kills");
  w.write_uint(summary.kills);
  w.key("plants");
  w.write_uint(summary.plants);
  w.key("abilities");
  w.write_uint(summary.abilities);
  text_member(w, "gameVersion", summary.game_version);
  text_member(w, "mapId", summary.map_id);
  w.end_object();
}

std::uint64_t count_kill_events(const std::vector<ReplayRound>& rounds) {
  return count_events_of_type(rounds, "kill");
}

std::uint64_t count_plant_events(const std::vector<ReplayRound>& rounds) {
  return count_events_of_type(rounds, "plant");
}

std::uint64_t count_ability_events(const std::vector<ReplayRound>& rounds) {
  return count_events_of_type(rounds, "ability");
}

Result<std::filesystem::path> write_replay_document(const std::filesystem::path& replay_path,
                                                    const ReplayDocument& document,
                                                    const FileSystemCalls& calls) {
  FileWriter writer(calls);
  // The temporary file is made in the folder that will hold the final name, so placing it does not
  // have to cross file systems.
  if (Status created = writer.create_temporary(replay_path.parent_path(), kTemporaryPrefix); !created.ok()) {
    return make_error(fill(kCreateError, {created.error()}));
  }
  Status written = serialize_replay_document(writer, document);
  // finish() also closes the file after a failed write, and reports a final
  // flush, sync or close that fails after every earlier write succeeded.
  Status finished = writer.finish();
  // When both failed, the write error is reported, as it came first.
  const Status& outcome = written.ok() ? finished : written;
  if (!outcome.ok()) return make_error(fill(kWriteError, {outcome.error()}));

  // The first free name by the naming rule; a name that another writer took
  // since it was looked at is skipped like one taken before.
  const OutputCandidates candidates(replay_path);
  std::filesystem::path placed;
  std::error_code move_error;
  const bool found = candidates.find([&](const std::filesystem::path& candidate) {
    if (is_taken(candidate)) return false;
    move_error = writer.place_at_free_name(candidate);
    // Only this error moves on to the next name. Any other one ends the search as well, so `found`
    // means that the search stopped at a name, not that the file was placed; move_error tells the
    // two apart.
    if (move_error == std::errc::file_exists) return false;
    placed = candidate;
    return true;
  });
  if (!found) {
    // Every name is taken: the rules overwrite the first one.
    placed = candidates.first();
    // Assigning move_error afresh matters: if a name was lost to another writer during the search,
    // it still holds file_exists.
    move_error = writer.place_replacing(placed);
  }
  if (move_error) return make_error(fill(kCreateError, {system_error_text(move_error)}));
  return placed;
}

// The document must have its final events, since kills, plants and abilities are counted from it
// here. The frame count is passed in from the movement pass instead of being recounted, and
// `output_path` should be the path the document was really placed at.
ConversionSummary make_conversion_summary(const ReplayDocument& document,
                                          const std::filesystem::path& output_path,
                                          std::uint64_t kept_frames) {
  ConversionSummary summary;
  summary.output_path = path_text(output_path);
  summary.players = document.players.size();
  summary.rounds = document.rounds.size();
  summary.frames = kept_frames;
  summary.kills = count_kill_events(document.rounds);
  summary.plants = count_plant_events(document.rounds);
  summary.abilities = count_ability_events(document.rounds);
  summary.game_version = document.game_version;
  summary.map_id = document.map_id;
  return summary;
}

}  // namespace korvane
