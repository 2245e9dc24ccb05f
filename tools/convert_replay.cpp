// Headless conversion for developers: runs the same conversion as the
// converter page's convert command, with the same sidecar lookup and
// directories, and prints the summary JSON (exit 0) or the error text (exit 1).
//
//   convert_replay /path/to/match.vrf

#include <cstdio>
#include <string>

#include "platform/app_paths.h"
#include "platform/process.h"
#include "replay_converter/conversion_driver.h"
#include "replay_converter/fatal.h"
#include "replay_converter/replay_document.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s REPLAY.vrf\n", argv[0]);
    return 2;
  }
  // A file size limit fails the write with its error text, as in the window.
  korvane::ignore_file_size_limit_signal();
  korvane::SystemPathResolver paths;
  try {
    auto summary = korvane::convert_vrf_replay(paths, std::filesystem::path(argv[1]));
    if (!summary.ok()) {
      std::fprintf(stderr, "%s\n", summary.error().c_str());
      return 1;
    }
    std::string text;
    korvane::serialize_conversion_summary(text, *summary);
    std::printf("%s\n", text.c_str());
    return 0;
  } catch (const korvane::FatalFault&) {
    // The fault's message is already on standard error.
    return 1;
  }
}
