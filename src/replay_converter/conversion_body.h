// The body of one conversion: from the sidecar's export files in the work
// directory to the replay document written beside the replay.
#pragma once

#include <filesystem>

#include "replay_converter/movement_frames.h"
#include "replay_converter/replay_document.h"
#include "replay_converter/result.h"

namespace korvane {

// How the conversion reads its exports. The program always takes the
// defaults; tests and benchmarks choose e.g. the movement pass's workers.
struct ConversionOptions {
  MovementReadOptions movement;
};

// Reads the export files in `work_dir`, writes the replay document beside
// `replay_path` and returns the summary, or the error text. Blocking.
Result<ConversionSummary> build_replay_document(const std::filesystem::path& work_dir,
                                                const std::filesystem::path& replay_path,
                                                const ConversionOptions& options = {});

}  // namespace korvane
