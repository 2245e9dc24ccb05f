// A whole events file (and the same bytes as the replay that the map scan
// reads when the stream names no map), through the event stream reader.
#include <cstdint>

#include "fuzz_support.h"
#include "replay_converter/event_reader.h"
#include "replay_converter/export_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto events = korvane::fuzz::write_scratch_file("events.ndjson", data, size);
  auto replay = korvane::fuzz::write_scratch_file("match.vrf", data, size);
  auto model = korvane::read_event_model(events, replay, korvane::kAcceptedReplayBuild);
  if (!model.ok() && model.error().empty()) korvane::fuzz::fail("a failure without its text");
  return 0;
}
