// The site address rules: parsing, the origin and the edits the shell makes.
#include <cstdint>

#include "fuzz_support.h"
#include "main/site_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = korvane::SiteUrl::parse(korvane::fuzz::as_text(data, size));
  if (!url.ok()) return 0;
  (void)url->href();
  (void)url->origin();
  korvane::SiteUrl api = *url;
  api.set_path("/api/lineups");
  api.clear_query();
  api.append_query_pair("status", korvane::fuzz::as_text(data, size));
  (void)api.request_target_url();
  return 0;
}
