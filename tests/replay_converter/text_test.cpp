/*
 * Checks the text helpers: filling placeholders, validating and repairing UTF-8, wording system
 * errors and comparing or lowering ASCII case.
 */
#include "replay_converter/text.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Fill, ReplacesPlaceholdersInOrder) {
  EXPECT_EQ(fill("读取 {} 第 {} 行失败：{}", {"a.ndjson", "7", "bad"}), "读取 a.ndjson 第 7 行失败：bad");
  // A placeholder without an argument stays as it is, and in the next check a surplus argument is
  // dropped.
  EXPECT_EQ(fill("{}:{}", {"x"}), "x:{}");
  EXPECT_EQ(fill("none", {"x"}), "none");
  // Inserted text is not searched again: the braces from the first argument stay, and "b" goes to
  // the second placeholder.
  EXPECT_EQ(fill("{}{}", {"{}", "b"}), "{}b");
}

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"亚海悬城", true, "亚海悬城"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFFz", false, "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE4\xBA", false, "\xEF\xBF\xBD"},                      // truncated: one maximal subpart
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

TEST(SystemErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  // The bytes of a non-ASCII letter must pass through untouched, or the UTF-8 would break.
  EXPECT_EQ(ascii_lower("Ascent/MAPS/Ä"), "ascent/maps/Ä");
  EXPECT_TRUE(ascii_iequals("VrF", "vrf"));
  // A common prefix is not enough; the lengths must match too.
  EXPECT_FALSE(ascii_iequals("vrf", "vrfx"));
}

}  // namespace
}  // namespace korvane
