/*
 * Turns the manifest, event and movement exports of a work directory into one replay document and
 * its summary. The manifest comes first, since its build is checked before the events are read and
 * is then passed to that read. One rounds vector is handed from step to step, gaining data on the
 * way, and is moved into the document at the end. A failing step returns its error at once.
 */
#include "replay_converter/conversion_body.h"

#include <string>
#include <string_view>

#include "replay_converter/armor.h"
#include "replay_converter/event_reader.h"
#include "replay_converter/export_manifest.h"
#include "replay_converter/map_calibration.h"
#include "replay_converter/movement_frames.h"
#include "replay_converter/round_events.h"
#include "replay_converter/rounds.h"
#include "replay_converter/teams.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

constexpr std::string_view kMissingCalibration = "缺少地图 {} 的坐标配置";
constexpr std::string_view kTitle = "国服 13.02 · {}实战回放";

}  // namespace

Result<ConversionSummary> build_replay_document(const std::filesystem::path& work_dir,
                                                const std::filesystem::path& replay_path,
                                                const ConversionOptions& options) {
  const std::filesystem::path events_path = work_dir / "events.ndjson";
  const std::filesystem::path movement_path = work_dir / "movement.ndjson";
  const std::filesystem::path manifest_path = work_dir / "manifest.json";

  KORVANE_ASSIGN_OR_RETURN(const ExportManifest manifest, read_export_manifest(manifest_path));
  KORVANE_RETURN_IF_ERROR(check_replay_build(manifest.replay_build));
  KORVANE_ASSIGN_OR_RETURN(EventModel model, read_event_model(events_path, replay_path, manifest.replay_build));

  const MapCalibration* calibration = find_calibration(model.map_id);
  // This test must stay ahead of the steps below, which dereference the pointer.
  if (calibration == nullptr) return make_error(fill(kMissingCalibration, {model.map_id}));

  // Each step reads what the earlier ones put into the rounds, so the order
  // is fixed; nothing is written unless every step succeeded.
  KORVANE_ASSIGN_OR_RETURN(TeamsAndPlayers teams, build_teams_and_players(model.players, *calibration));
  std::vector<ReplayRound> rounds = collect_rounds(model.round_results, model, teams.players);
  // The armour pickups returned here refer to rounds by index, so rounds must not be added,
  // removed or reordered before assign_round_armor() has used them.
  KORVANE_ASSIGN_OR_RETURN(
      MovementPass movement,
      run_movement_pass(movement_path, rounds, teams.net_ids, *calibration, model.armor_spawns, options.movement));
  KORVANE_RETURN_IF_ERROR(derive_round_events(rounds, teams.players, model, teams.net_ids, *calibration));
  assign_round_armor(rounds, movement.armor_pickups);

  ReplayDocument document;
  document.id = replay_document_id(replay_path);
  document.title = fill(kTitle, {calibration->display_name});
  document.map_id = model.map_id;
  // From here on model, teams and rounds are being moved from; read what is needed from the
  // document instead.
  document.game_version = std::move(model.replay_build);
  document.players = std::move(teams.players);
  document.rounds = std::move(rounds);

  // The output name beside the replay is chosen when the complete document
  // is moved into place.
  KORVANE_ASSIGN_OR_RETURN(const std::filesystem::path output_path, write_replay_document(replay_path, document));
  // The summary takes the output path, so it can be made only after the write has returned one.
  return make_conversion_summary(document, output_path, movement.kept_frames);
}

}  // namespace korvane
