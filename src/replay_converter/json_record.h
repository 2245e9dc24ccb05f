// Strict reading of fixed-shape records (the export manifest, the map
// calibration table).
//
// A record is accepted as a JSON object or as a JSON array:
// - object form: keys in any order, compared exactly; a key the record does
//   not list is skipped; a listed key given twice is an error; every listed
//   key is required, and the first missing one in field order is reported;
// - array form: exactly as many elements as the record has fields, in field
//   order.
// Anything else is an error naming the record ("struct MapCalibration").
// Error descriptions follow the usual wording of typed JSON readers, e.g.
// "missing field `mapId`" or "invalid length 8, expected struct
// MapCalibration with 9 elements".
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "replay_converter/json_values.h"
#include "replay_converter/result.h"

namespace korvane {

// A short description of a JSON value's kind for error texts:
// "integer `5`", "floating point `1.5`", "string \"x\"", "boolean `true`",
// "null", "sequence", "map".
std::string describe_json_kind(JsonValue value);

namespace detail {
Status record_fields(JsonValue value, std::string_view record_name, const std::string_view* keys,
                     std::size_t count, JsonValue* out);
}  // namespace detail

// The values of the record's fields, in field order.
template <std::size_t N>
Result<std::array<JsonValue, N>> record_fields(JsonValue value, std::string_view record_name,
                                               const std::array<std::string_view, N>& keys) {
  std::array<JsonValue, N> values{};
  KORVANE_RETURN_IF_ERROR(detail::record_fields(value, record_name, keys.data(), N, values.data()));
  return values;
}

// Typed field values: a text accepts only a JSON string; a number accepts any
// JSON number as the nearest double.
Result<std::string> record_text(JsonValue value);
Result<double> record_number(JsonValue value);
// A JSON array, for list fields.
Result<std::vector<JsonValue>> record_list(JsonValue value);

}  // namespace korvane
