// Map recognition over replay bytes: the scan of the replay file, and the
// text rule on the same bytes. A name that the text rule finds in the whole
// (UTF-8 valid) text, the scan finds too when the file fits one read.
#include <cstdint>

#include "fuzz_support.h"
#include "replay_converter/map_recognition.h"
#include "replay_converter/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = korvane::fuzz::as_text(data, size);
  const korvane::MapCalibration* in_text = korvane::match_calibrated_map(bytes);
  auto path = korvane::fuzz::write_scratch_file("match.vrf", data, size);
  auto scanned = korvane::scan_replay_for_map(path);
  if (korvane::is_valid_utf8(bytes)) {
    const korvane::MapCalibration* found = scanned.ok() ? *scanned : nullptr;
    if (found != in_text) korvane::fuzz::fail("the scan and the text rule disagree");
  }
  return 0;
}
