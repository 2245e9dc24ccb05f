// A command's argument object as the page passes it: the text arguments are
// taken out of it, or the call gets the invalid-argument text.
#include <cstdint>

#include "fuzz_support.h"
#include "main/command_call.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvane::CommandCall call{"desktop_convert_replay", std::string(korvane::fuzz::as_text(data, size)),
                            korvane::CommandReply([](bool, std::string) {})};
  for (const char* key : {"replayPath", "replayJsonPath", "mapId"}) {
    auto text = korvane::take_text_argument(call, key);
    if (text.ok()) {
      (void)korvane::json_string(*text);
    } else if (text.error().empty()) {
      korvane::fuzz::fail("a refusal without its text");
    }
  }
  return 0;
}
