// The replay document (the conversion's output file), the conversion summary
// returned to the converter page, their exact JSON text, the name of the
// output file beside the replay and the writing of that file.
//
// Field order below is the key order in the JSON text; an empty optional is
// left out of its object, key and all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay_converter/file_writer.h"
#include "replay_converter/result.h"

namespace korvane {

struct ReplayPlayer {
  std::string id;            // "id"
  std::string display_name;  // "displayName"
  std::string agent_id;      // "agentId"
  std::string side;          // "side"
};

struct TrackFrame {
  std::int64_t time_ms = 0;  // "timeMs", since the round start
  double x = 0;              // "x", map coordinate
  double y = 0;              // "y", map coordinate
  bool alive = false;        // "alive"
  std::optional<std::uint8_t> health;   // "health"
  std::optional<double> facing_degrees;  // "facingDegrees"
};

struct PlayerTrack {
  std::string player_id;           // "playerId"
  std::vector<TrackFrame> frames;  // "frames"
};

struct EventPosition {
  double x = 0;  // "x"
  double y = 0;  // "y"
};

struct ReplayEvent {
  std::string id;            // "id"
  std::string type;          // "type": "kill", "plant", "spike" or "ability"
  std::int64_t time_ms = 0;  // "timeMs", since the round start
  std::optional<std::string> killer_player_id;   // "killerPlayerId"
  std::optional<std::string> victim_player_id;   // "victimPlayerId"
  std::optional<std::string> player_id;          // "playerId"
  std::optional<std::string> agent_id;           // "agentId"
  std::optional<std::string> ability_id;         // "abilityId"
  EventPosition position;                        // "position"
  std::optional<std::string> weapon;             // "weapon"
  std::optional<std::string> weapon_id;          // "weaponId"
  std::optional<bool> headshot;                  // "headshot"
  std::optional<bool> wallbang;                  // "wallbang"
  std::optional<bool> first_kill;                // "firstKill"
  std::optional<std::int64_t> multi_kill_count;  // "multiKillCount"
  std::optional<std::string> source_ability_id;  // "sourceAbilityId"
  std::optional<std::string> action;             // "action"
  std::optional<std::string> site;               // "site"
  std::optional<std::string> confidence;         // "confidence"
  std::optional<std::int64_t> duration_ms;       // "durationMs"
  std::optional<std::string> label;              // "label"
};

struct RoundEquipment {
  std::string player_id;  // "playerId"
  std::string armor;      // "armor"
};

struct ReplayRound {
  std::string id;                     // "id"
  std::uint64_t number = 0;           // "number"
  std::int64_t duration_ms = 0;       // "durationMs"
  std::string attacking_team;         // "attackingTeam"
  std::optional<std::string> winner;  // "winner"
  std::string result;                 // "result"
  std::vector<PlayerTrack> tracks;    // "tracks"
  std::vector<ReplayEvent> events;    // "events"
  std::vector<RoundEquipment> equipment;  // "equipment"
  // Absolute replay times in milliseconds; kept in memory only, never written.
  std::int64_t start = 0;
  std::int64_t end = 0;
};

struct ReplayDocument {
  std::uint8_t schema_version = 1;        // "schemaVersion"
  std::string id;                         // "id", see replay_document_id
  std::string title;                      // "title"
  std::string source = "pelliwin-json";   // "source"
  std::string map_id;                     // "mapId"
  std::string game_version;               // "gameVersion"
  std::vector<ReplayPlayer> players;      // "players"
  std::vector<ReplayRound> rounds;        // "rounds"
};

struct ConversionSummary {
  std::string output_path;     // "outputPath", lossy text of the written file's path
  std::uint64_t players = 0;   // "players"
  std::uint64_t rounds = 0;    // "rounds"
  std::uint64_t frames = 0;    // "frames": kept movement samples, death frames not counted
  std::uint64_t kills = 0;     // "kills"
  std::uint64_t plants = 0;    // "plants"
  std::uint64_t abilities = 0;  // "abilities"
  std::string game_version;    // "gameVersion"
  std::string map_id;          // "mapId"
};

// The first `count` ASCII letters and digits of `text`, in order; every other
// byte is skipped.
std::string keep_ascii_alnum(std::string_view text, std::size_t count);

// "cn13-" followed by the first 8 ASCII letters and digits of the replay's
// file stem ("replay" when the file name is not valid UTF-8).
std::string replay_document_id(const std::filesystem::path& replay_path);

// Where the document goes: beside the replay, "{stem}.pelliwin-replay.json",
// or "{stem}.{n}.pelliwin-replay.json" for the first free n in 2..9999. When
// every one of them is taken, the first name (which the write then replaces).
// A name is taken when stat() of it, following links, succeeds. Creates nothing.
std::filesystem::path output_replay_path(const std::filesystem::path& replay_path);

// Writes the document's JSON text in one pass. Error: the writer's error text.
Status serialize_replay_document(FileWriter& writer, const ReplayDocument& document);

// Appends the summary's JSON text to `out`. Appending to a string cannot
// fail, so there is no error to return.
void serialize_conversion_summary(std::string& out, const ConversionSummary& summary);

// Events over all rounds whose type is exactly "kill", "plant", "ability".
std::uint64_t count_kill_events(const std::vector<ReplayRound>& rounds);
std::uint64_t count_plant_events(const std::vector<ReplayRound>& rounds);
std::uint64_t count_ability_events(const std::vector<ReplayRound>& rounds);

// Writes the document beside the replay and returns the path it took. The
// text goes to a new temporary file in the replay's folder, without a name
// where the file system allows (FileWriter::create_temporary), through an
// 8 KiB buffer, then synced; it is given its name only when complete: the
// name output_replay_path chooses, without replacing anything
// (FileWriter::place_at_free_name says what a file system without a
// no-replace rename and links allows); a name taken in the meantime moves on
// to the next candidate, and only when every candidate is taken is the first
// one replaced, in one step. Errors:
// "无法创建回放 JSON：{}" when the temporary file cannot be created or moved
// into place, "无法写入回放 JSON：{}" when any write, the final flush, the
// sync or the close fails. A failure removes the temporary file and leaves
// every existing file as it was; a process killed during the write leaves no
// file behind (a named temporary file only where unnamed ones are missing;
// where links are missing too, a kill between the claim and the rename also
// leaves the empty claim under the document's name).
Result<std::filesystem::path> write_replay_document(const std::filesystem::path& replay_path,
                                                    const ReplayDocument& document,
                                                    const FileSystemCalls& calls = real_file_system_calls());

// The summary of a written document. `kept_frames` is the number of movement
// samples kept as frames (death frames excluded), which the document alone
// cannot tell.
ConversionSummary make_conversion_summary(const ReplayDocument& document,
                                          const std::filesystem::path& output_path,
                                          std::uint64_t kept_frames);

}  // namespace korvane
