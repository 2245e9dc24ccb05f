// The replay hand-off: checks that a path names a converted replay document,
// reads it whole, opens a one-time loopback bridge that serves exactly those
// bytes, and opens the web replay page in the user's browser with the
// bridge's port and token in the page address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/launcher.h"
#include "replay_converter/input_limits.h"
#include "replay_converter/result.h"

namespace korvane {

// Every name the converter gives its documents ends with this, byte for byte.
inline constexpr std::string_view kReplayDocumentSuffix = ".pelliwin-replay.json";
// Random bytes behind each bridge token (48 hexadecimal digits).
inline constexpr std::size_t kBridgeTokenBytes = 24;
// The bridge serves the document under this prefix followed by the token.
inline constexpr std::string_view kBridgePathPrefix = "/replay/";
// Path of the web replay page on the product web site.
inline constexpr std::string_view kReplayPagePath = "/tactics/replay";

// What the command answers when its blocking work ends abnormally (a fatal
// fault inside open_replay_in_browser) instead of returning.
inline constexpr std::string_view kOpenReplayTaskFailed = "打开回放任务意外终止";

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string hex_token(std::span<const std::uint8_t> bytes);

// The blocking body of the hand-off: checks and reads the document at
// `replay_json_path`, starts its bridge on a detached thread and runs
// `browser_launcher` with the page address built from `site_url`. Answers the
// page address, or the error text of the first step that failed. A failure
// after the bridge started leaves it running until it is served or expires.
// The system random generator or thread creation failing is a fatal fault.
Result<std::string> open_replay_in_browser(std::string replay_json_path, std::string site_url,
                                           std::string_view browser_launcher = kDefaultBrowserLauncher);

}  // namespace korvane
