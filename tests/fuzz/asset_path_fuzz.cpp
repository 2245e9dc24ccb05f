// The asset lookup that answers the web view's requests: any request path
// finds an asset of the table.
#include <cstdint>

#include "fuzz_support.h"
#include "main/embedded_assets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path = korvane::fuzz::as_text(data, size);
  (void)korvane::normalize_asset_path(path);
  const korvane::AssetEntry& entry = korvane::find_asset(korvane::embedded_asset_table(), path);
  bool in_table = false;
  for (const korvane::AssetEntry& asset : korvane::embedded_asset_table()) in_table = in_table || &asset == &entry;
  if (!in_table) korvane::fuzz::fail("the lookup answered with an entry outside the table");
  return 0;
}
