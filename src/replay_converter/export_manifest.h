// The sidecar's export manifest ("manifest.json") and the game-build gate.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "replay_converter/json_values.h"
#include "replay_converter/result.h"

namespace korvane {

// The only game build the converter has been verified against.
inline constexpr std::string_view kAcceptedReplayBuild = "++Ares-Core+release-china-13.02";

struct ExportManifest {
  std::string replay_build;
};

// Reads the manifest strictly: an object with one string `replay_build`
// (other keys skipped, a repeated one refused) or a one-element array.
Result<ExportManifest> read_export_manifest(const std::filesystem::path& manifest_path);

// The record rules alone, on a parsed value (for tests and for the reader).
Result<ExportManifest> manifest_from_json(JsonValue value);

// Refuses every build but the accepted one, byte for byte, with
// "当前转换器只验证了国服 13.02，回放版本为 {}".
Status check_replay_build(std::string_view build);

}  // namespace korvane
