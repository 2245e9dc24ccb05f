#include "replay_converter/json_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <string>

namespace korvane {
namespace {

TEST(JsonValues, NumberKindsAndLaterKeyWins) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> as_unsigned;
    std::optional<std::int64_t> as_signed;
    std::optional<double> as_number;
  } cases[] = {
      {"0", 0, 0, 0.0},
      {"-5", std::nullopt, -5, -5.0},
      {"18446744073709551615", 18446744073709551615ull, std::nullopt, 18446744073709551615.0},
      {"9223372036854775808", 9223372036854775808ull, std::nullopt, 9223372036854775808.0},
      {"-9223372036854775808", std::nullopt, INT64_MIN, -9223372036854775808.0},
      {"1.5", std::nullopt, std::nullopt, 1.5},
      {"1e2", std::nullopt, std::nullopt, 100.0},
      {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},  // beyond 64 bits: a double
      {"-9223372036854775809", std::nullopt, std::nullopt, -9223372036854775809.0},
      {"\"7\"", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
  };
  JsonLineParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string line = std::string(R"({"v":"first","v":)") + c.value + R"(,"s":"x\"y"})";
    auto root = parser.parse(line);
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(member_unsigned(*root, "v"), c.as_unsigned);
    EXPECT_EQ(member_signed(*root, "v"), c.as_signed);
    EXPECT_EQ(member_number(*root, "v"), c.as_number);
    EXPECT_EQ(member_text(*root, "s"), std::optional<std::string_view>("x\"y"));
    EXPECT_EQ(member_text(*root, "S"), std::nullopt);  // keys compare with case
  }
}

TEST(JsonValues, LookupsInNonObjectsFindNothing) {
  JsonLineParser parser;
  auto root = parser.parse(R"([{"v":1}])");
  ASSERT_TRUE(root.ok());
  EXPECT_FALSE(json_member(*root, "v").has_value());
  EXPECT_FALSE(member_is_true(*root, "v"));
  auto flags = parser.parse(R"({"t":true,"f":false,"n":1})");
  ASSERT_TRUE(flags.ok());
  EXPECT_TRUE(member_is_true(*flags, "t"));
  EXPECT_FALSE(member_is_true(*flags, "f"));
  EXPECT_FALSE(member_is_true(*flags, "n"));
}

// Several members in one scan: each slot gets the last member of its key;
// keys that only share a prefix or a length, nested members and non-objects
// give nothing.
TEST(JsonValues, SeveralMembersInOneScan) {
  struct Members {
    std::optional<JsonValue> a;
    std::optional<JsonValue> ab;
    std::optional<JsonValue> b;
  };
  static constexpr JsonMemberSlot<Members> kSlots[] = {{"a", &Members::a}, {"ab", &Members::ab}, {"b", &Members::b}};
  auto number = [](const std::optional<JsonValue>& value) { return value ? json_number(*value) : std::nullopt; };
  struct Case {
    const char* json;
    std::optional<double> a, ab, b;
  } cases[] = {
      {R"({"a":1,"ab":2,"b":3})", 1, 2, 3},
      {R"({"b":3,"a":1,"a":4,"b":"x","b":5})", 4, std::nullopt, 5},
      {R"({"abc":1,"A":2,"ba":3,"":4,"x":{"a":5}})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"a":1,"a":null})", std::nullopt, std::nullopt, std::nullopt},
      {R"([{"a":1}])", std::nullopt, std::nullopt, std::nullopt},
      {R"("a")", std::nullopt, std::nullopt, std::nullopt},
  };
  JsonLineParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto root = parser.parse(c.json);
    ASSERT_TRUE(root.ok()) << root.error();
    const Members members = json_members(*root, kSlots);
    EXPECT_EQ(number(members.a), c.a);
    EXPECT_EQ(number(members.ab), c.ab);
    EXPECT_EQ(number(members.b), c.b);
  }
  // A later null still replaces: the member is there, only not a number.
  auto with_null = parser.parse(R"({"a":1,"a":null})");
  ASSERT_TRUE(with_null.ok());
  const Members members = json_members(*with_null, kSlots);
  ASSERT_TRUE(members.a.has_value());
  EXPECT_EQ(members.a->type(), simdjson::dom::element_type::NULL_VALUE);
}

TEST(JsonLineParser, BigIntegersInsideStringsAreLeftAlone) {
  JsonLineParser parser;
  auto root = parser.parse(R"({"s":"123456789012345678901234567890","n":123456789012345678901234567890})");
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(member_text(*root, "s"), std::optional<std::string_view>("123456789012345678901234567890"));
  EXPECT_EQ(member_number(*root, "n"), 123456789012345678901234567890.0);
  EXPECT_EQ(member_unsigned(*root, "n"), std::nullopt);
}

TEST(JsonLineParser, RejectsWhatIsNotOneJsonValue) {
  const char* bad[] = {"", "   ", "{} {}", "{\"a\":}", "{\"a\":\"\\ud800\"}", "01",
                       "[1e400,]", "[18446744073709551616 1]", "[1.5e400", "-1e400x", "[1.e5, 1e400]",
                       "[1e400e5]", "[1e400.5]", "[18446744073709551616-1]", "[-1e400-]", "[01, 1e400]",
                       "[1e400, 1e]", "{\"a\":1e400 \"b\":1}"};
  JsonLineParser parser;
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto root = parser.parse(text);
    EXPECT_FALSE(root.ok());
    if (!root.ok()) {
      EXPECT_FALSE(root.error().empty());
    }
  }
  EXPECT_TRUE(parser.parse(" \t{\"a\":1} ").ok());
}

// Every JSON number reads as the nearest double, whatever other numbers stand
// on the same line: beyond the double range it is the infinity of its sign,
// below it a zero of its sign, and a line never fails for its numbers.
TEST(JsonLineParser, EveryJsonNumberReadsAsTheNearestDouble) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::string digits400(400, '9');
  struct Case {
    std::string value;   // the member "v"
    std::string others;  // more members of the same line
    double expected;
  } cases[] = {
      {"1e400", "", inf},
      {"-1e400", "", -inf},
      {"1E+400", "", inf},
      {"1.7976931348623159e308", "", inf},  // just past the largest double
      {"1.7976931348623157e308", R"(,"b":1e400)", 1.7976931348623157e308},
      {digits400, "", inf},
      {"-" + digits400, "", -inf},
      {"1e99999999999999999999", "", inf},
      {"-1e-400", R"(,"b":1e400)", -0.0},
      {"1e-99999999999999999999", R"(,"b":-9223372036854775809)", 0.0},
      {"0e99999999999999999999", R"(,"b":1e400)", 0.0},
      {"2.4703282292062328e-324", R"(,"b":1e400)", 4.9406564584124654e-324},  // rounds up to the least subnormal
      // A fraction or exponent beside an integer beyond 64 bits, either order.
      {"1.123456789012345678901", R"(,"b":18446744073709551616)", 1.123456789012345678901},
      {"18446744073709551616", R"(,"a":1.123456789012345678901)", 18446744073709551616.0},
      {"-9223372036854775809", R"(,"a":1e-99999999999999999999)", -9223372036854775809.0},
      {"12.5e-1", R"(,"b":[1e400,-1e400,{"c":1e400}],"d":"1e400")", 1.25},
      {"1e400", R"(,"b":18446744073709551616,"c":0.1)", inf},
  };
  JsonLineParser parser;
  for (const auto& c : cases) {
    std::string line = R"({"type":"note",)" R"("v":)" + c.value + c.others + "}";
    SCOPED_TRACE(line.substr(0, 120));
    auto root = parser.parse(line);
    ASSERT_TRUE(root.ok()) << root.error();
    std::optional<double> read = member_number(*root, "v");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, c.expected);
    EXPECT_EQ(std::signbit(*read), std::signbit(c.expected));
    EXPECT_EQ(member_text(*root, "type"), std::optional<std::string_view>("note"));
    EXPECT_EQ(member_unsigned(*root, "v"), std::nullopt);
  }
}

// The members around a number that needed the slower reading keep their
// kinds and values: integers stay integers, texts keep their digits.
TEST(JsonLineParser, NeighboursOfAWideNumberKeepTheirValues) {
  JsonLineParser parser;
  auto root = parser.parse(
      R"([1e400,18446744073709551615,-9223372036854775808,7,0.5,"1e400",true,null,-1e400,{"k":1e-400}])");
  ASSERT_TRUE(root.ok()) << root.error();
  std::vector<JsonValue> items;
  for (JsonValue item : simdjson::dom::array(*root)) items.push_back(item);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(json_number(items[0]), std::numeric_limits<double>::infinity());
  EXPECT_EQ(json_unsigned(items[1]), 18446744073709551615ull);
  EXPECT_EQ(json_signed(items[2]), INT64_MIN);
  EXPECT_EQ(json_signed(items[3]), 7);
  EXPECT_EQ(json_number(items[4]), 0.5);
  EXPECT_EQ(json_text(items[5]), std::optional<std::string_view>("1e400"));
  EXPECT_TRUE(json_is_true(items[6]));
  EXPECT_EQ(items[7].type(), simdjson::dom::element_type::NULL_VALUE);
  EXPECT_EQ(json_number(items[8]), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(member_number(items[9], "k"), 0.0);
  // The parser is reused: a plain line after a wide one reads normally.
  auto plain = parser.parse(R"({"a":1.5})");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(member_number(*plain, "a"), 1.5);
}

// Nesting: a value may lie inside at most kJsonMaxDepth - 1 containers.
TEST(JsonLineParser, NestingLimit) {
  auto nested = [](int containers, const char* inner) {
    return std::string(containers, '[') + inner + std::string(containers, ']');
  };
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {nested(kJsonMaxDepth - 1, "1"), true},
      {nested(kJsonMaxDepth - 1, "[]"), true},
      {nested(kJsonMaxDepth - 1, "1e400"), true},
      {nested(kJsonMaxDepth, "1"), false},
      {nested(kJsonMaxDepth, "[]"), false},
      {nested(kJsonMaxDepth, "18446744073709551616"), false},
  };
  JsonLineParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(c.text.size() / 2 - 10, 20));
    EXPECT_EQ(parser.parse(c.text).ok(), c.valid);
  }
}

}  // namespace
}  // namespace korvane
