/*
 * Pins down the exact text the JSON writer produces, since a change in spelling matters even where
 * the value survives. Doubles are checked twice: against literal expected text, then by parsing
 * that text back and comparing bits. Strings, integers and nesting go through a JsonWriter over a
 * StringSink, and the collected string is compared whole, so a stray comma or escape fails too.
 */
#include "replay_converter/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace korvane {
namespace {

std::string double_text(double value) {
  // The returned end pointer alone sets the length, so the buffer needs no terminator.
  char buffer[kJsonNumberCapacity];
  char* end = format_json_double(value, buffer);
  return std::string(buffer, end);
}

// The text must read back as exactly the same 64-bit value, sign of zero included.
void expect_reads_back(const std::string& text, double value) {
  double read = std::strtod(text.c_str(), nullptr);
  // Bits are compared because == holds for 0.0 and -0.0, which would hide a lost sign.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(value)) << text;
}

TEST(JsonDouble, WrittenForms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      // The documented table.
      {0.0, "0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {0.123457, "0.123457"},
      {0.00001, "0.00001"},
      {0.000005, "5e-6"},
      {0.0000025, "2.5e-6"},
      {-87.125, "-87.125"},
      {1e16, "1e+16"},
      {1.5e20, "1.5e+20"},
      // Signs.
      {-0.0, "-0.0"},
      {-1.0, "-1.0"},
      {-0.000005, "-5e-6"},
      {-1.5e20, "-1.5e+20"},
      // Around the lower edge of the positional form (k = -5 / k = -6).
      {0.000012345, "0.000012345"},
      {0.000099999, "0.000099999"},
      {std::nextafter(0.00001, 0.0), "9.999999999999999e-6"},
      {0.0000012345, "1.2345e-6"},
      // Around the upper edge (k = 15 / k = 16).
      {1e15, "1000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {9999999999999998.0, "9999999999999998.0"},
      {12345678901234568.0, "1.2345678901234568e+16"},
      {-1e16, "-1e+16"},
      // Digits on both sides of the point, and trailing zeros before it.
      {123.456, "123.456"},
      {1.5e10, "15000000000.0"},
      {359.999, "359.999"},
      // Extremes.
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
      {1e100, "1e+100"},
      {1.25e-100, "1.25e-100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = double_text(c.value);
    EXPECT_EQ(text, c.text);
    expect_reads_back(text, c.value);
  }
}

// JSON has no literal for infinities or NaN, so all three become null and can't be told apart
// afterwards.
TEST(JsonDouble, NonFiniteIsNull) {
  for (double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(double_text(value), "null");
  }
}

// Any finite double reads back exactly, and the exponent form is used exactly
// when the first significant digit lies outside 10^-5 .. 10^15.
TEST(JsonDouble, RandomValuesReadBackInTheRightForm) {
  std::mt19937_64 random(20240501);
  std::uniform_real_distribution<double> exponent(-12.0, 20.0);
  for (int i = 0; i < 20000; ++i) {
    // Even rounds take raw bit patterns, which cover the whole exponent range but land in the
    // positional range only about 3% of the time. Odd rounds therefore draw magnitudes from 1e-12
    // to 1e20, straddling both edges, with alternating sign.
    double value = (i % 2 == 0) ? std::bit_cast<double>(random())
                                : (i % 4 == 1 ? 1 : -1) * std::pow(10.0, exponent(random));
    // Raw bit patterns can be infinities or NaN, which have no text to read back.
    if (!std::isfinite(value)) continue;
    std::string text = double_text(value);
    SCOPED_TRACE(text);
    expect_reads_back(text, value);
    double magnitude = std::fabs(value);
    // Zero has no significant digit, so it needs its own condition.
    bool positional = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
    EXPECT_EQ(text.find('e') == std::string::npos, positional);
    if (positional) {
      // The point keeps a whole number such as 1.0 from reading back as an integer.
      EXPECT_NE(text.find('.'), std::string::npos);
    }
  }
}

std::string text_json(std::string_view text) {
  std::string out;
  StringSink sink(out);
  JsonWriter writer(sink);
  writer.write_text(text);
  return out;
}

TEST(JsonText, EscapesOnlyWhatJsonRequires) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Users\\a", R"("C:\\Users\\a")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x00\x01\x1f"s, R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"亚海悬城 · 回放", "\"亚海悬城 · 回放\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"x\"\ny", R"("x\"\ny")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(text_json(c.text), c.json);
  }
}

TEST(JsonWriter, IntegersAndBooleans) {
  std::string out;
  StringSink sink(out);
  JsonWriter w(sink);
  w.begin_array();
  w.write_int(0);
  w.write_int(-42);
  // The magnitude of this value is one more than the largest int64, so plain negation would
  // overflow.
  w.write_int(std::numeric_limits<std::int64_t>::min());
  w.write_int(std::numeric_limits<std::int64_t>::max());
  w.write_uint(std::numeric_limits<std::uint64_t>::max());
  w.write_bool(true);
  w.write_bool(false);
  w.end_array();
  // The writer is still alive here, so its text must reach the string without waiting for a
  // destructor.
  EXPECT_EQ(out, "[0,-42,-9223372036854775808,9223372036854775807,18446744073709551615,true,false]");
}

TEST(JsonWriter, PlacesCommasBetweenSiblingsOnly) {
  std::string out;
  StringSink sink(out);
  JsonWriter w(sink);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.end_array();
  // Closing the empty array must count as a finished value of the outer object, or this key would
  // lose its comma.
  w.key("b");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.begin_object();
  // The comma went before this object's brace, so its first key must start without one.
  w.key("c");
  w.write_double(1);
  w.key("d");
  w.write_text("e");
  w.end_object();
  w.end_array();
  w.key("f");
  w.begin_object();
  w.end_object();
  w.end_object();
  EXPECT_EQ(out, R"({"a":[],"b":[{},{"c":1.0,"d":"e"}],"f":{}})");
}

}  // namespace
}  // namespace korvane
