// The entry of one conversion: checks the replay path, finds the sidecar
// parser, runs it into a private work directory, hands that directory to the
// conversion body and removes it again.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/app_paths.h"
#include "replay_converter/replay_document.h"
#include "replay_converter/result.h"

namespace korvane {

// The step after a successful sidecar run: the work directory holding the
// exports and the replay path in, the summary or an error text out.
using ConversionBody = std::function<Result<ConversionSummary>(
    const std::filesystem::path& work_dir, const std::filesystem::path& replay_path)>;

// Converts the `.vrf` replay at `replay_path` (taken as it is, without
// normalisation) with build_replay_document as the body. Blocks for the whole
// sidecar run. The work directory, once created, is gone when this returns.
Result<ConversionSummary> convert_vrf_replay(const PathResolver& paths,
                                             const std::filesystem::path& replay_path);

// The same with the body given, so that tests can see what the body receives.
Result<ConversionSummary> convert_vrf_replay(const PathResolver& paths,
                                             const std::filesystem::path& replay_path,
                                             const ConversionBody& body);

}  // namespace korvane
