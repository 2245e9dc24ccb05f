#include "replay_converter/conversion_body.h"

#include <string>
#include <string_view>

#include "replay_converter/export_manifest.h"

namespace korvane {
namespace {

// Interim: stands for every step after the build gate until the full body
// replaces this file. It is not one of the texts the page is meant to show.
constexpr std::string_view kConversionUnfinished = "回放转换尚未完成";

}  // namespace

Result<ConversionSummary> build_replay_document(const std::filesystem::path& work_dir,
                                                const std::filesystem::path& /*replay_path*/) {
  KORVANE_ASSIGN_OR_RETURN(const ExportManifest manifest, read_export_manifest(work_dir / "manifest.json"));
  KORVANE_RETURN_IF_ERROR(check_replay_build(manifest.replay_build));
  return make_error(std::string(kConversionUnfinished));
}

}  // namespace korvane
