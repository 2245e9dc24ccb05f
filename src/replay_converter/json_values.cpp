#include "replay_converter/json_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "replay_converter/fatal.h"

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

bool continues_number(char c) { return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// One number literal as JSON's grammar reads it: -? int frac? exp?
struct NumberLiteral {
  std::size_t end = 0;   // one past its last byte
  bool integer = true;   // written without fraction and exponent
  bool valid = false;    // follows the grammar
};

// The literal that starts at text[begin], a '-' or a digit.
NumberLiteral scan_number(std::string_view text, std::size_t begin) {
  auto digits_from = [&](std::size_t i) {
    while (i < text.size() && is_digit(text[i])) ++i;
    return i;
  };
  NumberLiteral literal;
  std::size_t i = begin;
  if (text[i] == '-') ++i;
  std::size_t int_begin = i;
  i = digits_from(i);
  literal.valid = i > int_begin && !(text[int_begin] == '0' && i - int_begin > 1);
  if (i < text.size() && text[i] == '.') {
    literal.integer = false;
    std::size_t fraction_begin = ++i;
    i = digits_from(i);
    literal.valid = literal.valid && i > fraction_begin;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    literal.integer = false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_begin = i;
    i = digits_from(i);
    literal.valid = literal.valid && i > exponent_begin;
  }
  literal.end = i;
  return literal;
}

// Whether the integer literal (optionally with a leading '-', no leading
// zeros) lies outside both the signed and the unsigned 64-bit range.
bool integer_exceeds_64_bits(std::string_view literal) {
  bool negative = !literal.empty() && literal[0] == '-';
  std::string_view digits = negative ? literal.substr(1) : literal;
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// For a valid literal that lies outside the double range: whether it lies
// above it (its magnitude is at least 1) rather than below it. The decimal
// exponent is only estimated, which is exact enough so far from 1.
bool beyond_largest_double(std::string_view literal) {
  std::size_t i = literal[0] == '-' ? 1 : 0;
  std::int64_t lead = 0;  // the value lies in [10^(lead-1), 10^lead) before the exponent
  bool found = false;
  for (; i < literal.size() && is_digit(literal[i]); ++i) {
    if (literal[i] != '0') found = true;
    if (found) ++lead;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
      if (!found && literal[i] != '0') found = true;
      if (!found) --lead;
    }
  }
  std::int64_t exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool negative = i < literal.size() && literal[i] == '-';
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) ++i;
    constexpr std::int64_t kSaturated = std::int64_t{1} << 40;  // far beyond any double
    for (; i < literal.size(); ++i) exponent = std::min(exponent * 10 + (literal[i] - '0'), kSaturated);
    if (negative) exponent = -exponent;
  }
  return found && lead + exponent > 0;
}

// The nearest double to a valid JSON number literal, whatever the locale:
// beyond the largest double the infinity of its sign, below the least a zero
// of its sign.
double nearest_double(std::string_view literal) {
  double value = 0;
  auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (error == std::errc()) return value;
  double magnitude = beyond_largest_double(literal) ? std::numeric_limits<double>::infinity() : 0.0;
  return literal[0] == '-' ? -magnitude : magnitude;
}

}  // namespace

// The first parse failed on a number; this copies the text with every number
// literal that is not an integer within 64 bits written as its nearest double
// in shortest exponent form, which simdjson reads back as that very double.
// A literal beyond the double range cannot be written so: it becomes a
// placeholder 0.0, and its position among the text's numbers is kept in
// `infinite_numbers_`. Strings are copied untouched. Returns false when
// nothing needed rewriting or a number is malformed (the first parse's error
// then stands).
bool JsonLineParser::rewrite_wide_numbers(std::string_view text) {
  rewritten_.clear();
  infinite_numbers_.clear();
  bool changed = false;
  std::uint64_t ordinal = 0;
  std::size_t copied = 0;  // text[0, copied) is in rewritten_ already
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      i = std::min(j + 1, text.size());
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      ++i;
      continue;
    }
    NumberLiteral literal = scan_number(text, i);
    // A malformed number (or one run into more number characters, as in
    // "1e400e5") makes the text invalid whatever its other numbers are, and
    // a rewrite must not make it valid.
    if (!literal.valid || (literal.end < text.size() && continues_number(text[literal.end]))) return false;
    std::string_view digits = text.substr(i, literal.end - i);
    if (!(literal.integer && !integer_exceeds_64_bits(digits))) {
      rewritten_.append(text.substr(copied, i - copied));
      double value = nearest_double(digits);
      if (std::isinf(value)) {
        infinite_numbers_.push_back(ordinal << 1 | (value < 0 ? 1 : 0));
        rewritten_.append("0.0");
      } else {
        char shortest[32];
        auto end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
        rewritten_.append(shortest, end);
      }
      copied = literal.end;
      changed = true;
    }
    ++ordinal;
    i = literal.end;
  }
  rewritten_.append(text.substr(copied));
  return changed;
}

// Puts the infinities in place of their placeholders. The parsed document's
// tape (simdjson's documented DOM layout) holds the numbers in text order,
// each as a type word ('l', 'u' or 'd' in its top byte) and a value word;
// every other entry is one word, and the document ends with a root word 'r'.
void JsonLineParser::restore_infinities() {
  if (infinite_numbers_.empty()) return;
  std::uint64_t* tape = parser_.doc.tape.get();
  std::uint64_t ordinal = 0;
  auto next = infinite_numbers_.begin();
  for (std::size_t i = 1; next != infinite_numbers_.end(); ++i) {
    char type = static_cast<char>(tape[i] >> 56);
    if (type == 'r') break;
    if (type != 'l' && type != 'u' && type != 'd') continue;
    if (ordinal == (*next >> 1)) {
      if (type != 'd') fatal_fault("a rewritten number must read as a double");
      double value = (*next & 1) ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      std::memcpy(&tape[i + 1], &value, sizeof value);
      ++next;
    }
    ++ordinal;
    ++i;  // the value word
  }
  if (next != infinite_numbers_.end()) fatal_fault("every rewritten infinity must be on the tape");
}

JsonLineParser::JsonLineParser() {
  // Fixes the nesting limit; the buffers grow with the first texts. Should
  // this small allocation fail, the first parse allocates again with
  // simdjson's default depth, which is the same limit.
  static_assert(kJsonMaxDepth == simdjson::DEFAULT_MAX_DEPTH);
  simdjson::error_code ignored = parser_.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kJsonMaxDepth);
  (void)ignored;
}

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
    // Integers beyond 64 bits and numbers beyond the double range are valid
    // JSON; the rare line holding one is read again with them rewritten.
    if (rewrite_wide_numbers(std::string_view(data, size))) {
      std::size_t rewritten_size = rewritten_.size();
      rewritten_.append(simdjson::SIMDJSON_PADDING, '\0');
      auto second = parser_.parse(rewritten_.data(), rewritten_size, false);
      if (!second.error()) {
        restore_infinities();
        return second.value_unsafe();
      }
      // The numbers were not the only fault: report the one that remains.
      error = second.error();
    }
  }
  return make_error(simdjson::error_message(error));
}

}  // namespace korvane
