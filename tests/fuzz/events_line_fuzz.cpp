// One events line: parsed as the stream reader parses it, searched for a map
// and read with every value rule.
#include <cmath>
#include <cstdint>

#include "fuzz_support.h"
#include "replay_converter/json_values.h"
#include "replay_converter/map_recognition.h"

namespace {

// Reads every value of the tree with the reading rules, depth first.
void read_all(korvane::JsonValue value, int depth) {
  using simdjson::dom::element_type;
  (void)korvane::json_unsigned(value);
  (void)korvane::json_signed(value);
  (void)korvane::json_number(value);
  (void)korvane::json_text(value);
  (void)korvane::json_is_true(value);
  if (value.type() == element_type::ARRAY) {
    for (korvane::JsonValue item : simdjson::dom::array(value)) read_all(item, depth + 1);
  } else if (value.type() == element_type::OBJECT) {
    for (auto field : simdjson::dom::object(value)) {
      // The later value of a repeated key is the one a look-up finds.
      auto found = korvane::json_member(value, field.key);
      if (!found) korvane::fuzz::fail("a key of the object is not found");
      read_all(field.value, depth + 1);
    }
  }
  if (depth > korvane::kJsonMaxDepth) korvane::fuzz::fail("a value deeper than the nesting limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static korvane::JsonLineParser parser;
  auto value = parser.parse(korvane::fuzz::as_text(data, size));
  if (!value.ok()) return 0;
  (void)korvane::find_map_in_value(*value);
  read_all(*value, 1);
  return 0;
}
