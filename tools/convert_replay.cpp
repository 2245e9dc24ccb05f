// Headless conversion for developers: runs the same conversion as the
// converter page's convert command, with the same replay parser lookup and
// directories, and prints the summary JSON (exit 0) or the error text (exit 1).
//
//   convert_replay /path/to/match.vrf
//   convert_replay --help

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/app_paths.h"
#include "platform/process.h"
#include "replay_converter/conversion_driver.h"
#include "replay_converter/fatal.h"
#include "replay_converter/replay_document.h"

namespace {

constexpr std::string_view kUsage =
    "usage: convert_replay REPLAY.vrf\n"
    "Converts the replay as the converter page does, writes the replay document beside it and\n"
    "prints the conversion summary (exit 0), or prints the error text (exit 1).\n"
    "The replay parser is the program that KORVANE_REPLAY_PARSER names, else\n"
    "replay-parser/CliReader beside this program.\n";

int usage(std::FILE* stream, int status) {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stream);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage(stderr, 2);
  const std::string_view argument = argv[1];
  if (argument == "--help" || argument == "-h") return usage(stdout, 0);
  // An option this tool does not know is a mistake, not a replay path; a
  // replay whose name starts with "-" is given as ./-name.
  if (argument.starts_with("-")) {
    std::fprintf(stderr, "convert_replay: unknown option %s\n", argv[1]);
    return usage(stderr, 2);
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
