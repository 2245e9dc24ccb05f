// The hand-off's JSON check against the stream reader's parser on the same
// bytes: the program has one rule for what is valid JSON (every number of
// JSON's grammar, one nesting limit), so any disagreement is a failure.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "main/json_check.h"
#include "replay_converter/json_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = korvane::fuzz::as_text(data, size);
  static korvane::JsonLineParser parser;
  auto parsed = parser.parse(text);
  bool checked = korvane::is_one_json_text(text);
  if (parsed.ok() != checked) {
    korvane::fuzz::fail(checked ? "the check accepts what the parser refuses:"
                                : "the check refuses what the parser accepts:",
                        parsed.ok() ? std::string_view("") : std::string_view(parsed.error()));
  }
  return 0;
}
