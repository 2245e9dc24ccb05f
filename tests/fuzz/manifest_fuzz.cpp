// The export manifest, read from its file.
#include <cstdint>

#include "fuzz_support.h"
#include "replay_converter/export_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = korvane::fuzz::write_scratch_file("manifest.json", data, size);
  auto manifest = korvane::read_export_manifest(path);
  // Only a manifest that was read has a build to check. The check's result is dropped, as a
  // refused build is no finding; an empty error text is.
  if (manifest.ok()) {
    (void)korvane::check_replay_build(manifest->replay_build);
  } else if (manifest.error().empty()) {
    korvane::fuzz::fail("a failure without its text");
  }
  return 0;
}
