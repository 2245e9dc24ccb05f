/*
 * Formats doubles and escaped bytes as JSON text into buffers the caller supplies. A double goes
 * through std::to_chars once for its shortest digits, which are then laid out in positional or
 * exponent form depending on the decimal exponent. The functions write no terminating NUL; the
 * returned end pointer or length marks the text.
 */
#include "replay_converter/json_writer.h"

#include <cmath>
#include <cstring>

namespace korvane {

namespace {

// Decimal exponents written in positional form; outside them the exponent
// form is shorter and still readable.
constexpr int kMinPositionalExponent = -5;
// 1e15 is written as "1000000000000000.0", 1e16 as "1e+16".
constexpr int kMaxPositionalExponent = 15;

char* put_zeros(char* out, int count) {
  std::memset(out, '0', static_cast<std::size_t>(count));
  return out + count;
}

char* put_bytes(char* out, const char* data, int count) {
  std::memcpy(out, data, static_cast<std::size_t>(count));
  return out + count;
}

// `digits` (no leading zeros, at least one) times 10^(exponent - count + 1).
char* put_positional(char* out, const char* digits, int count, int exponent) {
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    // 0.0015 has digits "15" and exponent -3: two zeros after the point.
    out = put_zeros(out, -exponent - 1);
    return put_bytes(out, digits, count);
  }
  int whole = exponent + 1;  // digits before the point
  // 1500 has digits "15" and four whole places, giving "1500.0"; the ".0" keeps it written as a
  // floating point number.
  if (count <= whole) {
    out = put_bytes(out, digits, count);
    out = put_zeros(out, whole - count);
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  out = put_bytes(out, digits, whole);
  *out++ = '.';
  return put_bytes(out, digits + whole, count - whole);
}

char* put_exponential(char* out, const char* digits, int count, int exponent) {
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    out = put_bytes(out, digits + 1, count - 1);
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  // A double's exponent has at most three digits; to_chars adds no leading zero, so 1e-7 ends in
  // "e-7".
  return std::to_chars(out, out + 4, exponent < 0 ? -exponent : exponent).ptr;
}

}  // namespace

char* format_json_double(double value, char (&out)[kJsonNumberCapacity]) {
  // JSON has no literal for infinities or NaN.
  if (!std::isfinite(value)) return put_bytes(out, "null", 4);

  // Shortest round-trip digits in scientific form, e.g. "-1.5e+20" or "0e+00";
  // taken apart into sign, digit string and exponent, then laid out again.
  char scientific[kJsonNumberCapacity];
  char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                            std::chars_format::scientific)
                  .ptr;
  const char* p = scientific;
  char* o = out;
  // Copied apart from the digits, so negative zero stays "-0.0".
  if (*p == '-') *o++ = *p++;

  // Shortest round-trip form needs at most 17 digits.
  char digits[20];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  bool negative_exponent = *p == '-';
  int exponent = 0;
  // Starts after the sign because from_chars does not accept a '+'.
  std::from_chars(p + 1, end, exponent);
  if (negative_exponent) exponent = -exponent;

  if (exponent >= kMinPositionalExponent && exponent <= kMaxPositionalExponent) {
    return put_positional(o, digits, count, exponent);
  }
  return put_exponential(o, digits, count, exponent);
}

// Returns the length used, 2 or 6. Meant for single ASCII characters: a byte of a longer UTF-8
// sequence would become a character of its own.
std::size_t json_escape(unsigned char byte, char (&out)[6]) {
  out[0] = '\\';
  switch (byte) {
    case '"': out[1] = '"'; return 2;
    case '\\': out[1] = '\\'; return 2;
    case '\b': out[1] = 'b'; return 2;
    case '\t': out[1] = 't'; return 2;
    case '\n': out[1] = 'n'; return 2;
    case '\f': out[1] = 'f'; return 2;
    case '\r': out[1] = 'r'; return 2;
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out[1] = 'u';
  out[2] = '0';
  out[3] = '0';
  out[4] = kHex[byte >> 4];
  out[5] = kHex[byte & 0xF];
  return 6;
}

}  // namespace korvane
