/*
 * Runs a table of texts through is_one_json_text and through JsonLineParser, and requires the same
 * verdict from both. The rows cover nesting depth, numbers of extreme size, malformed structure,
 * broken escapes, lone surrogates and bytes that are not UTF-8.
 */
#include "main/json_check.h"

#include <gtest/gtest.h>

#include "replay_converter/json_values.h"

namespace korvane {
namespace {

TEST(IsOneJsonText, Table) {
  // A value may stand inside at most kJsonMaxDepth - 1 containers.
  auto nested = [](int containers, const std::string& inner) {
    // For example, two containers around 7 give [[7]].
    return std::string(containers, '[') + inner + std::string(containers, ']');
  };
  // The innermost [] is a container too, so this text has kJsonMaxDepth of them and is the deepest
  // allowed; too_deep has one more.
  std::string deep_ok = nested(kJsonMaxDepth - 1, "[]");
  std::string too_deep = nested(kJsonMaxDepth, "[]");
  struct Case {
    // A std::string built with an explicit length can carry a zero byte: the last row has five
    // bytes, the fourth of them zero.
    std::string text;
    bool valid;
  } cases[] = {
      {"{}", true},
      {"[]", true},
      {"7", true},
      {" \t\r\n\"x\" \n", true},
      {"null", true},
      {R"({"a":[1,-2.5e-3,true,false,null,{"b":"\u00e9\ud83d\ude00\n"}],"c":{}})", true},
      {"123456789012345678901234567890", true},
      {"1e-400", true},
      {"亚海悬城", false},
      {"\"亚海悬城\"", true},
      {deep_ok, true},
      {nested(kJsonMaxDepth - 1, "7"), true},
      {nested(kJsonMaxDepth - 2, R"({"a":"x"})"), true},
      {nested(kJsonMaxDepth - 1, R"({"a":"x"})"), false},
      {nested(kJsonMaxDepth, "7"), false},
      {nested(kJsonMaxDepth - 1, "1e400"), true},
      // Every number of JSON's grammar is valid, whatever its size.
      {"1e400", true},
      {"-1e400", true},
      {"1.5e400", true},
      {std::string(400, '9'), true},
      {R"({"type":"note","a":1.123456789012345678901,"b":18446744073709551616})", true},
      {"[1e-99999999999999999999,-9223372036854775809]", true},
      {"[1e99999999999999999999]", true},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} {}", false},
      {"{}x", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"{\"a\":}", false},
      {"01", false},
      {"-", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"tru", false},
      {"nul", false},
      {"\"\\x\"", false},
      {"\"\\u12\"", false},
      {"\"\\ud800\"", false},
      {"\"\\udc00\"", false},
      {"\"\\ud800\\u0041\"", false},
      {"\"a\x01\"", false},
      {"\"\xff\"", false},
      {"\"open", false},
      {"[", false},
      {"{\"a\":[}", false},
      {too_deep, false},
      {std::string("[1,\0]", 5), false},
  };
  for (const auto& c : cases) {
    // Cut to 40 bytes, so that the deeply nested rows and the 400 digits do not flood a failure
    // message.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(is_one_json_text(c.text), c.valid);
    // The stream reader's parser agrees on every row.
    JsonLineParser parser;
    EXPECT_EQ(parser.parse(c.text).ok(), c.valid);
  }
}

}  // namespace
}  // namespace korvane
