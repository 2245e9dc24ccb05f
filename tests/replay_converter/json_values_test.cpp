#include "replay_converter/json_values.h"

#include <gtest/gtest.h>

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

TEST(JsonLineParser, BigIntegersInsideStringsAreLeftAlone) {
  JsonLineParser parser;
  auto root = parser.parse(R"({"s":"123456789012345678901234567890","n":123456789012345678901234567890})");
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(member_text(*root, "s"), std::optional<std::string_view>("123456789012345678901234567890"));
  EXPECT_EQ(member_number(*root, "n"), 123456789012345678901234567890.0);
  EXPECT_EQ(member_unsigned(*root, "n"), std::nullopt);
}

TEST(JsonLineParser, RejectsWhatIsNotOneJsonValue) {
  const char* bad[] = {"", "   ", "{} {}", "{\"a\":}", "[1e400]", "{\"a\":\"\\ud800\"}", "01"};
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

}  // namespace
}  // namespace korvane
