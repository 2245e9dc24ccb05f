// Reading rules for JSON values of the sidecar's exports and of our own
// fixed tables, on top of simdjson's DOM.
//
// simdjson keeps repeated keys in document order, and our rule is "the later
// value counts", so keys are looked up here by a scan that keeps the last
// match. simdjson also refuses two kinds of valid JSON numbers: integer
// literals beyond 64 bits and literals beyond the range of a double. Every
// JSON number reads as the nearest double (the infinity of its sign beyond the
// range), so JsonLineParser retries such a text with those literals rewritten.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay_converter/input_limits.h"
#include "replay_converter/result.h"

namespace korvane {

using JsonValue = simdjson::dom::element;

// The value under `key` when `value` is an object holding it; with a repeated
// key the later value counts. Anything that is not an object finds nothing.
std::optional<JsonValue> json_member(JsonValue value, std::string_view key);

// One member that a reader takes from an object: its key and the field of
// the reader's `Members` struct that receives its value.
template <class Members>
struct JsonMemberSlot {
  std::string_view key;
  std::optional<JsonValue> Members::*field;
};

// The members named in `slots`, taken from `value` in one scan of the object
// (a reader takes several members of every line, and a look-up per member
// would scan the object once each). With a repeated key the later value
// counts; other members are passed over. Anything that is not an object
// gives none of them.
template <class Members, std::size_t N>
Members json_members(JsonValue value, const JsonMemberSlot<Members> (&slots)[N]) {
  Members members;
  if (value.type() != simdjson::dom::element_type::OBJECT) return members;
  for (auto field : simdjson::dom::object(value)) {
    for (const JsonMemberSlot<Members>& slot : slots) {
      if (field.key == slot.key) {
        members.*slot.field = field.value;
        break;
      }
    }
  }
  return members;
}

// A JSON number written as an integer (no fraction, no exponent) in 0..2^64-1.
std::optional<std::uint64_t> json_unsigned(JsonValue value);
// A JSON number written as an integer in -2^63..2^63-1.
std::optional<std::int64_t> json_signed(JsonValue value);
// Any JSON number, as the nearest double: beyond the double range the
// infinity of its sign, so callers that need a finite value check for it.
std::optional<double> json_number(JsonValue value);
// A JSON string.
std::optional<std::string_view> json_text(JsonValue value);
// The JSON literal true (only that).
bool json_is_true(JsonValue value);

// The same rules applied to a member: absent members give nothing.
std::optional<std::uint64_t> member_unsigned(JsonValue object, std::string_view key);
std::optional<std::int64_t> member_signed(JsonValue object, std::string_view key);
std::optional<double> member_number(JsonValue object, std::string_view key);
std::optional<std::string_view> member_text(JsonValue object, std::string_view key);
bool member_is_true(JsonValue object, std::string_view key);

// Parses one text holding exactly one JSON value (whitespace around it allowed).
// The parser and its buffers are reused from call to call, so a stream of
// lines costs no allocation per line once the longest line has been seen.
// The returned value stays valid until the next parse. Nesting deeper than
// kJsonMaxDepth is refused.
class JsonLineParser {
 public:
  JsonLineParser();
  // On failure the result holds the JSON reader's description of the error.
  Result<JsonValue> parse(std::string_view text);
  // The same without a copy: `data` must stay readable for
  // simdjson::SIMDJSON_PADDING bytes past `size` (their content does not matter).
  Result<JsonValue> parse_padded(const char* data, std::size_t size);

 private:
  bool rewrite_wide_numbers(std::string_view text);
  void restore_infinities();

  simdjson::dom::parser parser_;
  std::string padded_;  // the text copied with simdjson's required padding
  std::string rewritten_;
  // Of each number that reads as an infinity: its position among the text's
  // numbers, shifted left by one, with the low bit set for a negative one.
  std::vector<std::uint64_t> infinite_numbers_;
};

}  // namespace korvane
