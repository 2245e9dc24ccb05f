#include "replay_converter/json_values.h"

#include <cstring>

namespace korvane {

using simdjson::dom::element_type;

std::optional<JsonValue> json_member(JsonValue value, std::string_view key) {
  if (value.type() != element_type::OBJECT) return std::nullopt;
  std::optional<JsonValue> found;
  for (auto field : simdjson::dom::object(value)) {
    if (field.key == key) found = field.value;
  }
  return found;
}

std::optional<std::uint64_t> json_unsigned(JsonValue value) {
  switch (value.type()) {
    case element_type::UINT64:
      return value.get_uint64().value_unsafe();
    case element_type::INT64: {
      std::int64_t v = value.get_int64().value_unsafe();
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> json_signed(JsonValue value) {
  if (value.type() == element_type::INT64) return value.get_int64().value_unsafe();
  return std::nullopt;
}

std::optional<double> json_number(JsonValue value) {
  switch (value.type()) {
    case element_type::INT64:
      return static_cast<double>(value.get_int64().value_unsafe());
    case element_type::UINT64:
      return static_cast<double>(value.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return value.get_double().value_unsafe();
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> json_text(JsonValue value) {
  if (value.type() != element_type::STRING) return std::nullopt;
  return value.get_string().value_unsafe();
}

bool json_is_true(JsonValue value) {
  return value.type() == element_type::BOOL && value.get_bool().value_unsafe();
}

std::optional<std::uint64_t> member_unsigned(JsonValue object, std::string_view key) {
  auto v = json_member(object, key);
  return v ? json_unsigned(*v) : std::nullopt;
}
std::optional<std::int64_t> member_signed(JsonValue object, std::string_view key) {
  auto v = json_member(object, key);
  return v ? json_signed(*v) : std::nullopt;
}
std::optional<double> member_number(JsonValue object, std::string_view key) {
  auto v = json_member(object, key);
  return v ? json_number(*v) : std::nullopt;
}
std::optional<std::string_view> member_text(JsonValue object, std::string_view key) {
  auto v = json_member(object, key);
  return v ? json_text(*v) : std::nullopt;
}
bool member_is_true(JsonValue object, std::string_view key) {
  auto v = json_member(object, key);
  return v && json_is_true(*v);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the integer literal `digits` (optionally with a leading '-') lies
// outside both the signed and the unsigned 64-bit range.
bool integer_exceeds_64_bits(std::string_view literal) {
  bool negative = !literal.empty() && literal[0] == '-';
  std::string_view digits = negative ? literal.substr(1) : literal;
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// Copies `text`, appending ".0" to every integer literal outside the 64-bit
// ranges, so that the parser reads it as the double it stands for. Strings are
// copied untouched. Returns false when nothing needed rewriting.
bool mark_big_integers(std::string_view text, std::string* out) {
  out->clear();
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out->append(text.substr(i, j - i));
      i = j;
    } else if (c == '-' || is_digit(c)) {
      std::size_t j = i + 1;
      while (j < text.size() && is_digit(text[j])) ++j;
      bool fraction_or_exponent = j < text.size() && (text[j] == '.' || text[j] == 'e' || text[j] == 'E');
      std::string_view literal = text.substr(i, j - i);
      out->append(literal);
      if (!fraction_or_exponent && literal != "-" && integer_exceeds_64_bits(literal)) {
        out->append(".0");
        changed = true;
      }
      i = j;
    } else {
      out->push_back(c);
      ++i;
    }
  }
  return changed;
}

}  // namespace

JsonLineParser::JsonLineParser() = default;

Result<JsonValue> JsonLineParser::parse(std::string_view text) {
  padded_.assign(text);
  padded_.append(simdjson::SIMDJSON_PADDING, '\0');
  return parse_padded(padded_.data(), text.size());
}

Result<JsonValue> JsonLineParser::parse_padded(const char* data, std::size_t size) {
  auto first = parser_.parse(data, size, false);
  if (!first.error()) return first.value_unsafe();
  simdjson::error_code error = first.error();
  if (error == simdjson::NUMBER_ERROR) {
    // Integer literals beyond 64 bits are valid JSON and read as doubles.
    if (mark_big_integers(std::string_view(data, size), &rewritten_)) {
      std::size_t rewritten_size = rewritten_.size();
      rewritten_.append(simdjson::SIMDJSON_PADDING, '\0');
      auto second = parser_.parse(rewritten_.data(), rewritten_size, false);
      if (!second.error()) return second.value_unsafe();
    }
  }
  return make_error(simdjson::error_message(error));
}

}  // namespace korvane
