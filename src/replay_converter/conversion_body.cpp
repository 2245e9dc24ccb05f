#include "replay_converter/conversion_body.h"

#include <string>
#include <string_view>

#include "replay_converter/event_reader.h"
#include "replay_converter/export_manifest.h"
#include "replay_converter/map_calibration.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

// Interim: stands for every step after the build gate until the full body
// replaces this file. It is not one of the texts the page is meant to show.
constexpr std::string_view kConversionUnfinished = "回放转换尚未完成";

}  // namespace

Result<ConversionSummary> build_replay_document(const std::filesystem::path& work_dir,
                                                const std::filesystem::path& replay_path) {
  KORVANE_ASSIGN_OR_RETURN(const ExportManifest manifest, read_export_manifest(work_dir / "manifest.json"));
  KORVANE_RETURN_IF_ERROR(check_replay_build(manifest.replay_build));
  KORVANE_ASSIGN_OR_RETURN(const EventModel model,
                           read_event_model(work_dir / "events.ndjson", replay_path, manifest.replay_build));
  if (find_calibration(model.map_id) == nullptr) return make_error(fill("缺少地图 {} 的坐标配置", {model.map_id}));
  return make_error(std::string(kConversionUnfinished));
}

}  // namespace korvane
