/*
 * Takes a parsed JSON value apart into the fields of a record and converts those fields to C++
 * types, or builds an error text. record_fields only places values by position or by key; their
 * kinds are checked afterwards, when the caller passes each one to record_text, record_number or
 * record_list. Mismatches of kind are worded by invalid_type, which quotes scalar values through
 * describe_json_kind.
 */
#include "replay_converter/json_record.h"

#include <charconv>

#include "replay_converter/text.h"

namespace korvane {

using simdjson::dom::element_type;

std::string describe_json_kind(JsonValue value) {
  // Room for a 64-bit integer (at most 20 characters) or a shortest double (at most 24), so
  // to_chars cannot run out of space.
  char number[64];
  switch (value.type()) {
    case element_type::INT64: {
      auto end = std::to_chars(number, number + sizeof number, value.get_int64().value_unsafe()).ptr;
      return "integer `" + std::string(number, end) + "`";
    }
    case element_type::UINT64: {
      auto end = std::to_chars(number, number + sizeof number, value.get_uint64().value_unsafe()).ptr;
      return "integer `" + std::string(number, end) + "`";
    }
    case element_type::DOUBLE: {
      auto end = std::to_chars(number, number + sizeof number, value.get_double().value_unsafe()).ptr;
      return "floating point `" + std::string(number, end) + "`";
    }
    case element_type::STRING:
      return "string \"" + std::string(value.get_string().value_unsafe()) + "\"";
    case element_type::BOOL:
      return value.get_bool().value_unsafe() ? "boolean `true`" : "boolean `false`";
    case element_type::NULL_VALUE:
      return "null";
    case element_type::ARRAY:
      return "sequence";
    case element_type::OBJECT:
      return "map";
  }
  return "value";
}

namespace {

Error invalid_type(JsonValue value, std::string_view expected) {
  return make_error(fill("invalid type: {}, expected {}", {describe_json_kind(value), expected}));
}

}  // namespace

namespace detail {

// `out` must have room for `count` values; on an error it may be partly filled.
Status record_fields(JsonValue value, std::string_view record_name, const std::string_view* keys,
                     std::size_t count, JsonValue* out) {
  std::string expected = "struct " + std::string(record_name);
  if (value.type() == element_type::ARRAY) {
    simdjson::dom::array elements(value);
    std::size_t size = elements.size();
    // Checked before copying, so that the loop below cannot write past `out`.
    if (size != count) {
      return make_error(fill("invalid length {}, expected {} with {} elements",
                             {std::to_string(size), expected, std::to_string(count)}));
    }
    std::size_t i = 0;
    for (JsonValue element : elements) out[i++] = element;
    return {};
  }
  if (value.type() != element_type::OBJECT) return invalid_type(value, expected);

  std::vector<bool> seen(count, false);
  for (auto field : simdjson::dom::object(value)) {
    for (std::size_t i = 0; i < count; ++i) {
      if (field.key != keys[i]) continue;
      // Found during the scan, so it wins over a missing field: with keys a and b, {"b":1,"b":2}
      // reports the duplicate b.
      if (seen[i]) return make_error(fill("duplicate field `{}`", {keys[i]}));
      seen[i] = true;
      out[i] = field.value;
      break;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen[i]) return make_error(fill("missing field `{}`", {keys[i]}));
  }
  return {};
}

}  // namespace detail

Result<std::string> record_text(JsonValue value) {
  // Copied, because the view points into the parser's document, which the next parse overwrites.
  if (auto text = json_text(value)) return std::string(*text);
  return invalid_type(value, "a string");
}

Result<double> record_number(JsonValue value) {
  // May be an infinity, for a literal beyond the double range.
  if (auto number = json_number(value)) return *number;
  return invalid_type(value, "f64");
}

Result<std::vector<JsonValue>> record_list(JsonValue value) {
  if (value.type() != element_type::ARRAY) return invalid_type(value, "a sequence");
  std::vector<JsonValue> items;
  // The items still refer to the parsed document; their own kinds are not checked.
  for (JsonValue item : simdjson::dom::array(value)) items.push_back(item);
  return items;
}

}  // namespace korvane
